#include "language/user_language.h"

// The locale variables are all a POSIX system has.
std::string system_user_language() { return {}; }
