#pragma once
// The kind of place a dictation goes to, which picks the writing style.
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

using CategoryApps = std::vector<std::pair<std::string, std::vector<std::string>>>;

// "email", "work", "personal", "code" or "other" for a focus-context record (keys
// looked up with defaults). `apps` maps categories to application names or
// identifiers, as category_apps() gives them.
std::string classify(const Json& ctx, const CategoryApps& apps);

// The lower-cased host of a page address ("" when it has none), and the category
// of a web service recognised by that host ("" when none is).
std::string url_host(const std::string& url);
std::string host_category(const std::string& host);
