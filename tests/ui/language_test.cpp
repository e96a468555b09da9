// The display language: texts, the locale choice, the settings file.
#include "language/language.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QTest>
#include <QWidget>
#include <map>
#include <optional>
#include <set>

#include "ui_fixture.h"
#include "window/app.h"

namespace {

// Sets the four locale variables of this process; an empty value unsets one.
void set_locale_variables(const QStringList& values) {
  // Expects at least four values, in the order of locale_variables. Callers pass lists such as
  // {"", "", lang, ""}, which set the third name and unset the other three, so nothing of the
  // surrounding shell's locale is left to sway a test.
  for (int i = 0; i < 4; ++i) {
    if (values[i].isEmpty()) {
      // Unset rather than set to an empty string: on Unix qputenv with an empty value would leave
      // the variable defined.
      qunsetenv(locale_variables[i]);
    } else {
      qputenv(locale_variables[i], values[i].toUtf8());
    }
  }
}

// The window's texts, key by key, as the program must have them. Written with
// escapes, so that a look-alike character in the program shows.
struct ExpectedText {
  // Also the name of the test row, so a failure report says which text is wrong.
  const char* key;
  QString zh;
  QString en;
};
// Two tests read this table, in opposite directions: texts_are_exact looks up each row in the
// program's table, and table_holds_only_the_expected_texts looks for keys that have no row here. A
// text added to the program therefore needs a row here, and one removed from it must go here too.
// Placeholders such as {ip} are compared as written, before anything is put in their place.
const ExpectedText expected_texts[] = {
    {"title", "Brimholt", "Brimholt"},
    {"status_ready", QStringLiteral("\u51c6\u5907\u626b\u63cf..."), "Ready to scan..."},
    {"network_label", QStringLiteral("\u7f51\u6bb5:"), "Network:"},
    {"start_button", QStringLiteral("\u5f00\u59cb\u626b\u63cf"), "Start Scan"},
    {"stop_button", QStringLiteral("\u505c\u6b62\u626b\u63cf"), "Stop Scan"},
    {"result_frame", QStringLiteral("\u626b\u63cf\u7ed3\u679c"), "Scan Results"},
    {"error_empty", QStringLiteral("\u8bf7\u8f93\u5165\u7f51\u6bb5\uff01"),
     "Please enter network segment!"},
    {"error_segment", QStringLiteral("\u8bf7\u8f93\u5165\u7f51\u6bb5\uff0c\u4f8b\u5982 192.168.1"),
     "Please enter a network segment such as 192.168.1"},
    {"scanning", QStringLiteral("\u6b63\u5728\u626b\u63cf: {ip}"), "Scanning: {ip}"},
    {"scan_complete", QStringLiteral("\u626b\u63cf\u5b8c\u6210"), "Scan complete"},
    {"scan_complete_found",
     QStringLiteral("\u626b\u63cf\u5b8c\u6210\uff0c\u6d3b\u52a8\u4e3b\u673a: {count}"),
     "Scan complete, active hosts: {count}"},
    {"scan_stopped_found",
     QStringLiteral("\u626b\u63cf\u5df2\u505c\u6b62\uff1a\u5df2\u63a2\u6d4b {probed}/254 "
                    "\u4e2a\u4e3b\u673a\uff0c\u6d3b\u52a8\u4e3b\u673a: {count}"),
     "Scan stopped: {probed} of 254 hosts probed, active hosts: {count}"},
    {"scan_failed", QStringLiteral("\u626b\u63cf\u5931\u8d25"), "Scan failed"},
    {"found_ip", QStringLiteral("\u53d1\u73b0\u6d3b\u52a8IP: {ip}"), "Active IP found: {ip}"},
    {"error_probe", QStringLiteral("\u672a\u80fd\u63a2\u6d4b\u6240\u6709\u4e3b\u673a: {reason}"),
     "Could not probe every host: {reason}"},
    {"error_switch", QStringLiteral("\u672a\u80fd\u5207\u6362\u8bed\u8a00: {reason}"),
     "Could not switch the language: {reason}"},
    {"reason_ping_missing", QStringLiteral("\u627e\u4e0d\u5230 ping \u547d\u4ee4"),
     "ping was not found"},
    {"reason_ping_not_program",
     QStringLiteral("ping \u4e0d\u662f\u53ef\u8fd0\u884c\u7684\u7a0b\u5e8f"),
     "ping is not a program that can run"},
    {"reason_no_resources", QStringLiteral("\u7cfb\u7edf\u8d44\u6e90\u4e0d\u8db3"),
     "the system is out of resources"},
    {"reason_settings_unwritable",
     QStringLiteral("\u65e0\u6cd5\u5199\u5165\u8bbe\u7f6e\u6587\u4ef6 {path}"),
     "cannot write the settings file {path}"},
};

}  // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one of the same name ending in
// _data. It calls init before and cleanup after every data row, so a row that changes the locale
// variables does so between the two.
class LanguageTest final : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void texts_are_exact_data();
  void texts_are_exact();
  void table_holds_only_the_expected_texts();
  void placeholder_is_replaced_once_data();
  void placeholder_is_replaced_once();
  void locale_chooses_language_data();
  void locale_chooses_language();
  void system_locales_are_checked();
  void settings_content_is_read_data();
  void settings_content_is_read();
  void settings_file_decides_before_locale_data();
  void settings_file_decides_before_locale();
  void settings_file_is_read_only_when_small_and_regular_data();
  void settings_file_is_read_only_when_small_and_regular();
  void save_writes_exactly_eighteen_bytes_data();
  void save_writes_exactly_eighteen_bytes();
  void failed_save_is_an_error();

 private:
  // Optional because the test object lives through the whole run, while the saved state must be
  // built and destroyed around each row.
  std::optional<SavedLocaleVariables> locale;
};

void LanguageTest::init() { locale.emplace(); }

void LanguageTest::cleanup() { locale.reset(); }

void LanguageTest::texts_are_exact_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("zh");
  QTest::addColumn<QString>("en");
  // A const char* streamed into a row is stored as a QString, which is why the key fits its
  // QString column.
  for (const ExpectedText& text : expected_texts)
    QTest::newRow(text.key) << text.key << text.zh << text.en;
}

// The presence of the key is checked in both languages first, because a failed QVERIFY2 returns
// with a readable message, whereas at() on a missing key would throw.
void LanguageTest::texts_are_exact() {
  QFETCH(QString, key);
  QFETCH(QString, zh);
  QFETCH(QString, en);
  const TextTable texts = make_text_table();
  for (const char* language : {"zh", "en"}) {
    QVERIFY2(texts.at(language).contains(key.toStdString()),
             qPrintable(QStringLiteral("no %1 text for %2").arg(language, key)));
  }
  QCOMPARE(texts.at("zh").at(key.toStdString()), zh);
  QCOMPARE(texts.at("en").at(key.toStdString()), en);
}

// Finds what texts_are_exact cannot: a third language, or a key in either table that has no row in
// expected_texts. Without it a text could be added and its wording never be checked.
void LanguageTest::table_holds_only_the_expected_texts() {
  const TextTable texts = make_text_table();
  std::set<std::string> languages;
  for (const auto& [language, table] : texts) languages.insert(language);
  // The inner parentheses keep the comma between the braces from splitting the macro's argument.
  QCOMPARE(languages, (std::set<std::string>{"en", "zh"}));
  std::set<std::string> expected;
  for (const ExpectedText& text : expected_texts) expected.insert(text.key);
  for (const auto& [language, table] : texts) {
    for (const auto& [key, text] : table) {
      QVERIFY2(expected.contains(key),
               qPrintable(QStringLiteral("the %1 text %2 is not expected")
                              .arg(QString::fromStdString(language), QString::fromStdString(key))));
    }
  }
}

void LanguageTest::placeholder_is_replaced_once_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("ip");
  QTest::addColumn<QString>("shown");
  QTest::newRow("address") << "Scanning: {ip}"
                           << "10.0.0.7"
                           << "Scanning: 10.0.0.7";
  // The inserted value must not be searched again. A second pass over the result would turn
  // {ip}.{ip} into four placeholders in a row.
  QTest::newRow("address holding the placeholder") << "Active IP found: {ip}"
                                                   << "{ip}.{ip}"
                                                   << "Active IP found: {ip}.{ip}";
  // Stray braces in the value are plain characters, not something for a formatter to interpret or
  // refuse.
  QTest::newRow("address holding braces") << "Scanning: {ip}"
                                          << "{a}.}{"
                                          << "Scanning: {a}.}{";
  // With nowhere to put the value, the text comes back unchanged and the value is dropped.
  QTest::newRow("text without placeholder") << "Scan complete"
                                            << "10.0.0.7"
                                            << "Scan complete";
}

// Each row is used twice. For the second check a copy of the text gets {reason} in place of {ip},
// while the value stays as it is, so "{ip}.{ip}" must come through with_reason untouched as well.
void LanguageTest::placeholder_is_replaced_once() {
  QFETCH(QString, text);
  QFETCH(QString, ip);
  QFETCH(QString, shown);
  QCOMPARE(with_ip(text, ip), shown);
  // The reason of a failure goes into its placeholder the same way.
  QCOMPARE(with_reason(QString(text).replace("{ip}", "{reason}"), ip), shown);
}

void LanguageTest::locale_chooses_language_data() {
  QTest::addColumn<QStringList>("variables");  // LC_ALL, LC_CTYPE, LANG, LANGUAGE
  QTest::addColumn<QStringList>("system_locales");
  QTest::addColumn<QString>("language");
  // One list for all rows. It holds zh_CN and en_US but not zh_TW, zh_HK, zh_SG or fr_FR, which
  // lets the rows tell a locale that is merely named from one that is installed.
  const QStringList installed = {"C", "C.UTF-8", "POSIX", "en_US.UTF-8", "zh_CN.UTF-8"};
  const auto row = [&](const char* name, QStringList variables, const char* language) {
    QTest::newRow(name) << variables << installed << QString(language);
  };
  row("nothing set", {"", "", "", ""}, "en");
  row("zh_CN installed", {"", "", "zh_CN.UTF-8", ""}, "zh");
  // The language is taken from the name even though the system lacks the locale: zh_TW.UTF-8 still
  // gives zh.
  row("zh_TW missing", {"", "", "zh_TW.UTF-8", ""}, "zh");
  row("zh_HK missing", {"", "", "zh_HK.UTF-8", ""}, "zh");
  row("en_US", {"", "", "en_US.UTF-8", ""}, "en");
  row("fr_FR missing", {"", "", "fr_FR.UTF-8", ""}, "en");
  // Of "zh_CN:en_US" the part before the first colon decides. The next two rows show that the
  // later entries are not tried, not even when the first is empty.
  row("LANGUAGE up to its colon", {"", "", "", "zh_CN:en_US"}, "zh");
  row("LANGUAGE other first", {"", "", "", "en_US:zh_CN"}, "en");
  row("LANGUAGE empty before colon", {"", "", "", ":zh_CN"}, "en");
  // LANG is set, so LANGUAGE is not consulted, although C names no language. The result is the
  // default en, not the zh of LANGUAGE. The two rows after this expect the same of LC_ALL and
  // LC_CTYPE.
  row("LANG C before LANGUAGE", {"", "", "C", "zh_CN"}, "en");
  row("C.UTF-8 has no language", {"C.UTF-8", "", "", "zh_CN"}, "en");
  row("POSIX has no language", {"", "POSIX", "", "zh_CN"}, "en");
  row("LC_ALL before LANG", {"en_US.UTF-8", "", "zh_CN.UTF-8", ""}, "en");
  row("LC_CTYPE before LANG", {"", "zh_CN.UTF-8", "en_US.UTF-8", ""}, "zh");
  // A missing locale in a variable of higher rank still beats an installed one of lower rank:
  // zh_SG in LC_CTYPE wins over en_US in LANG.
  row("missing LC_CTYPE still named", {"", "zh_SG.UTF-8", "en_US.UTF-8", ""}, "zh");
  row("bare code", {"", "", "zh", ""}, "zh");
  row("modifier", {"", "", "zh_CN@pinyin", ""}, "zh");
  // Nothing stands before the dot, so there is no language to read, yet the variable counts as set
  // and LANGUAGE stays out of it.
  row("unreadable name", {"", "", ".UTF-8", "zh_CN"}, "en");
  // Codes are compared with their case: ZH is not zh.
  row("lower case only", {"", "", "ZH_cn.UTF-8", ""}, "en");
}

// The variables and the list of installed locales both go in as arguments, so the outcome does not
// depend on the machine that runs the test.
void LanguageTest::locale_chooses_language() {
  QFETCH(QStringList, variables);
  QFETCH(QStringList, system_locales);
  QFETCH(QString, language);
  std::set<std::string> installed;
  for (const QString& name : system_locales) installed.insert(name.toStdString());
  const std::string chosen =
      locale_language(locale_environment(variables),
                      [&](const std::string& name) { return installed.contains(name); });
  QCOMPARE(QString::fromStdString(chosen), language);
}

// Checks the lookup in the real system, for which locale_chooses_language substitutes a fixed
// list. The last name is made up, so that no system should have it.
void LanguageTest::system_locales_are_checked() {
  QVERIFY(system_has_locale("C"));
  QVERIFY(system_has_locale("POSIX"));
  QVERIFY(!system_has_locale("xx_NOWHERE.UTF-8"));
}

// The rows fix two rules. The text must be well-formed JSON from its first byte to its last, so an
// error in a member nobody needs, or after the language was already seen, still yields nothing.
// And the value must be exactly zh or en, as the last top-level member called language.
void LanguageTest::settings_content_is_read_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("stored");  // empty: no stored language
  QTest::newRow("as written, zh") << QByteArray(R"({"language": "zh"})") << "zh";
  QTest::newRow("as written, en") << QByteArray(R"({"language": "en"})") << "en";
  QTest::newRow("white space around") << QByteArray(" \r\n\t{ \"language\" :\"zh\" }\n\n ") << "zh";
  QTest::newRow("other members") << QByteArray(R"({"a": [1, {}], "language": "zh", "b": null})")
                                 << "zh";
  QTest::newRow("last duplicate counts")
      << QByteArray(R"({"language": "zh", "language": "en"})") << "en";
  // The last duplicate counts even when it is unusable; there is no falling back to the valid zh
  // before it.
  QTest::newRow("last duplicate counts, invalid")
      << QByteArray(R"({"language": "zh", "language": "fr"})") << "";
  QTest::newRow("escaped member name") << QByteArray(R"({"lang\u0075age": "zh"})") << "zh";
  QTest::newRow("capitals") << QByteArray(R"({"language": "EN"})") << "";
  QTest::newRow("other language") << QByteArray(R"({"language": "fr"})") << "";
  QTest::newRow("empty string") << QByteArray(R"({"language": ""})") << "";
  QTest::newRow("padded code") << QByteArray(R"({"language": "zh "})") << "";
  QTest::newRow("null") << QByteArray(R"({"language": null})") << "";
  QTest::newRow("number") << QByteArray(R"({"language": 1})") << "";
  QTest::newRow("boolean") << QByteArray(R"({"language": true})") << "";
  QTest::newRow("array value") << QByteArray(R"({"language": ["zh"]})") << "";
  QTest::newRow("object value") << QByteArray(R"({"language": {"zh": 1}})") << "";
  QTest::newRow("member missing") << QByteArray(R"({"lang": "zh"})") << "";
  QTest::newRow("member name in capitals") << QByteArray(R"({"Language": "zh"})") << "";
  QTest::newRow("empty file") << QByteArray() << "";
  QTest::newRow("only white space") << QByteArray(" \n") << "";
  QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"language\": \"zh\"}") << "";
  QTest::newRow("text after the object") << QByteArray(R"({"language": "zh"} x)") << "";
  QTest::newRow("second object") << QByteArray(R"({"language": "zh"}{})") << "";
  // The object takes 18 bytes and the NUL is the 19th. The size is given because the constructor
  // would otherwise stop at the NUL and the row would test a plain valid file.
  QTest::newRow("NUL after the object") << QByteArray("{\"language\": \"zh\"}\0", 19) << "";
  QTest::newRow("cut off") << QByteArray(R"({"language": "zh")") << "";
  QTest::newRow("trailing comma") << QByteArray(R"({"language": "zh",})") << "";
  QTest::newRow("single quotes") << QByteArray(R"({'language': 'zh'})") << "";
  QTest::newRow("array") << QByteArray(R"([{"language": "zh"}])") << "";
  QTest::newRow("bare string") << QByteArray(R"("zh")") << "";
  QTest::newRow("invalid UTF-8") << QByteArray("{\"x\": \"\xff\", \"language\": \"zh\"}") << "";
  QTest::newRow("every kind of value")
      << QByteArray(
             R"({"a": [-0, 1.5e+3, 2E-2, 10, true, false, null, "\"\\\/\b\f\n\r\t\u00e9", {}, []],)"
             R"( "language": "en"})")
      << "en";
  QTest::newRow("deep but within limits")
      << QByteArray(R"({"a": )") + QByteArray(200, '[') + QByteArray(200, ']') +
             QByteArray(R"(, "language": "zh"})")
      << "zh";
  // Valid JSON that Qt's reader refuses: deeper than it goes, numbers beyond a
  // double's range.
  QTest::newRow("deeper than Qt reads")
      << QByteArray(R"({"a": )") + QByteArray(5000, '[') + QByteArray(5000, ']') +
             QByteArray(R"(, "language": "zh"})")
      << "zh";
  // The text is 60,025 bytes long, nearly all of it brackets. A reader that called itself for each
  // level would need 30,000 nested calls here and could run out of stack.
  QTest::newRow("as deep as the file limit allows")
      << QByteArray(R"({"language": "en", "a": )") + QByteArray(30000, '[') +
             QByteArray(30000, ']') + '}'
      << "en";
  // The value of x does not matter, only that it is written as a JSON number; converting it to a
  // double must not be a condition for reading the language.
  QTest::newRow("number too large") << QByteArray(R"({"x": 1e400, "language": "zh"})") << "zh";
  QTest::newRow("number too small") << QByteArray(R"({"x": -1e-400, "language": "zh"})") << "zh";
  QTest::newRow("5,000-digit integer")
      << QByteArray(R"({"language": "zh", "x": )") + QByteArray(5000, '7') + '}' << "zh";
  // One closing bracket is missing, so the final brace meets an array that is still open. The
  // language read before it must be given up.
  QTest::newRow("deep and cut short") << QByteArray(R"({"language": "zh", "a": )") +
                                             QByteArray(5000, '[') + QByteArray(4999, ']') + '}'
                                      << "";
  // Members called language inside other values do not count, however deep the reader goes through
  // them.
  QTest::newRow("only nested members")
      << QByteArray(R"({"a": {"language": "zh"}, "b": [{"language": "zh"}]})") << "";
  QTest::newRow("last duplicate counts, not a string")
      << QByteArray(R"({"language": "zh", "language": ["en"]})") << "";
  QTest::newRow("escaped code") << QByteArray(R"({"language": "\u007ah"})") << "zh";
  // The decoded value has three characters, the middle one a NUL. It must not be taken for zh by
  // skipping the NUL.
  QTest::newRow("escape that is not the code") << QByteArray(R"({"language": "z\u0000h"})") << "";
  // Escaped surrogates are accepted even without a partner or in the wrong order, since the JSON
  // grammar allows any four hex digits. The same code points as raw UTF-8 bytes are refused
  // further down.
  QTest::newRow("surrogate pair and lone surrogate")
      << QByteArray(R"({"x": "\ud83d\ude00 \udc00\ud800", "language": "zh"})") << "zh";
  // Sequences of two, three and four bytes, in a name as well as in a value.
  QTest::newRow("UTF-8 in strings")
      << QByteArray("{\"\xc3\xa9\": \"\xe6\x89\xab\xf0\x9f\x98\x80\", \"language\": \"zh\"}")
      << "zh";
  // C0 AF would spell the slash in two bytes, where UTF-8 allows it one.
  QTest::newRow("overlong UTF-8") << QByteArray("{\"x\": \"\xc0\xaf\", \"language\": \"zh\"}")
                                  << "";
  // ED A0 80 would decode to U+D800, a surrogate, which UTF-8 may not encode.
  QTest::newRow("UTF-8 surrogate")
      << QByteArray("{\"x\": \"\xed\xa0\x80\", \"language\": \"zh\"}") << "";
  // F4 90 80 80 would decode to U+110000, the first number past the end of Unicode.
  QTest::newRow("UTF-8 beyond U+10FFFF")
      << QByteArray("{\"x\": \"\xf4\x90\x80\x80\", \"language\": \"zh\"}") << "";
  // E6 opens a sequence of three bytes, but the closing quote comes where the third should be.
  QTest::newRow("UTF-8 cut short")
      << QByteArray("{\"language\": \"zh\", \"x\": \"\xe6\x89\"}") << "";
  // C2 A0 is a no-break space: valid UTF-8, but not one of the four characters JSON takes as white
  // space.
  QTest::newRow("UTF-8 outside strings") << QByteArray("{\"language\": \"zh\"}\xc2\xa0") << "";
  // This is not a raw string, so the file holds a real tab byte. JSON wants control characters in
  // strings escaped.
  QTest::newRow("tab inside a string")
      << QByteArray("{\"x\": \"a\tb\", \"language\": \"zh\"}") << "";
  QTest::newRow("line break inside a string")
      << QByteArray("{\"language\": \"zh\", \"x\": \"a\nb\"}") << "";
  QTest::newRow("unknown escape") << QByteArray(R"({"x": "\x", "language": "zh"})") << "";
  QTest::newRow("short unicode escape") << QByteArray(R"({"x": "\u12", "language": "zh"})") << "";
  QTest::newRow("fraction without integer") << QByteArray(R"({"x": .5, "language": "zh"})") << "";
  QTest::newRow("point without fraction") << QByteArray(R"({"x": 1., "language": "zh"})") << "";
  QTest::newRow("leading zero") << QByteArray(R"({"x": 01, "language": "zh"})") << "";
  QTest::newRow("plus sign") << QByteArray(R"({"x": +1, "language": "zh"})") << "";
  QTest::newRow("bare minus") << QByteArray(R"({"x": -, "language": "zh"})") << "";
  // C's isspace accepts a form feed, JSON does not.
  QTest::newRow("form feed as space") << QByteArray("\f{\"language\": \"zh\"}") << "";
  QTest::newRow("word cut short") << QByteArray(R"({"x": tru, "language": "zh"})") << "";
  QTest::newRow("missing colon") << QByteArray(R"({"language" "zh"})") << "";
  QTest::newRow("unquoted name") << QByteArray(R"({language: "zh"})") << "";
}

// An empty expectation means no language at all, so presence is compared before the value.
// toStdString keeps embedded NUL bytes, which the row with a NUL after the object relies on.
void LanguageTest::settings_content_is_read() {
  QFETCH(QByteArray, content);
  QFETCH(QString, stored);
  const std::optional<std::string> language = stored_language(content.toStdString());
  QCOMPARE(language.has_value(), !stored.isEmpty());
  if (language) QCOMPARE(QString::fromStdString(*language), stored);
}

void LanguageTest::settings_file_decides_before_locale_data() {
  QTest::addColumn<QString>("file");  // "<missing>", "<directory>" or the content
  QTest::addColumn<QString>("lang");
  QTest::addColumn<QString>("language");
  QTest::newRow("English file, Chinese locale") << R"({"language": "en"})"
                                                << "zh_CN.UTF-8"
                                                << "en";
  QTest::newRow("Chinese file, English locale") << R"({"language": "zh"})"
                                                << "en_US.UTF-8"
                                                << "zh";
  // EN is refused, as in the content rows, and the choice passes on to the locale.
  QTest::newRow("unusable file, Chinese locale") << R"({"language": "EN"})"
                                                 << "zh_CN.UTF-8"
                                                 << "zh";
  QTest::newRow("missing file, Chinese locale") << "<missing>"
                                                << "zh_CN.UTF-8"
                                                << "zh";
  QTest::newRow("missing file, no locale") << "<missing>"
                                           << ""
                                           << "en";
  QTest::newRow("directory of that name") << "<directory>"
                                          << "zh_TW.UTF-8"
                                          << "zh";
}

void LanguageTest::settings_file_decides_before_locale() {
  QFETCH(QString, file);
  QFETCH(QString, lang);
  QFETCH(QString, language);
  // Declared before the window and the app, hence destroyed after them.
  WorkingDirectory folder;
  if (file == "<directory>") {
    QVERIFY(QDir().mkdir("brimholt_config.json"));
  } else if (file != "<missing>") {
    write_file("brimholt_config.json", file.toUtf8());
  }
  // Must come before App is built, because its constructor settles the language that is compared
  // below.
  set_locale_variables({"", "", lang, ""});
  QWidget root;
  const App app(root);
  QCOMPARE(QString::fromStdString(app.language), language);
  // Reading never changes the file.
  if (file == "<missing>") QVERIFY(!QFile::exists("brimholt_config.json"));
  // Contents start with a brace, so a leading < marks a row that wrote no file.
  if (!file.startsWith('<')) QCOMPARE(read_file("brimholt_config.json"), file.toUtf8());
}

void LanguageTest::settings_file_is_read_only_when_small_and_regular_data() {
  // What stands at the settings file's name: a FIFO, a link to another file,
  // or a file of the given size holding {"language": "en"} padded with blanks.
  QTest::addColumn<QString>("fifo_link_or_size");
  QTest::addColumn<QString>("language");
  // Taken from App, so the two size rows follow the limit if it changes.
  const QString limit = QString::number(App::settings_file_limit);
  const QString over_limit = QString::number(App::settings_file_limit + 1);
  // The file says en and the locale zh, so the expected language tells whether the file was read:
  // en if it was, zh if it was passed over.
  QTest::newRow("FIFO") << "fifo"
                        << "zh";
  QTest::newRow("link to /dev/zero") << "link:/dev/zero"
                                     << "zh";
  QTest::newRow("link to /dev/urandom") << "link:/dev/urandom"
                                        << "zh";
  // Links as such are not refused; what counts is what they lead to.
  QTest::newRow("link to a settings file") << "link:other.json"
                                           << "en";
  // The limit itself is still allowed; the next row, one byte longer, is not.
  QTest::newRow("as large as the limit") << "size:" + limit << "en";
  QTest::newRow("one byte over the limit") << "size:" + over_limit << "zh";
}

void LanguageTest::settings_file_is_read_only_when_small_and_regular() {
  QFETCH(QString, fifo_link_or_size);
  QFETCH(QString, language);
  WorkingDirectory folder;
  // The size must be at least that of the content. Blanks after the object are valid JSON, so the
  // file is refused, if at all, for its size alone.
  const auto padded_to = [](qsizetype size) {
    const QByteArray content = settings_content("en");
    return content + QByteArray(size - content.size(), ' ');
  };
  const QString name = "brimholt_config.json";
  // All that follows the first colon: /dev/zero for "link:/dev/zero", and nothing for "fifo".
  const QString detail = fifo_link_or_size.section(':', 1);
  if (fifo_link_or_size == "fifo") {
#ifdef Q_OS_WIN
    QSKIP("Windows has no FIFO that a file name could stand for");
#else
    // No process ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test.
    QCOMPARE(mkfifo(name.toLocal8Bit().constData(), 0600), 0);
#endif
  } else if (fifo_link_or_size.startsWith("link:")) {
#ifdef Q_OS_WIN
    QSKIP("On Windows QFile::link makes a shortcut, a file of its own, and there is no /dev");
#endif
    // Written for all links, though only the row that points to other.json needs it.
    write_file("other.json", settings_content("en"));
    // The target comes first, then the name of the link.
    QVERIFY(QFile::link(detail, name));
  } else {
    write_file(name, padded_to(detail.toLongLong()));
  }
  set_locale_variables({"", "", "zh_CN.UTF-8", ""});
  // The start neither waits for a writer of the FIFO nor reads a device
  // without end.
  QWidget root;
  const App app(root);
  QCOMPARE(QString::fromStdString(app.language), language);
}

void LanguageTest::save_writes_exactly_eighteen_bytes_data() {
  QTest::addColumn<QString>("language");
  QTest::addColumn<QByteArray>("before");  // empty: no file
  QTest::addColumn<QByteArray>("after");
  QTest::newRow("zh, new file") << "zh" << QByteArray() << QByteArray(R"({"language": "zh"})");
  QTest::newRow("en, new file") << "en" << QByteArray() << QByteArray(R"({"language": "en"})");
  // The old file has 42 bytes. Written over without being cut, it would keep 24 of them after the
  // new object. The theme member is expected to go as well: saving replaces the content and does
  // not merge into it.
  QTest::newRow("longer file cut")
      << "en" << QByteArray("{\n  \"theme\": \"dark\",\n  \"language\": \"zh\"\n}\n")
      << QByteArray(R"({"language": "en"})");
}

void LanguageTest::save_writes_exactly_eighteen_bytes() {
  QFETCH(QString, language);
  QFETCH(QByteArray, before);
  QFETCH(QByteArray, after);
  WorkingDirectory folder;
  if (!before.isEmpty()) write_file("brimholt_config.json", before);
  QWidget root;
  App app(root);
  // Set directly, so that what is saved does not depend on the language the constructor picked
  // from the old file or the locale.
  app.language = language.toStdString();
  app.save_config();
  QCOMPARE(read_file("brimholt_config.json"), after);
  // Both codes have two letters, so the size is the same for either: 14 bytes around the code and
  // its quotes, and 4 for those. A line break at the end would make it 19.
  QCOMPARE(QFileInfo("brimholt_config.json").size(), qint64{18});
  // The next start reads what was written.
  QCOMPARE(app.load_config(), std::optional<std::string>(language.toStdString()));
}

// A directory in the file's place cannot be opened for writing, whatever rights the user has.
// Building the app must still succeed, and only save_config may throw, a std::runtime_error or a
// class derived from it.
void LanguageTest::failed_save_is_an_error() {
  WorkingDirectory folder;
  QVERIFY(QDir().mkdir("brimholt_config.json"));
  QWidget root;
  const App app(root);
  QVERIFY_THROWS_EXCEPTION(std::runtime_error, app.save_config());
}

// Supplies main with the application object that has to exist before a test builds a QWidget. The
// moc output is included after it because the class with Q_OBJECT is declared in this source file,
// not in a header.
QTEST_MAIN(LanguageTest)
#include "language_test.moc"
