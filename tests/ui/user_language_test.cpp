// The user's display language (Windows') decides only where no locale
// variable is set; a set variable, even C, keeps deciding.
#include <QTest>

#include "language/language.h"
#include "ui_fixture.h"

class UserLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void decides_only_without_locale_variables_data();
  void decides_only_without_locale_variables();
  void system_language_is_a_name();
};

void UserLanguageTest::decides_only_without_locale_variables_data() {
  QTest::addColumn<QStringList>("variables");  // LC_ALL, LC_CTYPE, LANG, LANGUAGE
  QTest::addColumn<QString>("user_language");
  QTest::addColumn<QString>("language");
  const auto row = [](const char* name, QStringList variables, const char* user,
                      const char* language) {
    QTest::newRow(name) << variables << QString(user) << QString(language);
  };
  row("Chinese Windows", {"", "", "", ""}, "zh-CN", "zh");
  row("Traditional Chinese Windows", {"", "", "", ""}, "zh-TW", "zh");
  row("English Windows", {"", "", "", ""}, "en-US", "en");
  row("German Windows", {"", "", "", ""}, "de-DE", "en");
  row("no display language", {"", "", "", ""}, "", "en");
  row("LANG wins", {"", "", "en_US.UTF-8", ""}, "zh-CN", "en");
  row("LANG C wins", {"", "", "C", ""}, "zh-CN", "en");
  row("LC_ALL wins", {"zh_CN.UTF-8", "", "", ""}, "en-US", "zh");
  row("LC_CTYPE wins", {"", "en_US.UTF-8", "", ""}, "zh-CN", "en");
  row("LANGUAGE wins", {"", "", "", "zh_CN:en_US"}, "en-US", "zh");
}

void UserLanguageTest::decides_only_without_locale_variables() {
  QFETCH(QStringList, variables);
  QFETCH(QString, user_language);
  QFETCH(QString, language);
  const std::string chosen = locale_language(
      locale_environment(variables), [](const std::string&) { return true; },
      [&] { return user_language.toStdString(); });
  QCOMPARE(QString::fromStdString(chosen), language);
}

void UserLanguageTest::system_language_is_a_name() {
#ifdef _WIN32
  // A name such as "en-US", never an LCID in digits.
  const QString name = QString::fromStdString(system_user_language());
  QVERIFY2(name.size() >= 2 && name[0].isLetter(), qPrintable(name));
#else
  QCOMPARE(QString::fromStdString(system_user_language()), QString());
#endif
}

QTEST_MAIN(UserLanguageTest)
#include "user_language_test.moc"
