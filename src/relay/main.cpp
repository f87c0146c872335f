// quillora-relay: the self-hostable team relay.
#include "relay/relay_cli.h"

int main(int argc, char** argv) { return relay::relay_main(argc, argv); }
