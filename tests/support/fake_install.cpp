/*
 * Writes a fake quillora program as a shell script under a prefix, plus a share-folder marker
 * holding the version, so system-services tests can find an install of a chosen version.
 */
#include "support/fake_install.h"

#include "support/temp_dir.h"

namespace fs = std::filesystem;

std::string fake_quillora_script(const std::string& version) {
    return "#!/bin/sh\n"
           "# Test fixture standing in for the quillora program.\n"
           "if [ \"$1\" = --version ]; then echo " + version + "; exit 0; fi\n"
           "[ -n \"$QUILLORA_FAKE_RUN_LOG\" ] && echo \"" + version + " $0 $*\" >> \"$QUILLORA_FAKE_RUN_LOG\"\n"
           "exit 0\n";
}

fs::path make_fake_install(const fs::path& prefix, const std::string& version) {
    fs::path exe = prefix / "bin" / "quillora";
    write_text(exe, fake_quillora_script(version));
    // These bits equal mode 0755: the owner may write, everyone may read and run the script.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    write_text(prefix / "share" / "quillora" / "quillora" / "marker.txt", version + "\n");
    return exe;
}
