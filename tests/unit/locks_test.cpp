/*
 * Checks that a named lock admits one process at a time, lives in a file under the home folder
 * that names its holder, and ends when the holder's process ends, and that request mailboxes in
 * the data folder merge repeats and are consumed once. Each lock attempt is a forked child that
 * acquires the lock, reports the result through a pipe and then sleeps before exiting.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "data/locks.h"
#include "data/paths.h"
#include "data/requests.h"
#include "support/temp_dir.h"
#include "util/fs_atomic.h"

namespace {
// Each lock attempt runs in a child process, as a real second instance would.
int try_in_child(const std::string& name, int hold_ms) {
    // The parent's read blocks until the child has tried, so by the time this returns the lock is
    // already held or refused, while the child may still be holding it.
    int pipefd[2];
    if (::pipe(pipefd) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        char got = acquire(name) ? '1' : '0';
        [[maybe_unused]] auto n = ::write(pipefd[1], &got, 1);
        ::usleep(hold_ms * 1000);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    char got = '?';
    [[maybe_unused]] auto n = ::read(pipefd[0], &got, 1);
    ::close(pipefd[0]);
    // Packs the pid and the outcome together: pid 4321 that got the lock gives 43211, and callers
    // take /10 for the pid and %10 for the outcome.
    return pid * 10 + (got == '1' ? 1 : 0);
}
}  // namespace

TEST(Locks, OneOfTwoProcessesWinsAndTheLockEndsWithItsProcess) {
    TempDir home;
    ScopedEnv h{"HOME", home.path().string()};
    // The data folder elsewhere does not move the lock.
    TempDir data;
    ScopedEnv q{"QUILLORA_HOME", data.path().string()};

    // The first child holds for 800 ms, so the second child's attempt, made after the first has
    // reported, finds the lock taken.
    int first = try_in_child("agent", 800);
    int second = try_in_child("agent", 0);
    EXPECT_EQ(first % 10, 1);
    EXPECT_EQ(second % 10, 0);
    pid_t first_pid = first / 10;
    EXPECT_EQ(lock_holder("agent"), first_pid);
    EXPECT_EQ(*read_file(home / ".quillora" / "agent.lock"), std::to_string(first_pid));
    // A different name is a different lock.
    EXPECT_EQ(try_in_child("window", 0) % 10, 1);

    ::waitpid(second / 10, nullptr, 0);
    ::waitpid(first_pid, nullptr, 0);
    // Once both children are reaped nobody holds the lock, though the file stays; the next holder
    // overwrites it with its own pid.
    EXPECT_EQ(lock_holder("agent"), 0);
    int third = try_in_child("agent", 0);
    EXPECT_EQ(third % 10, 1);
    ::waitpid(third / 10, nullptr, 0);
    EXPECT_EQ(*read_file(home / ".quillora" / "agent.lock"), std::to_string(third / 10));
    EXPECT_FALSE(std::filesystem::exists(data / "agent.lock"));
}

TEST(Requests, MailboxesMergeRepeatsAndAreConsumedOnce) {
    TempDir data;
    ScopedEnv q{"QUILLORA_HOME", data.path().string()};
    EXPECT_TRUE(pending_requests().empty());
    write_request("restart");
    write_request("retry-42");
    write_request("restart");
    auto names = pending_requests();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"restart", "retry-42"}));
    EXPECT_EQ(*read_file(data / "requests" / "restart"), "1");
    EXPECT_TRUE(remove_request("restart"));
    EXPECT_FALSE(remove_request("restart"));

    EXPECT_EQ(take_page_request(), "");
    write_page_request("notes");
    write_text(data / "window-page", " settings\n");
    EXPECT_EQ(take_page_request(), "settings");
    EXPECT_EQ(take_page_request(), "");
}
