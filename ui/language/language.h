// The display language of a run: the texts of the window in Chinese and
// English, the choice of language from the locale settings, and the content
// of the settings file that remembers the user's choice.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "language/user_language.h"

// For each language code ("zh", "en"), the window's texts by text key.
using TextTable = std::map<std::string, std::map<std::string, QString>>;

TextTable make_text_table();

// `text` with its placeholder "{ip}" replaced once by `ip`; the inserted
// address is not searched again.
QString with_ip(const QString& text, const QString& ip);
// The same for the placeholder "{reason}", which stands for why something
// failed.
QString with_reason(const QString& text, const QString& reason);
// The same for the placeholder "{path}", which stands for a file's full path.
QString with_path(const QString& text, const QString& path);
// The same for the placeholder "{count}", which stands for a number.
QString with_count(const QString& text, int count);
// The same for the placeholder "{probed}", which stands for how many hosts a
// sweep probed.
QString with_probed(const QString& text, int probed);

// Gives the value of an environment variable, empty when it is unset.
using EnvironmentLookup = std::function<std::string(const char* name)>;
// True when the system has the named locale.
using LocaleCheck = std::function<bool(const std::string& name)>;

// Gives the name of the user's own display language ("zh-CN"), empty where
// the system has none beside the locale variables.
using UserLanguage = std::function<std::string()>;

// The language the locale settings choose, "zh" or "en": the language of the
// locale in effect for character handling, else that of the default locale
// the locale variables name. Where none of them is set, as on Windows, the
// user's display language decides.
std::string locale_language(const EnvironmentLookup& environment, const LocaleCheck& locale_exists,
                            const UserLanguage& user_language = system_user_language);

std::string environment_variable(const char* name);
bool system_has_locale(const std::string& name);

// The stored language code of a settings file's content, if the content is
// one JSON object whose member "language" is exactly "zh" or "en" (the last
// of them, where the name occurs more than once).
std::optional<std::string> stored_language(std::string_view content);

// The settings file as the program writes it, e.g. {"language": "zh"}.
QByteArray settings_content(const std::string& language);

// The text key of a reason that a sweep could not probe every host which the
// program itself can name (ping not found, not a program, no resources), if
// `code` is one.
std::optional<std::string> failure_reason_key(const std::error_code& code);
