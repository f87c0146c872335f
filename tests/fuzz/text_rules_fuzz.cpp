// Text rules and prompt building on arbitrary bytes, dictionaries and settings: no
// crash, no hang, and every result valid UTF-8 as the rules promise.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "text/prompts.h"
#include "text/rules.h"
#include "util/json.h"
#include "util/utf8.h"

// Reads raw dictation text, the text before the cursor and a model reply from one
// FuzzedDataProvider stream, then up to four dictionary entries, up to three snippets and the
// prompt settings, always in the same order. The raw text goes through the dictionary, then
// snippet expansion, then the press-enter split, and each stage gets the text the previous one
// produced. The same values build the polish and command message lists, and the reply is also read
// as stored records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string raw = in.ConsumeRandomLengthString(2000);
    const std::string before = in.ConsumeRandomLengthString(200);
    const std::string reply = in.ConsumeRandomLengthString(2000);

    // Once the input runs out, the provider returns the range minimum, so short inputs give an
    // empty dictionary.
    std::vector<DictionaryEntry> dictionary(in.ConsumeIntegralInRange<size_t>(0, 4));
    for (auto& e : dictionary) {
        e.phrase = in.ConsumeRandomLengthString(60);
        e.replacement = in.ConsumeRandomLengthString(60);
        // The id is set only about half the time, so entries with and without an id both reach the
        // rules.
        if (in.ConsumeBool()) e.id = in.ConsumeIntegral<int64_t>();
    }
    std::vector<Snippet> snippets(in.ConsumeIntegralInRange<size_t>(0, 3));
    for (auto& s : snippets) {
        s.trigger = in.ConsumeRandomLengthString(60);
        s.text = in.ConsumeRandomLengthString(200);
        if (in.ConsumeBool()) s.id = in.ConsumeIntegral<int64_t>();
    }
    const std::string category = in.ConsumeRandomLengthString(20);
    const std::string style = in.ConsumeRandomLengthString(20);
    const std::string level = in.ConsumeRandomLengthString(20);
    const bool smart = in.ConsumeBool(), translate = in.ConsumeBool(), use_context = in.ConsumeBool();
    const std::string app = in.ConsumeRandomLengthString(40);

    // Snippets expand the dictionary's output, so a replacement that forms a trigger is also
    // exercised.
    const TextAndIds dictated = apply_dictionary(raw, dictionary);
    FUZZ_CHECK(utf8_valid(dictated.text));
    const TextAndIds expanded = expand_snippets(dictated.text, snippets);
    FUZZ_CHECK(utf8_valid(expanded.text));
    const EnterSplit split = split_press_enter(expanded.text);
    FUZZ_CHECK(utf8_valid(split.text));
    FUZZ_CHECK(utf8_valid(spoken_layout(split.text)));
    FUZZ_CHECK(utf8_valid(fit_to_cursor(split.text, before)));
    // The reply is checked apart from the dictation chain.
    const std::string stripped = strip_wrappers(reply);
    FUZZ_CHECK(utf8_valid(stripped));
    (void)accept_polish(raw, stripped);

    const Json ctx = {{"app", app}, {"title", level}, {"before", before}, {"after", reply}};
    std::vector<std::string> triggers;
    for (const auto& s : snippets) triggers.push_back(s.trigger);
    const Json polish = polish_messages(raw, category, style, level, ctx, dictionary_words(dictionary), triggers,
                                        smart, translate, use_context);
    const Json command = command_messages(raw, reply, ctx, dictionary_words(dictionary), use_context);
    // What goes out over HTTP: serialising must never throw on odd text.
    (void)dump_json(polish, -1);
    (void)dump_json(command, -1);

    // The records the store and the team cache hold, as JSON from outside.
    const Json records = parse_json_or_discarded(reply);
    // Any parsed JSON type reaches the record readers, not only arrays.
    if (!records.is_discarded()) {
        (void)dictionary_entries_from_json(records);
        (void)snippets_from_json(records);
    }
    return 0;
}
