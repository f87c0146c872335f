#!/usr/bin/python3
# toolkit_field.py: a one-line text field of another toolkit for desktop tests to
# paste into. Run with Debian's python3 (its PyQt5 and Tk packages).
#
#   toolkit_field.py qt OUT READY   a Qt 5 QLineEdit shown as the window itself
#                                   (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 gives it
#                                   its AT-SPI tree)
#   toolkit_field.py tk OUT READY   a Tk entry in a Tk window
#
# Creates the file READY once the field has the keyboard focus, and after every
# change replaces the file OUT (through a rename) with the field's whole text in
# UTF-8. Ends on SIGTERM.
import os
import signal
import sys


def write_text(path, text):
    with open(path + ".tmp", "w", encoding="utf-8", newline="") as out:
        out.write(text)
    os.replace(path + ".tmp", path)


def run_qt(out_path, ready_path):
    from PyQt5.QtCore import QTimer
    from PyQt5.QtWidgets import QApplication, QLineEdit

    app = QApplication(sys.argv)
    field = QLineEdit()
    field.setMaxLength(1 << 20)
    field.setWindowTitle("Qt field")
    field.resize(600, 40)
    field.textChanged.connect(lambda text: write_text(out_path, text))
    field.show()
    field.activateWindow()

    def check_focus():
        if field.hasFocus() and field.isActiveWindow() and not os.path.exists(ready_path):
            write_text(ready_path, "")

    timer = QTimer()
    timer.timeout.connect(check_focus)
    timer.start(50)
    # Python runs signal handlers only between bytecodes; the timer gives it some.
    signal.signal(signal.SIGTERM, lambda *_: app.quit())
    app.exec_()


def run_tk(out_path, ready_path):
    import tkinter

    root = tkinter.Tk(className="Tkfield")
    root.title("Tk field")
    value = tkinter.StringVar(root)
    field = tkinter.Entry(root, textvariable=value, width=60)
    field.pack()
    value.trace_add("write", lambda *_: write_text(out_path, value.get()))
    field.focus_force()

    def check_focus():
        if root.focus_get() is field and not os.path.exists(ready_path):
            write_text(ready_path, "")
        root.after(50, check_focus)

    root.after(50, check_focus)
    signal.signal(signal.SIGTERM, lambda *_: root.quit())
    root.mainloop()


if __name__ == "__main__":
    {"qt": run_qt, "tk": run_tk}[sys.argv[1]](sys.argv[2], sys.argv[3])
