/*
 * Checks each log's line format: date and time for the recorder and overlay logs, time only for
 * the hotkey log, then two spaces and the message. It also checks that the data folder is made on
 * first write, that concurrent writers never tear lines, and that an unwritable folder is silently
 * skipped.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "data/logs.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"

TEST(Logs, EachFileHasItsTimeFormatAndLinesStayWhole) {
    TempDir dir;
    ScopedEnv home{"QUILLORA_HOME", (dir / "nested").string()};  // created on first write
    log_recorder("mic open");
    log_overlay("shown");
    log_hotkey("PRESS   (xi2, keycode=105)");
    EXPECT_TRUE(std::regex_match(*read_file(dir / "nested" / "recorder.log"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  mic open\n)")));
    EXPECT_TRUE(std::regex_match(*read_file(dir / "nested" / "overlay.log"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  shown\n)")));
    EXPECT_TRUE(std::regex_match(*read_file(dir / "nested" / "hotkey.log"),
                                 std::regex(R"(\d\d:\d\d:\d\d  PRESS   \(xi2, keycode=105\)\n)")));

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) log_recorder("writer " + std::to_string(t) + " line " + std::string(100, 'x'));
        });
    for (auto& w : writers) w.join();
    std::string text = *read_file(dir / "nested" / "recorder.log");
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (mic open|writer \d line x{100})\n)");
    size_t lines = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) ++lines;
    // Four writers of 200 lines plus the earlier mic open line make 801; the regex counts only
    // whole lines, so any torn or interleaved line lowers the count.
    EXPECT_EQ(lines, 801u);
}

TEST(Logs, AFolderThatCannotBeWrittenIsIgnored) {
    ScopedEnv home{"QUILLORA_HOME", "/proc/quillora-cannot-exist"};
    EXPECT_NO_THROW(log_recorder("lost"));
    EXPECT_NO_THROW(log_hotkey("lost"));
}
