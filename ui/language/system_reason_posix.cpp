#include "system_reason.h"

// strerror speaks the language of the locale's messages, in its encoding;
// the window's language cannot choose another.
QString system_reason(const std::error_code& code, const std::string&) {
  return QString::fromLocal8Bit(code.message());
}

std::error_condition generic_condition(const std::error_code& code) {
  return code.default_error_condition();
}
