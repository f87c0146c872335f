#pragma once
// Puts a fake `xdg-open` first on PATH for the scope's life: it records each
// call's arguments, one line per call, every argument in brackets. The session
// bus is pointed at nothing, so the file manager's D-Bus interface is absent.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/fs_atomic.h"
#include "util/text.h"

class FakeXdgOpen {
public:
    FakeXdgOpen() {
        write_text(dir / "xdg-open",
                   "#!/bin/sh\n{ printf 'xdg-open'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; printf '\\n'; } >> '" +
                       (dir / "calls.log").string() + "'\n");
        ::chmod((dir / "xdg-open").c_str(), 0755);
    }
    // The calls logged so far.
    std::vector<std::string> calls() const {
        auto text = read_file(dir / "calls.log");
        std::vector<std::string> lines;
        if (!text) return lines;
        for (auto& l : split(*text, '\n'))
            if (!l.empty()) lines.push_back(l);
        return lines;
    }

    TempDir dir;

private:
    ScopedEnv path_{"PATH", dir.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()};
};
