/*
 * True only when config.json can be read but is not valid JSON or is not a JSON object.
 */
#include "data/config_check.h"

#include "data/paths.h"
#include "util/fs_atomic.h"
#include "util/json.h"

bool config_damaged() {
    auto text = read_file(data_dir() / "config.json");
    if (!text) return false;
    const Json saved = parse_json_or_discarded(*text);
    return saved.is_discarded() || !saved.is_object();
}
