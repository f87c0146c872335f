// A stand-in for the window process around the bridge's "copy": runs GTK's main
// loop, sends {"method": "copy", "args": [TEXT]} through the dispatcher from a
// worker thread, writes the reply to REPLY_FILE, keeps running for HOLD seconds
// (the window staying open) and exits.
//
//   bridge_copy TEXT REPLY_FILE HOLD
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/fake_system_services.h"
#include "util/fs_atomic.h"
#include "window/api.h"
#include "window/dispatcher.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bridge_copy TEXT REPLY_FILE HOLD\n");
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bridge_copy: no display\n");
        return 1;
    }
    const std::string text = argv[1];
    const std::string reply_file = argv[2];
    const double hold = std::atof(argv[3]);

    FakeSystemServices system;
    ApiServices services;
    services.system = &system;
    Api api(std::move(services));
    Dispatcher dispatcher(api);
    dispatcher.submit(Json{{"id", 1}, {"method", "copy"}, {"args", {text}}}.dump(), [&](std::string reply) {
        write_file_atomic(reply_file, reply);
        g_timeout_add(static_cast<guint>(hold * 1000), [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    });
    gtk_main();
    return 0;
}
