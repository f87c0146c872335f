#pragma once
// Light or dark as the desktop prefers it: reads the desktop portal's
// org.freedesktop.appearance color-scheme and follows its changes, telling GTK
// (and so the web view's prefers-color-scheme) through the setting
// gtk-application-prefer-dark-theme. Without a portal the GTK theme decides.
// Main thread only, after GTK is initialised.
void follow_desktop_color_scheme();
