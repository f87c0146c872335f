#pragma once
// The quillora-relay command line: serve, and the administration of teams, codes
// and use. Runs on the main thread of the relay program.
namespace relay {

// Exit status: 0 done, 1 failed, 2 wrong usage. Messages go to standard error;
// standard output carries only what a script may read (a new code, the usage table).
int relay_main(int argc, char** argv);

}  // namespace relay
