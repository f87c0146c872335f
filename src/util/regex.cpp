#define PCRE2_CODE_UNIT_WIDTH 8
#include "util/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "util/utf8.h"

namespace {

// PCRE2 counts its match limit (backtracking steps) per start position, so a
// pattern that backtracks a lot from every position costs the product of the two.
// Sharing one budget out over the positions bounds the backtracking of a whole
// search, whatever the input; an ordinary attempt needs a handful of steps.
// (Plain forward scanning is not counted: patterns must not rescan from every
// position themselves.)
constexpr uint64_t SEARCH_BUDGET = 20'000'000;
constexpr uint32_t MAX_ATTEMPT_STEPS = 2'000'000;
constexpr uint32_t MIN_ATTEMPT_STEPS = 100;
constexpr uint32_t DEPTH_LIMIT = 200'000;
constexpr uint32_t HEAP_LIMIT_KIB = 64 * 1024;

uint32_t attempt_steps(size_t positions) {
    const uint64_t share = SEARCH_BUDGET / std::max<uint64_t>(positions, 1);
    return static_cast<uint32_t>(std::clamp<uint64_t>(share, MIN_ATTEMPT_STEPS, MAX_ATTEMPT_STEPS));
}

std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buf);
}

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

pcre2_code* compile(std::string_view pattern, uint32_t options) {
    int err = 0;
    PCRE2_SIZE err_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                                     &err_offset, nullptr);
    if (!code)
        throw RegexError("bad regular expression at offset " + std::to_string(err_offset) + ": " + pcre2_message(err));
    return code;
}

}  // namespace

// The compiled pattern is only read while matching, so one Regex may be used from
// several threads at once; match data and limits are per call.
struct Regex::Impl {
    std::string pattern;
    uint32_t options = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code;
    // PCRE2's mode for malformed subjects makes every match call far slower, so it
    // is compiled separately, on the first malformed subject only.
    mutable std::once_flag tolerant_once;
    mutable std::unique_ptr<pcre2_code, CodeDeleter> tolerant;

    const pcre2_code* code_for(bool valid_subject) const {
        if (valid_subject) return code.get();
        std::call_once(tolerant_once, [&] { tolerant.reset(compile(pattern, options | PCRE2_MATCH_INVALID_UTF)); });
        return tolerant.get();
    }

    // Runs one match; false for no match. Throws on limits and other failures.
    static bool match(const pcre2_code* code, pcre2_match_data* md, pcre2_match_context* context,
                      std::string_view subject, size_t from, uint32_t options) {
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, options,
                                   md, context);
        if (rc >= 0) return true;
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_NOMEMORY)
            throw RegexLimitError("regular expression gave up (" + pcre2_message(rc) + ")");
        throw RegexError("regular expression failed: " + pcre2_message(rc));
    }

    RegexMatch read(pcre2_match_data* md) const {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        const uint32_t pairs = pcre2_get_ovector_count(md);
        RegexMatch m;
        m.start = ov[0];
        m.end = ov[1];
        for (uint32_t i = 1; i < pairs; ++i) {
            if (ov[2 * i] == PCRE2_UNSET)
                m.groups.emplace_back(std::nullopt);
            else
                m.groups.emplace_back(std::make_pair(ov[2 * i], ov[2 * i + 1]));
        }
        return m;
    }

    // Calls fn(match) for every non-overlapping match from `from` on, the way Perl's
    // global matching does: after an empty match the next one may not be empty at
    // the same place, so the scan always moves on.
    template <typename Fn>
    void each(std::string_view subject, size_t from, Fn&& fn) const {
        // Checked once here, so that each of the many match calls can skip the check.
        const bool valid = utf8_valid(subject);
        const pcre2_code* re = code_for(valid);
        const uint32_t check = valid ? PCRE2_NO_UTF_CHECK : 0;
        std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(pcre2_match_data_create_from_pattern(re, nullptr));
        std::unique_ptr<pcre2_match_context, MatchContextDeleter> context(pcre2_match_context_create(nullptr));
        if (!md || !context) throw RegexLimitError("regular expression: out of memory");
        pcre2_set_match_limit(context.get(), attempt_steps(subject.size() - std::min(from, subject.size()) + 1));
        pcre2_set_depth_limit(context.get(), DEPTH_LIMIT);
        pcre2_set_heap_limit(context.get(), HEAP_LIMIT_KIB);
        size_t pos = from;
        uint32_t options = 0;
        while (pos <= subject.size()) {
            if (!match(re, md.get(), context.get(), subject, pos, options | check)) {
                if (options == 0 || pos >= subject.size()) return;
                utf8_next(subject, pos);
                options = 0;
                continue;
            }
            RegexMatch m = read(md.get());
            const bool empty = m.start == m.end;
            // \K in a look-ahead could end a match before it starts; never step back.
            pos = std::max(m.end, pos);
            if (!fn(std::move(m))) return;
            options = empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        }
    }
};

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    impl_->pattern = pattern;
    impl_->options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
    if (flags & CASELESS) impl_->options |= PCRE2_CASELESS;
    impl_->code.reset(compile(pattern, impl_->options));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

const std::string& Regex::pattern() const { return impl_->pattern; }

Regex Regex::never() { return Regex("(?!)"); }

std::optional<RegexMatch> Regex::search(std::string_view subject, size_t from) const {
    std::optional<RegexMatch> found;
    if (from > subject.size()) return found;
    impl_->each(subject, from, [&](RegexMatch m) {
        found = std::move(m);
        return false;
    });
    return found;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> out;
    impl_->each(subject, 0, [&](RegexMatch m) {
        out.push_back(std::move(m));
        return true;
    });
    return out;
}

std::vector<std::string> Regex::find_all_text(std::string_view subject) const {
    std::vector<std::string> out;
    impl_->each(subject, 0, [&](RegexMatch m) {
        out.emplace_back(subject.substr(m.start, m.end - m.start));
        return true;
    });
    return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement, size_t* count) const {
    std::string out;
    size_t copied = 0, n = 0;
    impl_->each(subject, 0, [&](RegexMatch m) {
        out.append(subject.substr(copied, m.start - copied));
        out.append(replacement);
        copied = m.end;
        ++n;
        return true;
    });
    out.append(subject.substr(copied));
    if (count) *count = n;
    return out;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
    std::vector<std::string> out;
    size_t copied = 0;
    impl_->each(subject, 0, [&](RegexMatch m) {
        out.emplace_back(subject.substr(copied, m.start - copied));
        copied = m.end;
        return true;
    });
    out.emplace_back(subject.substr(copied));
    return out;
}

std::string regex_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x{%02x}", c);
            out += buf;
        } else {
            out += '\\';
            out += ch;
        }
    }
    return out;
}
