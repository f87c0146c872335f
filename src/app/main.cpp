#include <malloc.h>

#include "app/entry.h"

int main(int argc, char** argv) {
    // Every transcription allocates and frees tens of megabytes of model buffers.
    // glibc's adaptive threshold would soon serve those from its heaps, which keep
    // freed memory resident, and the agent would grow by a model's worth of buffers
    // over a day. A fixed threshold keeps them in mappings returned on free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return run_entry(argc, argv);
}
