// Hammers one store from a process of its own, for the two-process test: every
// thread adds, updates and reads dictations, races the other process on the same
// dictionary phrases and counts uses of one shared entry. Any failure, a busy error
// above all, ends the program with status 1 and the operation, its duration and the
// reason on standard error.
//
//   store_worker <folder> <tag> <iterations per thread> <threads>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "data/store.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs one operation; a failure names it and says how long it waited.
template <class F>
auto checked(const std::string& what, F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
        return f();
    } catch (const std::exception& e) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const auto* se = dynamic_cast<const StoreError*>(&e);
        fail(what + " failed after " + std::to_string(s) + " s" +
             (se ? " (code " + std::to_string(se->code()) + ")" : "") + ": " + e.what());
    }
}

void run(const std::string& folder, const std::string& label, int iterations) {
    const Store store{std::filesystem::path(folder)};
    // Whichever process comes first creates the shared entry.
    checked(label + " counter", [&] { return store.add_word("counter", "", "auto"); });
    int64_t counter = 0;
    for (const Json& e : checked(label + " dictionary", [&] { return store.dictionary(); }))
        if (e["phrase"] == "counter") counter = e["id"].get<int64_t>();
    if (!counter) fail(label + ": no counter entry");

    for (int i = 0; i < iterations; ++i) {
        const std::string op = label + " #" + std::to_string(i) + " ";
        auto id = checked(op + "add", [&] {
            return store.add(label + " " + std::to_string(i), "App " + label, 0.5,
                             {{"status", "ok"}, {"raw", "raw " + std::to_string(i)}});
        });
        if (!id) fail(op + "add stored nothing");
        checked(op + "mark_used", [&] { store.mark_used("dictionary", {counter}); });
        if (i % 3 == 0) checked(op + "update", [&] { store.update(*id, {{"polish_ms", i}}); });
        checked(op + "add_word", [&] { return store.add_word("shared" + std::to_string(i % 40), "", "auto"); });
        if (i % 2 == 0) {
            if (checked(op + "entries", [&] { return store.entries(20); }).empty()) fail(op + "entries came back empty");
            if (checked(op + "last_text", [&] { return store.last_text(); }).empty()) fail(op + "no last text");
        }
        if (i % 10 == 0) checked(op + "save_note", [&] { return store.save_note(label + " note " + std::to_string(i)); });
        if (i % 25 == 0) checked(op + "stats", [&] { return store.stats(); });
        if (!checked(op + "has_word", [&] { return store.has_word("COUNTER"); })) fail(op + "counter entry missing");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <folder> <tag> <iterations> <threads>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1], tag = argv[2];
    const int iterations = std::atoi(argv[3]), threads = std::atoi(argv[4]);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] { run(folder, tag + "." + std::to_string(t), iterations); });
    for (auto& th : pool) th.join();
    std::printf("done %d\n", iterations * threads);
    return 0;
}
