// Tells whether a text is one JSON value as RFC 8259 writes it, white space
// around it allowed. Qt's JSON reader takes more than that (control
// characters and unknown escapes in strings, numbers such as .5 or 1., a
// byte-order mark), so the settings file is checked here first.
#pragma once

#include <string_view>

bool is_json_text(std::string_view text);
