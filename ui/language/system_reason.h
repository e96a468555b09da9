// The system's own words for a failure, read in full whatever the encoding
// of the system's narrow texts, and the generic error a system code stands
// for: POSIX and Windows each have a file of their own behind it.
#pragma once

#include <QString>
#include <string>
#include <system_error>

// The system's text for `code`, in the window's `language` ("zh", "en")
// where the system has that, else in the user's display language.
QString system_reason(const std::error_code& code, const std::string& language);

// The generic error that `code` stands for, which the window may have words
// of its own for. Windows' system codes are read here, and those the window
// leaves to the system give no error at all: access denied among them, since
// a refused job object says so too.
std::error_condition generic_condition(const std::error_code& code);
