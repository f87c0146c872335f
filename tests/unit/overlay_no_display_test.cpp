// Without an X display the agent runs on without a HUD, and says so once.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hud/overlay.h"
#include "support/temp_dir.h"

TEST(OverlayWithoutDisplay, FallsBackToNoHudAndLogsItOnce) {
    TempDir dir;
    ScopedEnv home("QUILLORA_HOME", dir.path().string());
    ScopedEnv display("DISPLAY", std::nullopt);
    OverlayResult r = create_overlay();
    EXPECT_FALSE(r.overlay);
    EXPECT_EQ(r.error, "no X display");
    auto a = make_hud();
    auto b = make_hud();
    EXPECT_NE(dynamic_cast<NoHud*>(a.get()), nullptr);
    EXPECT_NE(dynamic_cast<NoHud*>(b.get()), nullptr);
    a->set_state("listening");  // and it takes every call
    a->show();
    std::ifstream in(dir / "overlay.log");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string log = ss.str();
    EXPECT_NE(log.find("no HUD (no X display): running without one"), std::string::npos) << log;
    EXPECT_EQ(log.find("running without one"), log.rfind("running without one")) << "logged once";
}
