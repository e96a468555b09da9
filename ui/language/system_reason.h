// The system's own words for a failure, read in full whatever the encoding
// of the system's narrow texts: POSIX and Windows each have a file of their
// own behind it.
#pragma once

#include <QString>
#include <string>
#include <system_error>

// The system's text for `code`, in the window's `language` ("zh", "en")
// where the system has that, else in the user's display language.
QString system_reason(const std::error_code& code, const std::string& language);
