// The requests folder the window drops files into: any set of file names, and any
// page request. Every request is taken (deleted) and acted on or logged; nothing
// crashes, and an entry number reaches the retry action only when the name holds one.
#include <algorithm>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/requests_poll.h"
#include "data/requests.h"
#include "fuzz_support.h"
#include "util/fs_atomic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::filesystem::path dir = fuzz_home() / "requests";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    size_t made = 0;
    for (size_t n = in.ConsumeIntegralInRange<size_t>(0, 6); n > 0; --n) {
        std::string name = in.ConsumeRandomLengthString(40);
        // Only names a file can have.
        std::replace(name.begin(), name.end(), '/', '_');
        name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
        if (name.empty() || name == "." || name == "..") continue;
        write_file_atomic(dir / name, in.ConsumeRandomLengthString(8));
        ++made;
    }
    const bool recording = in.ConsumeBool();
    int acted = 0;
    RequestActions actions;
    actions.recording = [&] { return recording; };
    actions.retry = [&](int64_t id) {
        FUZZ_CHECK(id >= 0);
        ++acted;
    };
    actions.restart = [&] { ++acted; };
    actions.refresh_team = [&] { ++acted; };
    actions.update = [&] { ++acted; };
    poll_requests(actions);
    FUZZ_CHECK(static_cast<size_t>(acted) <= made);

    write_page_request(in.ConsumeRemainingBytesAsString());
    (void)take_page_request();
    FUZZ_CHECK(take_page_request().empty());
    return 0;
}
