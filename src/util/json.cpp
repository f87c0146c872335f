#include "util/json.h"

std::string dump_json(const Json& value, int indent) {
    // ensure_ascii turns every non-ASCII code point into \uXXXX (surrogate pairs above
    // the BMP); invalid UTF-8 is replaced rather than throwing mid-save.
    return value.dump(indent, ' ', true, Json::error_handler_t::replace);
}

Json parse_json_or_discarded(const std::string& text) {
    return Json::parse(text, nullptr, false);
}
