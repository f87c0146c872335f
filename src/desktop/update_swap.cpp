#include "desktop/update_swap.h"

#include "desktop/install_folder.h"
#include "desktop/shell_quote.h"

std::string swap_script(const SwapPaths& p) {
    const std::string app = shell_quote(p.app.string());
    const std::string old = shell_quote((p.work / "old").string());
    const std::string fresh = shell_quote(p.fresh.string());
    const std::string pid = std::to_string(p.agent_pid);
    // mv -T: a folder left at the destination makes the move fail instead of
    // landing inside it.
    return "#!/bin/bash\n"
           "for i in $(seq 1 50); do kill -0 " + pid + " 2>/dev/null || break; sleep 0.2; done\n"
           "mv -T " + app + " " + old + " && mv -T " + fresh + " " + app + " || mv -T " + old + " " + app + "\n"
           // With no folder in place (the move back failed too) the work folder
           // holds the only copy: it stays for the user to recover.
           "if [ -d " + app + " ]; then\n"
           "  (cd " + app + " && exec " + shell_quote(install_executable(p.app).string()) +
           " --background </dev/null >/dev/null 2>&1 &)\n"
           "  sleep 1\n"
           "  rm -rf " + shell_quote(p.work.string()) + "\n"
           "fi\n";
}
