#pragma once
// The window's page: window.html with the style sheet and the script of the asset
// folder "ui" put in place of their markers, so the page carries everything inline
// and works the same wherever the program is installed. Any thread.
#include <filesystem>
#include <string>

inline constexpr const char* CSS_MARKER = "/*__CSS__*/";
inline constexpr const char* JS_MARKER = "/*__JS__*/";

// Every occurrence of CSS_MARKER in `html` replaced by `css`, then every
// occurrence of JS_MARKER in the result by `js`.
std::string assemble_page(const std::string& html, const std::string& css, const std::string& js);

// The folder of the page files: the asset folder's "ui".
std::filesystem::path page_folder();

// Reads window.html, window.css and window.js from `folder` and assembles them.
// Throws std::runtime_error naming the file that is missing or unreadable.
std::string load_page(const std::filesystem::path& folder = page_folder());
