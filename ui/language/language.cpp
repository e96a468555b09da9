#include "language/language.h"

#include <algorithm>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string_view>

#include "language/json_grammar.h"
#include "language/system_reason.h"

TextTable make_text_table() {
  return {
      {"zh",
       {
           {"title", QString::fromUtf8("Brimholt")},
           {"status_ready", QString::fromUtf8("准备扫描...")},
           {"network_label", QString::fromUtf8("网段:")},
           {"start_button", QString::fromUtf8("开始扫描")},
           {"stop_button", QString::fromUtf8("停止扫描")},
           {"result_frame", QString::fromUtf8("扫描结果")},
           {"error_empty", QString::fromUtf8("请输入网段！")},
           {"error_segment", QString::fromUtf8("请输入网段，例如 192.168.1")},
           {"scanning", QString::fromUtf8("正在扫描: {ip}")},
           {"scan_complete", QString::fromUtf8("扫描完成")},
           {"scan_complete_found", QString::fromUtf8("扫描完成，活动主机: {count}")},
           {"scan_stopped_found",
            QString::fromUtf8("扫描已停止：已探测 {probed}/254 个主机，活动主机: {count}")},
           {"scan_failed", QString::fromUtf8("扫描失败")},
           {"found_ip", QString::fromUtf8("发现活动IP: {ip}")},
           {"error_probe", QString::fromUtf8("未能探测所有主机: {reason}")},
           {"error_switch", QString::fromUtf8("未能切换语言: {reason}")},
           {"reason_ping_missing", QString::fromUtf8("找不到 ping 命令")},
           {"reason_ping_not_program", QString::fromUtf8("ping 不是可运行的程序")},
           {"reason_no_resources", QString::fromUtf8("系统资源不足")},
           {"reason_settings_unwritable", QString::fromUtf8("无法写入设置文件 {path}")},
       }},
      {"en",
       {
           {"title", QString::fromUtf8("Brimholt")},
           {"status_ready", QString::fromUtf8("Ready to scan...")},
           {"network_label", QString::fromUtf8("Network:")},
           {"start_button", QString::fromUtf8("Start Scan")},
           {"stop_button", QString::fromUtf8("Stop Scan")},
           {"result_frame", QString::fromUtf8("Scan Results")},
           {"error_empty", QString::fromUtf8("Please enter network segment!")},
           {"error_segment", QString::fromUtf8("Please enter a network segment such as 192.168.1")},
           {"scanning", QString::fromUtf8("Scanning: {ip}")},
           {"scan_complete", QString::fromUtf8("Scan complete")},
           {"scan_complete_found", QString::fromUtf8("Scan complete, active hosts: {count}")},
           {"scan_stopped_found",
            QString::fromUtf8("Scan stopped: {probed} of 254 hosts probed, active hosts: {count}")},
           {"scan_failed", QString::fromUtf8("Scan failed")},
           {"found_ip", QString::fromUtf8("Active IP found: {ip}")},
           {"error_probe", QString::fromUtf8("Could not probe every host: {reason}")},
           {"error_switch", QString::fromUtf8("Could not switch the language: {reason}")},
           {"reason_ping_missing", QString::fromUtf8("ping was not found")},
           {"reason_ping_not_program", QString::fromUtf8("ping is not a program that can run")},
           {"reason_no_resources", QString::fromUtf8("the system is out of resources")},
           {"reason_settings_unwritable",
            QString::fromUtf8("cannot write the settings file {path}")},
       }},
  };
}

namespace {

QString with_value(const QString& text, const QString& placeholder, const QString& value) {
  const qsizetype at = text.indexOf(placeholder);
  if (at < 0) return text;
  return text.left(at) + value + text.mid(at + placeholder.size());
}

// The part of a locale name in front of its encoding suffix (zh_CN in
// zh_CN.UTF-8); the C and POSIX locales and unreadable names have none.
std::optional<std::string> language_code(const std::string& locale_name) {
  const std::string code = locale_name.substr(0, locale_name.find_first_of(".@"));
  if (code.empty() || code == "C" || code == "POSIX") return std::nullopt;
  return code;
}

// The locale that the environment selects for character handling: the C
// locale where the system lacks the one named.
std::optional<std::string> character_locale_code(const EnvironmentLookup& environment,
                                                 const LocaleCheck& locale_exists) {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string name = environment(variable);
    if (name.empty()) continue;
    if (!locale_exists(name)) return std::nullopt;
    return language_code(name);
  }
  return std::nullopt;
}

constexpr const char* locale_variables[] = {"LC_ALL", "LC_CTYPE", "LANG", "LANGUAGE"};

std::optional<std::string> default_locale_code(const EnvironmentLookup& environment) {
  for (const char* variable : locale_variables) {
    const std::string value = environment(variable);
    if (value.empty()) continue;
    // LANGUAGE lists languages by preference, separated by colons.
    const bool is_list = std::string_view(variable) == "LANGUAGE";
    return language_code(is_list ? value.substr(0, value.find(':')) : value);
  }
  return std::nullopt;
}

}  // namespace

QString with_ip(const QString& text, const QString& ip) {
  return with_value(text, QStringLiteral("{ip}"), ip);
}

QString with_reason(const QString& text, const QString& reason) {
  return with_value(text, QStringLiteral("{reason}"), reason);
}

QString with_path(const QString& text, const QString& path) {
  return with_value(text, QStringLiteral("{path}"), path);
}

QString with_count(const QString& text, int count) {
  return with_value(text, QStringLiteral("{count}"), QString::number(count));
}

QString with_probed(const QString& text, int probed) {
  return with_value(text, QStringLiteral("{probed}"), QString::number(probed));
}

std::string locale_language(const EnvironmentLookup& environment, const LocaleCheck& locale_exists,
                            const UserLanguage& user_language) {
  std::optional<std::string> code = character_locale_code(environment, locale_exists);
  if (!code) code = default_locale_code(environment);
  const bool any_set = std::ranges::any_of(
      locale_variables, [&](const char* variable) { return !environment(variable).empty(); });
  if (!any_set) code = language_code(user_language());
  return code && code->starts_with("zh") ? "zh" : "en";
}

std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

bool system_has_locale(const std::string& name) {
  try {
    std::locale{name};
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::optional<std::string> stored_language(std::string_view content) {
  std::optional<std::string> language = top_level_string_member(content, "language");
  if (language == "zh" || language == "en") return language;
  return std::nullopt;
}

QByteArray settings_content(const std::string& language) {
  return QByteArray("{\"language\": \"") + language.c_str() + "\"}";
}

std::optional<std::string> failure_reason_key(const std::error_code& code) {
  const std::error_condition condition = generic_condition(code);
  using enum std::errc;
  if (condition == no_such_file_or_directory) return "reason_ping_missing";
  // Found but refused: a file without execute permission, a directory, or
  // one the system cannot run.
  if (condition == permission_denied || condition == executable_format_error)
    return "reason_ping_not_program";
  if (condition == resource_unavailable_try_again || condition == not_enough_memory ||
      condition == too_many_files_open || condition == too_many_files_open_in_system) {
    return "reason_no_resources";
  }
  return std::nullopt;
}
