#include "language/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Debian installs Qt's translations with Qt; on Windows the program carries
// Qt's Chinese texts itself, as a resource.
QString translations_folder() {
#ifdef _WIN32
  return QStringLiteral(":/qt_translations");
#else
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#endif
}

}  // namespace

void use_qt_texts_in(const std::string& language, QObject& owner) {
  if (language != "zh") return;
  auto* translator = new QTranslator(&owner);
  if (translator->load(QStringLiteral("qtbase_zh_CN"), translations_folder()))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}
