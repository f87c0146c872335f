// The HUD's state machine and lifecycle against a fake panel and a stepped clock,
// and its drawing through the PNG snapshot (real Cairo and Pango, no display).
#include "hud/overlay_core.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

// Counts panels the fake platform has built and FakePanels currently alive. The constructor adds
// one and the destructor subtracts one, so a test can tell whether an old panel was destroyed when
// a new one took its place.
struct PanelLog {
    int built = 0;
    int alive = 0;
};

// Records mapping, position and call counts instead of drawing. Tests set health_when_mapped to
// make a presented panel report itself lost.
class FakePanel final : public HudPanel {
public:
    FakePanel(PanelLog& log) : log_(log) { ++log_.alive; }
    ~FakePanel() override { --log_.alive; }
    void move_to(int x, int y) override { x_ = x, y_ = y; }
    void present() override {
        mapped = true;
        ++presented;
    }
    void order_out() override {
        mapped = false;
        ++ordered_out;
    }
    // The size argument is ignored. An unmapped panel always reports unmapped, so a panel ordered
    // out reads as unmapped rather than covered.
    PanelHealth health(Size) override { return mapped ? health_when_mapped : PanelHealth::unmapped; }
    void redraw() override { ++redraws; }
    // Reports the mapped flag and the last position given to move_to, with the last field always
    // true.
    PanelFacts facts() override { return {mapped, x_, y_, true}; }

    bool mapped = false;
    int presented = 0, ordered_out = 0, redraws = 0;
    PanelHealth health_when_mapped = PanelHealth::ok;
    int x_ = 0, y_ = 0;

private:
    PanelLog& log_;
};

// Stands in for the window system. Clearing monitor simulates no screen, and fail_build makes
// build_panel throw. last is a non-owning pointer to the most recently built panel.
class FakePlatform final : public HudPlatform {
public:
    std::optional<MonitorArea> monitor = MonitorArea{0, 0, 1920, 1080};
    std::optional<Point> pointer_at;
    bool tick = false;
    bool fail_build = false;
    PanelLog log;
    FakePanel* last = nullptr;

    std::optional<MonitorArea> island_monitor() override { return monitor; }
    // The scene callback is dropped, because drawing is checked through the PNG snapshot rather
    // than through the panel.
    std::unique_ptr<HudPanel> build_panel(std::function<HudScene()>) override {
        if (fail_build) throw std::runtime_error("no window for you");
        ++log.built;
        auto p = std::make_unique<FakePanel>(log);
        last = p.get();
        return p;
    }
    std::optional<Point> pointer() override { return pointer_at; }
    // The callback is ignored. run() calls core->tick() only while this flag is set, which mirrors
    // a timer that fires only between start_tick and stop_tick.
    void start_tick(std::function<void()>) override { tick = true; }
    void stop_tick() override { tick = false; }
    bool tick_running() const override { return tick; }
};

class OverlayCoreTest : public ::testing::Test {
protected:
    // The raw pointer is taken before ownership moves into the core. It stays usable for as long
    // as core lives.
    void SetUp() override {
        auto p = std::make_unique<FakePlatform>();
        platform = p.get();
        core = std::make_unique<OverlayCore>(clock, std::move(p));
    }

    // Runs the frame tick for `seconds` of stepped time, as the timer would.
    void run(double seconds) {
        // Each step advances the clock by TICK_HZ and ticks once. The 1e-9 slack keeps
        // floating-point drift from adding an extra step, so run(TICK_HZ) is exactly one step.
        for (double t = 0; t < seconds - 1e-9; t += TICK_HZ) {
            clock.advance(TICK_HZ);
            if (platform->tick) core->tick();
        }
    }

    // The static_cast holds because only FakePlatform builds panels here. The result is
    // dereferenced without a check, so call this only while the core has a panel.
    FakePanel& panel() { return *static_cast<FakePanel*>(core->panel()); }

    // Reads overlay.log from the temporary directory, which QUILLORA_HOME points the core at.
    std::string log_text() {
        std::ifstream in(dir / "overlay.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Declaration order matters. dir exists before home reads its path, and core is destroyed
    // first, before the environment guards and the directory.
    TempDir dir;
    ScopedEnv home{"QUILLORA_HOME", dir.path().string()};
    ScopedEnv snapshots{"QUILLORA_HUD_SNAPSHOT", std::nullopt};
    FakeClock clock;
    FakePlatform* platform = nullptr;
    std::unique_ptr<OverlayCore> core;
};

TEST_F(OverlayCoreTest, ShowWithoutStateListensAndSpringsOutOfTheNotch) {
    core->show();
    EXPECT_EQ(core->state(), "listening");
    EXPECT_TRUE(core->visible());
    EXPECT_TRUE(platform->tick);
    EXPECT_TRUE(panel().mapped);
    // Centred on the monitor's top edge.
    EXPECT_EQ(panel().x_, 960 - 260);
    EXPECT_EQ(panel().y_, 0);
    // Springing: the outline on screen starts at the notch and overshoots on its way.
    HudScene first = core->scene();
    // y is measured up from the bottom of the 190-point panel, so p[6].y of 190 − 32 puts the
    // outline's bottom 32 points below the top edge at the start.
    EXPECT_NEAR(first.outline.p[6].y, 190 - 32, 1e-6);
    EXPECT_GT(core->spring_until(), clock.now() + 0.3);
    double lowest = 190;
    for (int i = 0; i < 40; ++i) {
        run(TICK_HZ);
        lowest = std::min(lowest, core->scene().outline.p[6].y);
    }
    // The settled bottom is at 190 − 92. Going more than a point lower shows the spring
    // overshooting.
    EXPECT_LT(lowest, 190 - 92 - 1);  // overshoot past the target's bottom
    run(1.0);
    EXPECT_EQ(core->shape(), (Size{346, 92}));
    EXPECT_NEAR(core->scene().outline.p[6].y, 190 - 92, 1e-9);
    EXPECT_NEAR(core->scene().content_opacity, 1, 1e-9);
    EXPECT_NEAR(core->scene().panel_alpha, 1, 1e-9);
}

TEST_F(OverlayCoreTest, RepeatedCallsAreCheapAndKeepTheTimer) {
    core->set_state("listening");
    core->show();
    int built = platform->log.built;
    run(5.2);
    // After 5.2 s the timer shows whole seconds as m:ss, which gives 0:05.
    EXPECT_EQ(core->scene().timer.text, "0:05");
    core->set_state("listening");  // the agent repeats this every 0.12 s
    core->show();
    run(TICK_HZ);
    EXPECT_EQ(core->scene().timer.text, "0:05");
    EXPECT_EQ(platform->log.built, built);  // show() while visible builds nothing
    EXPECT_TRUE(core->visible());
}

TEST_F(OverlayCoreTest, ModeChangesWhileListeningAndWhileHidden) {
    core->set_mode("command");  // hidden: only stored
    EXPECT_EQ(core->mode(), "command");
    EXPECT_FALSE(core->has_panel());
    core->set_mode("dictate");
    core->show();
    run(3.1);
    // After about 3 s of listening in dictate mode the mode label has faded out completely.
    EXPECT_EQ(core->scene().label.opacity, 0);
    core->set_mode("command");
    HudScene s = core->scene();
    EXPECT_EQ(s.label.text, "COMMAND");
    EXPECT_EQ(s.label.colour, HUD_AMBER);
    EXPECT_EQ(s.label.opacity, 1);
    EXPECT_EQ(s.wave_colour, HUD_AMBER);
    EXPECT_EQ(s.timer.text, "0:03");  // the timer keeps counting
    run(1.0);
    EXPECT_EQ(core->scene().timer.text, "0:04");
    core->set_mode("handsfree");
    EXPECT_EQ(core->scene().label.text, "HANDS-FREE");
    EXPECT_EQ(core->scene().label.colour, HUD_TEAL);
    EXPECT_EQ(core->scene().wave_colour, HUD_INK);
}

TEST_F(OverlayCoreTest, ProcessingTextsFollowTheMode) {
    core->show();
    core->set_state("polishing");
    EXPECT_EQ(core->scene().status.text, "Polishing");
    core->set_mode("command");
    EXPECT_EQ(core->scene().status.text, "Writing");
    EXPECT_EQ(core->scene().status.colour, HUD_DIM);
    core->set_state("transcribing");
    EXPECT_EQ(core->scene().status.text, "Transcribing");
    EXPECT_EQ(core->scene().spinner_opacity, 1);
    run(0.45);
    // The spinner turns clockwise and the status pulses.
    EXPECT_LT(core->scene().spinner_rotation, -1);
    EXPECT_LT(core->scene().status.opacity, 0.99);
    core->set_state("done");
    EXPECT_EQ(core->scene().status.text, "\u2713");
    EXPECT_EQ(core->status_size(), 17.0);
    EXPECT_NEAR(core->scene().status.scale, 0.72, 1e-9);  // the mark pops
    EXPECT_EQ(core->scene().spinner_opacity, 0);
    run(1.5);
    EXPECT_NEAR(core->scene().status.scale, 1.0, 1e-9);
    // The done shape is clamped to 245 wide, which is the notch plus 60. That makes the notch 185
    // points wide.
    EXPECT_EQ(core->shape(), (Size{245, 72}));  // never narrower than the notch + 60
}

TEST_F(OverlayCoreTest, MessageTextAndWidth) {
    core->set_message("0123456789");  // any other state: only stored
    core->show();
    EXPECT_EQ(core->base(), (Size{346, 92}));
    core->set_state("message");
    EXPECT_EQ(core->scene().status.text, "0123456789");
    // A ten-character message asks for 210 points, which is below the 245 minimum.
    EXPECT_EQ(core->base(), (Size{245, 76}));  // 210 asked, the notch + 60 given
    core->set_message(std::string(40, 'a'));
    EXPECT_EQ(core->base(), (Size{356, 76}));
    // Code points, not bytes: 60 emoji are 60 characters.
    std::string emoji;
    for (int i = 0; i < 60; ++i) emoji += "\xF0\x9F\x98\x80";
    core->set_message(emoji);
    // The test for huge messages below expects a width of at most 480.
    EXPECT_EQ(core->base(), (Size{480, 76}));
    core->set_message("Something went wrong \u00b7 \u2318\u2303V to retry");
    // The ⌘ and ⌃ symbols are rewritten as the Super+Ctrl key names.
    EXPECT_EQ(core->scene().status.text, "Something went wrong \u00b7 Super+Ctrl+V to retry");
    // Broken UTF-8 is repaired rather than handed to the text layout.
    core->set_message("bad \xC3 byte");
    // A lone 0xC3 lead byte is replaced by U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(core->scene().status.text, "bad \xEF\xBF\xBD byte");
}

// state() clears at once, while the tick keeps running through the collapse and fade. About 1.7 s
// later the tick has stopped, the panel is unmapped and the shape is back to the notch.
TEST_F(OverlayCoreTest, HideCollapsesFadesAndThenStopsTheTick) {
    core->show();
    run(1.0);
    FakePanel* shown = platform->last;
    core->hide();
    EXPECT_FALSE(core->visible());
    EXPECT_EQ(core->state(), std::nullopt);
    EXPECT_TRUE(platform->tick);  // still animating out
    run(0.2);
    EXPECT_TRUE(platform->tick);
    EXPECT_GT(core->scene().panel_alpha, 0.0);
    EXPECT_LT(core->scene().panel_alpha, 1.0);
    run(1.5);
    EXPECT_FALSE(platform->tick);  // hidden: no wake-ups
    EXPECT_FALSE(shown->mapped);
    EXPECT_EQ(core->shape(), core->notch());
    core->hide();  // hiding while hidden does nothing
    EXPECT_FALSE(platform->tick);
}

TEST_F(OverlayCoreTest, ShowDuringTheFadeBuildsAFreshFullyVisiblePanel) {
    core->show();
    run(1.0);
    core->hide();
    run(0.2);
    int alive_before = platform->log.alive;
    core->show();
    // alive is unchanged because the same show() call destroyed the fading panel and built a new
    // one.
    EXPECT_EQ(platform->log.alive, alive_before);  // the fading panel is gone, a new one took its place
    run(0.5);
    EXPECT_TRUE(core->visible());
    EXPECT_TRUE(panel().mapped);
    EXPECT_NEAR(core->scene().panel_alpha, 1.0, 1e-9);
    EXPECT_NEAR(core->scene().content_opacity, 1.0, 1e-9);
    EXPECT_TRUE(platform->tick);
    // Every appearance from hidden uses a new panel.
    EXPECT_EQ(platform->log.built, 2);
}

TEST_F(OverlayCoreTest, PresentRepairsAPanelOrderedOutWithinOneFrame) {
    core->show();
    run(0.5);
    // Unmaps the panel behind the core's back. A single tick must present it again.
    panel().order_out();
    run(TICK_HZ);
    EXPECT_TRUE(panel().mapped);
}

// Timeline: the first check comes at 0.35 s, so 0.33 s passes unchecked and 0.38 s triggers
// renewal #1. Each rebuilt panel starts healthy, so lose() is called again after every rebuild.
TEST_F(OverlayCoreTest, WatchdogRebuildsALostPanelAtMostThreeTimesPerAppearance) {
    core->show();
    // A panel the window system keeps losing (say, covered by a window that raises itself).
    auto lose = [&] { panel().health_when_mapped = PanelHealth::covered; };
    lose();
    int built = platform->log.built;
    run(0.33);
    EXPECT_EQ(core->renewals(), 0);  // no check in the first 0.35 s
    run(0.05);
    EXPECT_EQ(core->renewals(), 1);
    EXPECT_EQ(platform->log.built, built + 1);
    lose();
    // The rebuilt panel appears afresh: again a grace period, then checks 0.5 s apart.
    run(0.28);
    EXPECT_EQ(core->renewals(), 1);
    run(0.1);
    EXPECT_EQ(core->renewals(), 2);
    lose();
    run(0.45);
    EXPECT_EQ(core->renewals(), 3);
    lose();
    run(3.0);
    EXPECT_EQ(core->renewals(), 3);  // the limit holds for this appearance
    EXPECT_EQ(platform->log.built, built + 3);
    EXPECT_TRUE(core->visible());
    EXPECT_NE(log_text().find("off the active workspace (covered by a normal window): rebuilding (#3)"),
              std::string::npos);
    // The next appearance from hidden counts afresh.
    core->hide();
    run(1.5);
    core->show();
    lose();
    run(0.4);
    EXPECT_EQ(core->renewals(), 1);
}

TEST_F(OverlayCoreTest, HoverGrowsTheIslandAndLeavingTakesItBack) {
    core->show();
    run(1.2);
    EXPECT_EQ(core->shape(), (Size{346, 92}));
    // The island's bottom edge is 92 points down. A pointer 8 points below it, on the centre line,
    // still counts as hovering.
    platform->pointer_at = Point{960, 92 + 8};  // 8 below the island: still hovering
    run(TICK_HZ);
    EXPECT_TRUE(core->hover());
    // While hovering, the settled 346×92 shape grows by 18 in width and 7 in height.
    EXPECT_EQ(core->shape(), (Size{364, 99}));
    run(1.2);
    platform->pointer_at = Point{960, 300};
    run(TICK_HZ);
    EXPECT_FALSE(core->hover());
    EXPECT_EQ(core->shape(), (Size{346, 92}));
}

TEST_F(OverlayCoreTest, BreathingFollowsTheLevelOnlyOnceTheSpringSettled) {
    float level = 1.0f;
    core->set_level_provider([&] { return level; });
    core->show();
    run(0.1);
    // Only 0.1 s after show() the shape still equals the settled target, because the level is not
    // applied while the spring is running.
    EXPECT_EQ(core->shape(), (Size{346, 92}));  // a morph runs: no breathing yet
    run(1.5);
    EXPECT_NEAR(core->smoothed_level(), 1.0, 1e-3);
    // At a smoothed level of 1 the island is 12 points wider and 4 points taller than at rest
    // (358×96 against 346×92).
    EXPECT_NEAR(core->shape().w, 358, 0.02);
    EXPECT_NEAR(core->shape().h, 96, 0.01);
    level = 0;
    run(3.0);
    EXPECT_NEAR(core->shape().w, 346, 0.2);
    // A change of 0.15 points or less is not applied.
    Size before = core->shape();
    level = 0.01f;  // 12 x 0.01 x 0.55 = 0.066 points
    run(TICK_HZ);
    EXPECT_EQ(core->shape(), before);
    // Not while processing.
    level = 1;
    core->set_state("transcribing");
    run(2.0);
    // While transcribing, the shape is the processing size 272×76 whatever the level.
    EXPECT_EQ(core->shape(), (Size{272, 76}));
}

// Covers a NaN level, a huge one, a throwing provider and a negative one. Each expected smoothed
// level shows how the value is clamped or treated as silence.
TEST_F(OverlayCoreTest, BadLevelProvidersAreDrawnSafely) {
    struct Case {
        std::function<float()> fn;
        double want;
    } cases[] = {
        {[] { return std::numeric_limits<float>::quiet_NaN(); }, 0},
        {[] { return 1e9f; }, 1},
        {[]() -> float { throw std::runtime_error("device gone"); }, 0},
        {[] { return -5.0f; }, 0},
    };
    core->show();
    for (const auto& c : cases) {
        core->set_level_provider(c.fn);
        // One second per case gives the smoothed level time to converge to within 0.01.
        run(1.0);
        EXPECT_NEAR(core->smoothed_level(), c.want, 0.01);
        for (const Bar& b : core->scene().wave.bars) {
            ASSERT_TRUE(std::isfinite(b.y0) && std::isfinite(b.y1));
            // Every waveform bar must have finite ends and be no taller than BAR_MAX, whatever the
            // provider returned.
            ASSERT_LE(b.y1 - b.y0, BAR_MAX);
        }
    }
}

TEST_F(OverlayCoreTest, NoScreenMeansNoStateRecordedAndALaterRetry) {
    platform->monitor.reset();
    core->set_state("listening");
    core->show();
    // A failed build records no state, so the later show() still finds "listening" and applies it.
    EXPECT_EQ(core->state(), std::nullopt);
    EXPECT_FALSE(core->visible());
    EXPECT_NE(log_text().find("build failed: runtime_error('no screen to build the island on')"), std::string::npos);
    platform->monitor = MonitorArea{0, 0, 640, 480};
    core->show();
    EXPECT_EQ(core->state(), "listening");
    EXPECT_TRUE(core->visible());
    // A 640-wide monitor has its centre at 320, and the panel still sits half of 520 to the left
    // of it.
    EXPECT_EQ(panel().x_, 320 - 260);  // a small monitor still centres it
    platform->fail_build = true;
    core->hide();
    run(1.0);
    core->show();  // the window system refuses a panel: logged, nothing thrown
    EXPECT_FALSE(core->visible());
    EXPECT_NE(log_text().find("no window for you"), std::string::npos);
}

// --- drawing, through the snapshot --------------------------------------------------

struct Png {
    explicit Png(const std::filesystem::path& path) {
        surface = cairo_image_surface_create_from_png(path.c_str());
        ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    }
    ~Png() { cairo_surface_destroy(surface); }
    int width() const { return cairo_image_surface_get_width(surface); }
    int height() const { return cairo_image_surface_get_height(surface); }
    // The pixel under a panel point (y up), as 0..1 components.
    Rgb at(double x, double y) const {
        // Converts panel points to snapshot pixels at 2× and flips y, since panel y runs up from
        // the bottom of a 190-point panel. For example, (260, 180) becomes pixel (520, 20).
        int px = int(x * 2), py = int((190 - y) * 2);
        const unsigned char* row = cairo_image_surface_get_data(surface) + py * cairo_image_surface_get_stride(surface);
        uint32_t v = reinterpret_cast<const uint32_t*>(row)[px];
        // Reads red, green and blue from the native 32-bit pixel word in Cairo's byte layout.
        // Alpha is ignored.
        return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
    }
    // Pixels in a panel rectangle that `pick` accepts.
    int count(Rect r, const std::function<bool(const Rgb&)>& pick) const {
        // Sampling every half point hits each pixel once at 2×. For example, a 40×16 rectangle
        // gives 80×32 = 2560 samples.
        int n = 0;
        for (double y = r.y; y < r.y + r.h; y += 0.5)
            for (double x = r.x; x < r.x + r.w; x += 0.5)
                if (pick(at(x, y))) ++n;
        return n;
    }
    cairo_surface_t* surface;
    bool ok;
};

// Colour classes used by the snapshot checks. amber needs a strong red, a middling green below
// 0.85 of red, and blue below 0.6 of red, which keeps white ink out.
bool black(const Rgb& c) { return c.r < 0.02 && c.g < 0.02 && c.b < 0.02; }
bool ink(const Rgb& c) { return c.r > 0.6 && c.g > 0.6 && c.b > 0.6; }
bool amber(const Rgb& c) { return c.r > 0.55 && c.g > 0.35 && c.g < 0.85 * c.r && c.b < 0.6 * c.r; }
bool lit(const Rgb& c) { return c.r + c.g + c.b > 0.6; }

TEST_F(OverlayCoreTest, SnapshotPerStateShowsWhatMatters) {
    int frame = 0;
    // The level swings between 0.2 and 1.0 as frames advance, so the waveform bars are of varied
    // heights when the snapshot is taken.
    core->set_level_provider([&] { return float(0.6 + 0.4 * std::sin(frame++ * 0.7)); });
    // Hides and waits out the fade so each appearance starts from hidden. It then waits just past
    // the 0.7 s snapshot delay and loads the resulting file.
    auto appear = [&](const std::string& mode, const std::string& state) {
        core->hide();
        run(1.0);
        core->set_mode(mode);
        core->set_state(state);
        core->show();
        run(0.75);  // the snapshot is written 0.7 s after the appearance
        EXPECT_FALSE(core->snapshot_due());
        return std::make_unique<Png>(dir / "hud_last.png");
    };

    auto png = appear("dictate", "listening");
    ASSERT_TRUE(png->ok);
    EXPECT_EQ(png->width(), 1040);
    EXPECT_EQ(png->height(), 380);
    // The x value 260 is the panel's centre line, and y = 180 is 10 points below the top edge.
    EXPECT_TRUE(black(png->at(260, 180))) << "island black under the notch";
    EXPECT_TRUE(black(png->at(100, 170)));
    EXPECT_FALSE(black(png->at(20, 20))) << "grey backdrop outside the island";
    Rect wave{107, 110, 252, 36};
    EXPECT_GT(png->count(wave, ink), 80) << "waveform bars";
    EXPECT_EQ(png->count(wave, amber), 0);
    EXPECT_GT(png->count({373, 120, 40, 16}, lit), 10) << "timer text";

    png = appear("command", "listening");
    EXPECT_GT(png->count({191, 110, 168, 36}, amber), 60) << "amber waveform in command mode";
    EXPECT_GT(png->count({107, 120, 84, 16}, amber), 10) << "COMMAND label";

    png = appear("dictate", "transcribing");
    EXPECT_GT(png->count({144, 128, 16, 16}, lit), 10) << "spinner";
    EXPECT_GT(png->count({200, 126, 120, 20}, lit), 40) << "status text";

    png = appear("command", "polishing");
    EXPECT_GT(png->count({200, 126, 120, 20}, lit), 30) << "Writing";

    core->set_message("Didn't catch that \u00b7 try again");
    png = appear("dictate", "message");
    EXPECT_GT(png->count({150, 126, 220, 20}, lit), 80) << "message text";

    png = appear("dictate", "done");
    EXPECT_GT(png->count({250, 128, 20, 20}, ink), 15) << "check mark";
    // In the done state the region left of the check mark stays fully dark.
    EXPECT_EQ(png->count({180, 128, 60, 20}, lit), 0) << "nothing but the mark";

    std::string log = log_text();
    EXPECT_NE(log.find("settled: state=done"), std::string::npos);
    // The logged shape matches the 245×72 done size checked earlier.
    EXPECT_NE(log.find("snapshot written: " + (dir / "hud_last.png").string() + " (shape=245x72"), std::string::npos);
}

TEST_F(OverlayCoreTest, SnapshotIsOffWithTheVariableSetToZero) {
    // This guard overrides the fixture's unset variable for the rest of the test.
    ScopedEnv off("QUILLORA_HUD_SNAPSHOT", "0");
    core->show();
    run(1.0);
    EXPECT_FALSE(std::filesystem::exists(dir / "hud_last.png"));
}

TEST_F(OverlayCoreTest, HugeRightToLeftAndEmojiMessagesDrawSafely) {
    std::string huge;
    // Builds 10000 code points by cycling through three pieces, two of them multibyte, to stress
    // text layout and width measurement.
    for (int i = 0; i < 10000; ++i) huge += (i % 3 == 0) ? "\xD7\xA9" : (i % 3 == 1) ? "\xF0\x9F\x8E\x89" : "a";
    const std::string messages[] = {huge, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
                                    "\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D done"};
    for (const auto& m : messages) {
        core->set_message(m);
        core->set_state("message");
        core->show();
        run(0.1);
        // Writes hud_message.png on demand instead of waiting for the timed snapshot. The black
        // pixel at (260, 185) shows the island was still drawn.
        core->snapshot("hud_message");
        Png png(dir / "hud_message.png");
        ASSERT_TRUE(png.ok);
        EXPECT_LE(core->base().w, 480);
        EXPECT_TRUE(black(png.at(260, 185)));
        // Switching back to listening means each pass enters the message state afresh.
        core->set_state("listening");
    }
}

}  // namespace
