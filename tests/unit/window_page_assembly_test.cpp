// The window page's assembly from its three files and the window's --page option.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "window/page_assembly.h"
#include "window/window_command_line.h"

// The CSS is substituted before the script. A script marker inside the style sheet is therefore
// filled in by the later pass, while markers inside the inserted script are not scanned again.
TEST(PageAssembly, EveryMarkerIsReplacedCssFirstThenScript) {
    struct Case {
        const char* html;
        const char* css;
        const char* js;
        const char* page;
    } cases[] = {
        {"<style>/*__CSS__*/</style><script>/*__JS__*/</script>", "a{}", "go()", "<style>a{}</style><script>go()</script>"},
        {"/*__CSS__*/|/*__CSS__*/|/*__JS__*//*__JS__*/", "c", "j", "c|c|jj"},
        // A style sheet that holds the script marker gets the script too.
        {"/*__CSS__*/", "x/*__JS__*/", "j", "xj"},
        // A script that holds its own marker does not loop.
        {"/*__JS__*/", "", "/*__JS__*/", "/*__JS__*/"},
        {"no markers", "c", "j", "no markers"},
    };
    for (const Case& c : cases) EXPECT_EQ(assemble_page(c.html, c.css, c.js), c.page) << c.html;
}

// load_page with no folder reads the shipped files. After assembly neither marker may remain, and
// every page section id and the Content-Security-Policy text must be present.
TEST(PageAssembly, ShippedPageHasBothMarkersAndTheContract) {
    std::string page = load_page();
    EXPECT_EQ(page.find(CSS_MARKER), std::string::npos);
    EXPECT_EQ(page.find(JS_MARKER), std::string::npos);
    for (const char* id : {"page-home", "page-history", "page-dictionary", "page-snippets", "page-style", "page-notes",
                           "page-team", "page-settings", "page-welcome"}) {
        EXPECT_NE(page.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
    }
    EXPECT_NE(page.find("Content-Security-Policy"), std::string::npos);
}

// Loading fails with a runtime_error whose message names the file that could not be read, here the
// missing window.js.
TEST(PageAssembly, AMissingOrUnreadableFileNamesItself) {
    TempDir dir;
    write_text(dir / "window.html", "/*__CSS__*//*__JS__*/");
    write_text(dir / "window.css", "");
    try {
        load_page(dir.path());
        FAIL() << "a page without its script loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("window.js"), std::string::npos) << e.what();
    }
    // A folder under the script's name must also fail to load.
    std::filesystem::create_directories(dir / "window.js");  // a folder is no file
    EXPECT_THROW(load_page(dir.path()), std::runtime_error);
    std::filesystem::remove(dir / "window.js");
    write_text(dir / "window.js", "");
    EXPECT_EQ(load_page(dir.path()), "");  // empty files are fine
}

// Only the first argument that starts exactly with "--page=" counts, and its value is everything
// after that first equals sign. "--pages=", "page=" and a bare "--page" do not match, and with no
// match the result is "".
TEST(WindowCommandLine, FirstPageOptionCountsAndKeepsEverythingAfterItsEquals) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(page_argument(Args{"--window"}), "");
    EXPECT_EQ(page_argument(Args{"--window", "--page=settings"}), "settings");
    EXPECT_EQ(page_argument(Args{"--page=notes", "--page=settings"}), "notes");
    EXPECT_EQ(page_argument(Args{"--window", "--page="}), "");
    EXPECT_EQ(page_argument(Args{"--page=a=b"}), "a=b");
    EXPECT_EQ(page_argument(Args{"--pages=x", "page=y", "--page"}), "");
}
