// The key listeners' X connection when the process is out of file descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "desktop/keys_x11.h"
#include "support/temp_dir.h"

namespace {

// Uses up every file descriptor but `spare` (under a lowered limit) while it lives.
class DescriptorsUsedUp {
public:
    explicit DescriptorsUsedUp(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds_.push_back(fd);
        for (int i = 0; i < spare && !fds_.empty(); ++i) {
            ::close(fds_.back());
            fds_.pop_back();
        }
    }
    ~DescriptorsUsedUp() {
        for (int fd : fds_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    rlimit saved_{};
    std::vector<int> fds_;
};

}  // namespace

// Without the eventfd that ends its loop, a listener could never be stopped: open()
// has to fail rather than hand out such a connection.
TEST(X11KeyConnection, OpenFailsWhenNoEventDescriptorIsLeft) {
    // The rig's server wants no cookie; without a cookie file the connection needs
    // exactly one descriptor.
    ScopedEnv no_cookie{"XAUTHORITY", "/nonexistent/quillora-test-xauthority"};
    using Failure = X11KeyConnection::Failure;
    Failure failure = Failure::none;
    bool display_opened = false;
    for (int spare = 1; spare <= 4 && !display_opened; ++spare) {
        std::unique_ptr<X11KeyConnection> conn;
        {
            DescriptorsUsedUp used(spare);
            conn = X11KeyConnection::open(&failure);
        }
        if (failure == Failure::no_display) continue;  // the display itself did not fit yet
        display_opened = true;
        EXPECT_EQ(conn, nullptr) << "spare descriptors: " << spare;
        EXPECT_EQ(failure, Failure::no_wakeup) << "spare descriptors: " << spare;
    }
    ASSERT_TRUE(display_opened);

    // With descriptors to spare the same call succeeds.
    auto conn = X11KeyConnection::open(&failure);
    EXPECT_NE(conn, nullptr);
    EXPECT_EQ(failure, Failure::none);
}
