/*
 * Builds the self-test as one JavaScript string with the page list and the per-page wait baked in.
 * The script steps through the pages with go(name) and waits. It then reads the text length of
 * each page-<name> element and posts the results as a selftest_report bridge call. Errors are
 * collected in window.__errs, which is reused when the page has already made it an array.
 */
#include "window/ui_selftest.h"

#include <cstdlib>

#include "util/json.h"

const std::vector<std::string>& selftest_pages() {
    // This is the visiting order. A name with no page-<name> element is reported as an error.
    static const std::vector<std::string> pages = {"home",  "history", "dictionary", "snippets",
                                                   "style", "notes",   "team",       "settings"};
    return pages;
}

bool ui_selftest_requested() {
    const char* v = std::getenv("QUILLORA_UI_SELFTEST");
    return v && std::string(v) == "1";
}

// dump_json with -1 puts the list on one line, ["home","history",...], so it can sit inside the
// script. With 8 pages at 900 ms each, the report comes no sooner than 7.2 s after the script
// starts.
std::string ui_selftest_script() {
    Json names = Json::array();
    for (const auto& p : selftest_pages()) names.push_back(p);
    // A page that throws or lacks its element goes into the errors; the run goes on.
    return "(function () {\n"
           "  var names = " + dump_json(names, -1) + ";\n"
           "  var wait = " + std::to_string(SELFTEST_PAGE_WAIT_MS) + ";\n"
           "  if (!Array.isArray(window.__errs)) window.__errs = [];\n"
           "  var errs = window.__errs, seen = {}, i = 0;\n"
           "  function text(e) { return String((e && e.message) || e); }\n"
           "  function report() {\n"
           "    var body = JSON.stringify({ errors: errs, seen: seen });\n"
           "    window.webkit.messageHandlers.api.postMessage({ id: 'ui-selftest', method: 'selftest_report', args: [body] });\n"
           "  }\n"
           "  function next() {\n"
           "    if (i >= names.length) { report(); return; }\n"
           "    var name = names[i++];\n"
           "    try { window.go(name); } catch (e) { errs.push(name + ': ' + text(e)); setTimeout(next, 0); return; }\n"
           "    setTimeout(function () {\n"
           "      try {\n"
           "        var el = document.getElementById('page-' + name);\n"
           "        if (!el) throw new Error('no element page-' + name);\n"
           "        seen[name] = el.innerText.length;\n"
           "      } catch (e) { errs.push(name + ': ' + text(e)); }\n"
           "      next();\n"
           "    }, wait);\n"
           "  }\n"
           "  next();\n"
           "})();\n";
}
