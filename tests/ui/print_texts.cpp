// Prints the window's texts as one JSON object, by language code and then by
// text key, so that the end-to-end tests and the benchmarks read the texts
// from the program instead of keeping copies of them.
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

#include "language/language.h"

int main() {
  QJsonObject languages;
  for (const auto& [language, texts] : make_text_table()) {
    QJsonObject by_key;
    for (const auto& [key, text] : texts) by_key.insert(QString::fromStdString(key), text);
    languages.insert(QString::fromStdString(language), by_key);
  }
  const QByteArray json = QJsonDocument(languages).toJson(QJsonDocument::Compact);
  return std::fwrite(json.constData(), 1, json.size(), stdout) == std::size_t(json.size()) ? 0 : 1;
}
