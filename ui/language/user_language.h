// The user's display language as the system keeps it apart from the locale
// variables: Windows and POSIX each have a file of their own behind it.
#pragma once

#include <string>

// Windows: the user's display language ("zh-CN"), which Windows keeps apart
// from the regional format that dates and numbers follow. Empty on systems
// where the locale variables say it all.
std::string system_user_language();
