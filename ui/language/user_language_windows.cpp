#include <windows.h>

#include <QString>

#include "language/user_language.h"

std::string system_user_language() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  const LCID user_interface = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
  if (LCIDToLocaleName(user_interface, name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return {};
  return QString::fromWCharArray(name).toStdString();
}
