// Reads JSON text as RFC 8259 writes it: UTF-8, one value, white space around
// it allowed, any depth and any number. Qt's JSON reader takes more than that
// in some places (control characters and unknown escapes in strings, numbers
// such as .5 or 1., a byte-order mark) and less in others (numbers beyond a
// double's range, nesting deeper than 1,024), so the settings file is read
// here instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

bool is_json_text(std::string_view text);

// When `text` is JSON text whose value is an object, and the last of that
// object's members named `name` holds a string: the string, its escapes
// decoded, in UTF-8. No value in every other case. A lone surrogate escape
// stands as U+FFFD.
std::optional<std::string> top_level_string_member(std::string_view text, std::string_view name);
