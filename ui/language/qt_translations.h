// Qt's own texts in the window's language: the buttons of a message box and
// the context menus of the entry, the result list and the scroll bar.
#pragma once

#include <QObject>
#include <string>

// Gives the application Qt's translations for `language`, for as long as
// `owner` lives. English needs none. Where the translations are missing (a
// build from source without Debian's qt6-translations-l10n), Qt's texts stay
// English and the window goes on.
void use_qt_texts_in(const std::string& language, QObject& owner);
