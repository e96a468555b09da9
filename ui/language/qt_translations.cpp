#include "language/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

void use_qt_texts_in(const std::string& language, QObject& owner) {
  if (language != "zh") return;
  auto* translator = new QTranslator(&owner);
  // A build that carries Qt's Chinese texts as a resource (Windows', where Qt
  // has no translations beside the program) takes those; Debian's comes with
  // Qt's translations installed beside Qt.
  const QString name = QStringLiteral("qtbase_zh_CN");
  if (translator->load(name, QStringLiteral(":/qt_translations")) ||
      translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}
