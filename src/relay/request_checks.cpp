/*
 * Validates client bodies and the Authorization header. JSON becomes a ChatRequest or ListsRequest
 * that keeps only known keys, or a BadInput whose detail names the first field that failed.
 * Checking stops at the first problem, so one reply reports one problem.
 */
#include "relay/request_checks.h"

#include <algorithm>
#include <cmath>

#include "util/text.h"

namespace relay {
namespace {

const char* const ROLES[] = {"system", "user", "assistant"};

std::optional<Json> json_object(const std::string& body) {
    // A parse failure, or a top level that is not an object (such as an array), ends as nullopt.
    Json j = parse_json_or_discarded(body);
    if (!j.is_object()) return std::nullopt;
    return j;
}

// A list of objects whose `a` and `b` fields are texts; `a` must not be blank.
std::variant<Json, BadInput> pairs(const Json& list, const char* name, const char* a, const char* b) {
    // A missing list arrives here as null and fails too, so a lists request needs both lists.
    if (!list.is_array()) return BadInput{std::string("\"") + name + "\" must be a list"};
    Json out = Json::array();
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& e = list[i];
        std::string at = std::string(name) + "[" + std::to_string(i) + "]";
        if (!e.is_object()) return BadInput{at + " must be an object"};
        auto fa = e.find(a);
        auto fb = e.find(b);
        // `a` is checked after trimming, so "  " is refused; `b` may be empty.
        if (fa == e.end() || !fa->is_string() || trim(fa->get<std::string>()).empty())
            return BadInput{at + "." + a + " must be a non-empty text"};
        if (fb == e.end() || !fb->is_string()) return BadInput{at + "." + b + " must be a text"};
        // Each entry is rebuilt from the two fields only, which drops any extra keys.
        out.push_back(Json{{a, *fa}, {b, *fb}});
    }
    return out;
}

}  // namespace

std::variant<ChatRequest, BadInput> check_chat_request(const std::string& body, int limit_tokens) {
    auto j = json_object(body);
    if (!j) return BadInput{"the body must be a JSON object"};
    ChatRequest r;
    // null counts as absent and keeps the default purpose.
    if (auto it = j->find("purpose"); it != j->end() && !it->is_null()) {
        if (!it->is_string() || it->get<std::string>().empty()) return BadInput{"\"purpose\" must be a non-empty text"};
        r.purpose = it->get<std::string>();
    }
    auto messages = j->find("messages");
    if (messages == j->end() || !messages->is_array() || messages->empty())
        return BadInput{"\"messages\" must be a non-empty list"};
    r.messages = Json::array();
    for (size_t i = 0; i < messages->size(); ++i) {
        const Json& m = (*messages)[i];
        std::string at = "messages[" + std::to_string(i) + "]";
        if (!m.is_object()) return BadInput{at + " must be an object"};
        auto role = m.find("role");
        auto content = m.find("content");
        // The role must equal one of ROLES exactly, case included, so "User" is refused.
        if (role == m.end() || !role->is_string() ||
            std::none_of(std::begin(ROLES), std::end(ROLES), [&](const char* x) { return *role == x; }))
            return BadInput{at + ".role must be \"system\", \"user\" or \"assistant\""};
        if (content == m.end() || !content->is_string()) return BadInput{at + ".content must be a text"};
        r.messages.push_back(Json{{"role", *role}, {"content", *content}});
    }
    if (auto it = j->find("max_tokens"); it != j->end() && !it->is_null()) {
        // Zero, negative and non-integer values such as 2.5 are refused. Values above limit_tokens
        // are cut down: 5000 with a limit of 2000 gives 2000.
        if (!it->is_number_integer() || it->get<int64_t>() < 1)
            return BadInput{"\"max_tokens\" must be a whole number of at least 1"};
        r.max_tokens = static_cast<int>(std::min<int64_t>(it->get<int64_t>(), limit_tokens));
    }
    // Applies the limit to the default as well: with no max_tokens and a limit of 800, 1200
    // becomes 800.
    r.max_tokens = std::min(r.max_tokens, limit_tokens);
    if (auto it = j->find("temperature"); it != j->end() && !it->is_null()) {
        // The bounds are inclusive, so 0 and 2 are both accepted.
        if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0 || it->get<double>() > 2)
            return BadInput{"\"temperature\" must be a number from 0 to 2"};
        r.temperature = it->get<double>();
    }
    if (auto it = j->find("model"); it != j->end() && !it->is_null()) {
        if (!it->is_string()) return BadInput{"\"model\" must be a text"};
        // An empty model text counts as no model and leaves the choice to the configuration.
        if (!it->get<std::string>().empty()) r.model = it->get<std::string>();
    }
    return r;
}

std::variant<ListsRequest, BadInput> check_lists_request(const std::string& body) {
    auto j = json_object(body);
    if (!j) return BadInput{"the body must be a JSON object"};
    ListsRequest r;
    // The dictionary is checked before the snippets, so its problems are reported first, and
    // nothing is returned unless both pass.
    auto d = pairs(j->contains("dictionary") ? (*j)["dictionary"] : Json(), "dictionary", "phrase", "replacement");
    if (auto* bad = std::get_if<BadInput>(&d)) return *bad;
    auto s = pairs(j->contains("snippets") ? (*j)["snippets"] : Json(), "snippets", "trigger", "text");
    if (auto* bad = std::get_if<BadInput>(&s)) return *bad;
    r.dictionary = std::get<Json>(d);
    r.snippets = std::get<Json>(s);
    return r;
}

std::optional<std::string> bearer_code(const std::string& header) {
    const std::string prefix = "Bearer ";
    // The scheme word is matched case-insensitively and must be followed by something, so "Bearer
    // " alone is refused.
    if (header.size() <= prefix.size() || lower_ascii(header.substr(0, prefix.size())) != "bearer ")
        return std::nullopt;
    // Surrounding whitespace is trimmed. What remains must be 1 to 256 printable ASCII characters
    // with no spaces.
    std::string code = trim(header.substr(prefix.size()));
    if (code.empty() || code.size() > 256) return std::nullopt;
    for (unsigned char ch : code)
        if (ch <= 0x20 || ch >= 0x7f) return std::nullopt;
    return code;
}

}  // namespace relay
