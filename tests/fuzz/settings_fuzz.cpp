// Feeds the settings reader any bytes. Beside the sanitizers' own checks it
// holds the reader to two rules: a language comes only from valid JSON text,
// and wherever Qt's JSON reader also takes the text, both find the same
// language.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "language/json_grammar.h"
#include "language/language.h"

namespace {

void fail(const char* why) {
  std::fprintf(stderr, "settings_fuzz: %s\n", why);
  std::abort();
}

// The language as Qt's reader finds it, when Qt takes the text at all.
std::optional<std::optional<std::string>> language_by_qt(std::string_view content) {
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(QByteArray(content.data(), qsizetype(content.size())), &error);
  if (error.error != QJsonParseError::NoError) return std::nullopt;
  const QString language = document.object().value(QStringLiteral("language")).toString();
  if (document.isObject() && (language == u"zh" || language == u"en")) {
    return std::optional<std::string>(language.toStdString());
  }
  return std::optional<std::string>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> language = stored_language(content);
  const bool valid = is_json_text(content);
  if (language && !valid) fail("a language read from text that is not JSON");
  if (valid) {
    const std::optional<std::optional<std::string>> by_qt = language_by_qt(content);
    if (by_qt && *by_qt != language) fail("Qt's reader finds another language");
  }
  return 0;
}
