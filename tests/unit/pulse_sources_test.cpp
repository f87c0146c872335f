/*
 * Tests the PulseAudio microphone helpers. pulse_microphones turns a PulseSources list and default
 * source name into choosable microphones, and pulse_device_string wraps a source name for an ALSA
 * pulse device. list_pulse_sources queries the server named by PULSE_SERVER within a time limit.
 * The first two are pure and checked case by case; the last is pointed at sockets in a temporary
 * folder.
 */
#include "audio/pulse_sources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_dir.h"

// gtest calls this to show microphones readably in failure messages.
void PrintTo(const PulseMicrophone& m, std::ostream* os) {
    *os << "{" << m.name << ", " << m.source << (m.is_default ? ", default}" : "}");
}

TEST(PulseMicrophones, PicksMicrophonesAndNamesThemAsTheDesktopDoes) {
    struct Case {
        const char* what;
        PulseSources sources;
        std::vector<PulseMicrophone> want;
    };
    // Sources are {server name, description, flag}; entries whose flag is true are dropped, so a
    // default pointing at one marks nothing. A repeated name gets " (2)" and counts up until the
    // name is free: the third headset's "USB Headset (2)" clashes and becomes "USB Headset (2)
    // (2)", and the fourth gets "(3)".
    const std::vector<Case> cases = {
        {"nothing", {{}, ""}, {}},
        {"descriptions as names, the default marked",
         {{{"alsa_input.pci.analog", "Built-in Audio Analog Stereo", false},
           {"alsa_input.usb.mono", "Blue Yeti", false}},
          "alsa_input.usb.mono"},
         {{"Built-in Audio Analog Stereo", "alsa_input.pci.analog", false},
          {"Blue Yeti", "alsa_input.usb.mono", true}}},
        {"monitors of outputs are not microphones",
         {{{"alsa_output.pci.monitor", "Monitor of Built-in Audio", true},
           {"alsa_input.pci.analog", "Built-in Audio", false}},
          "alsa_output.pci.monitor"},
         {{"Built-in Audio", "alsa_input.pci.analog", false}}},
        {"a remapped monitor is a source of its own",
         {{{"quillora_sink.monitor", "Monitor of Speaker", true}, {"quillora_mic", "Test Microphone", false}},
          "quillora_mic"},
         {{"Test Microphone", "quillora_mic", true}}},
        {"no description: the server's name",
         {{{"bluez_input.00:11:22", "", false}}, ""},
         {{"bluez_input.00:11:22", "bluez_input.00:11:22", false}}},
        {"repeated descriptions stay choosable",
         {{{"usb-1", "USB Headset", false},
           {"usb-2", "USB Headset", false},
           {"usb-3", "USB Headset (2)", false},
           {"usb-4", "USB Headset", false}},
          "usb-4"},
         {{"USB Headset", "usb-1", false},
          {"USB Headset (2)", "usb-2", false},
          {"USB Headset (2) (2)", "usb-3", false},
          {"USB Headset (3)", "usb-4", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pulse_microphones(c.sources), c.want);
    }
}

TEST(PulseMicrophones, DeviceStringsSurviveAlsaQuoting) {
    struct Case {
        std::string source, want;
    };
    // Quotes and backslashes get a backslash; colons, dots and dashes pass unchanged.
    const std::vector<Case> cases = {
        {"quillora_mic", R"(pulse:DEVICE="quillora_mic")"},
        {"alsa_input.pci-0000_00_1f.3.analog-stereo", R"(pulse:DEVICE="alsa_input.pci-0000_00_1f.3.analog-stereo")"},
        {"bluez_input.00:11:22:33:44:55.0", R"(pulse:DEVICE="bluez_input.00:11:22:33:44:55.0")"},
        {R"(odd "name" \ here)", R"(pulse:DEVICE="odd \"name\" \\ here")"},
    };
    for (const auto& c : cases) EXPECT_EQ(pulse_device_string(c.source), c.want);
}

TEST(PulseSources, NoServerMeansNoList) {
    TempDir dir;
    // A socket nobody listens on, and one that accepts the connection but never
    // answers: both must give up, the second within the time limit.
    ScopedEnv none("PULSE_SERVER", "unix:" + (dir / "absent").string());
    // No socket file exists, so the connection fails at once.
    EXPECT_EQ(list_pulse_sources(1.0), std::nullopt);

    const auto path = (dir / "silent").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short, and addr was zeroed, so the path stays terminated.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening without accept lets the client's connect complete into the backlog, but nothing is
    // ever written back.
    ASSERT_EQ(::listen(fd, 4), 0);
    ScopedEnv silent("PULSE_SERVER", "unix:" + path);
    auto t0 = std::chrono::steady_clock::now();
    // 0.4 is the limit in seconds. The call must wait about that long (at least 0.35) and give up
    // well before 2.
    EXPECT_EQ(list_pulse_sources(0.4), std::nullopt);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 2.0);
    ::close(fd);
}


