/*
 * Converts loosely typed JSON from the page into the booleans, integers, text and objects that Api
 * methods take. Numbers arrive as signed, unsigned or floating JSON values and reach int64_t
 * through number_of, with floats truncated toward zero. Numbers given as text go through
 * decimal_text, which accepts only a sign and digits. Conversions that must not guess throw
 * BridgeError; the others fall back to a default.
 */
#include "window/page_values.h"

#include <charconv>
#include <cmath>

#include "util/text.h"

namespace {

std::optional<int64_t> truncated(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(d);
}

std::optional<int64_t> number_of(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (v.is_number_float()) return truncated(v.get<double>());
    return std::nullopt;
}

std::optional<int64_t> decimal_text(const std::string& s) {
    std::string t = trim(s);
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    // Only one leading plus is dropped, so "+7" gives 7 and "++7" is rejected.
    if (t.empty() || t[0] == '+') return std::nullopt;
    size_t digits_from = t[0] == '-' ? 1 : 0;
    if (digits_from == t.size()) return std::nullopt;
    for (size_t i = digits_from; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
    int64_t out = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out);
    // from_chars reports digits too large for int64_t, such as "99999999999999999999", which then
    // give no value.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return out;
}

}  // namespace

bool truth_value(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    // Any nonzero number, 0.5 included, counts as true.
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

std::optional<int64_t> whole_number(const Json& v) {
    if (v.is_number()) return number_of(v);
    if (v.is_string()) return decimal_text(v.get_ref<const std::string&>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    return std::nullopt;
}

std::string text_form(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> object_value(const Json& v) {
    if (v.is_object()) return v;
    if (!v.is_array()) return std::nullopt;
    Json out = Json::object();
    for (const Json& pair : v) {
        if (!pair.is_array() || pair.size() != 2) return std::nullopt;
        const Json& key = pair[0];
        // Keys that are not containers become text, so [[1, "a"]] gives {"1": "a"}; a later pair
        // with the same key overwrites an earlier one.
        if (key.is_array() || key.is_object()) return std::nullopt;
        out[text_form(key)] = pair[1];
    }
    return out;
}

int64_t id_value(const Json& v) {
    std::optional<int64_t> id;
    if (v.is_number()) id = number_of(v);
    else if (v.is_string()) id = decimal_text(v.get_ref<const std::string&>());
    // Only the first 40 bytes of the offending value's text go into the message.
    if (!id) throw BridgeError("not an id: " + text_form(v).substr(0, 40));
    return *id;
}

bool means_new(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    // Arrays and objects never mean new, so callers send them on to id_value.
    return false;
}

std::string text_arg(const Json& v, const char* what) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return "";
    throw BridgeError(std::string(what) + " must be text");
}
