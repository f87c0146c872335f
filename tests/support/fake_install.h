#pragma once
// Test fixture: a fake install folder of the program (<prefix>/bin/quillora, a
// shell script, beside <prefix>/share/quillora) for the system-services tests.
// The fake answers --version with its version and, started any other way, appends
// "<version> <its path> <arguments>" to the file named by $QUILLORA_FAKE_RUN_LOG.
#include <filesystem>
#include <string>

// The fake program's text.
std::string fake_quillora_script(const std::string& version);

// Creates <prefix>/bin/quillora (mode 0755) and <prefix>/share/quillora/quillora/
// with a marker file; returns the program's path.
std::filesystem::path make_fake_install(const std::filesystem::path& prefix, const std::string& version);
