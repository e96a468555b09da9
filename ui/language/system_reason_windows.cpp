#include <windows.h>

#include "system_reason.h"

namespace {

// The message of a Windows error code in `language_id`, empty where the
// system has none in that language.
QString windows_message(DWORD error, DWORD language_id) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, language_id, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  const QString text = QString::fromWCharArray(message, static_cast<qsizetype>(length)).trimmed();
  LocalFree(message);
  return text;
}

}  // namespace

// Read wide: the narrow text (std::system_category's message) comes in the
// ANSI code page, which cannot hold Chinese where the code page for programs
// without Unicode is a Western one.
QString system_reason(const std::error_code& code, const std::string& language) {
  if (code.category() != std::system_category()) return QString::fromLocal8Bit(code.message());
  const DWORD error = static_cast<DWORD>(code.value());
  const LANGID window_language =
      language == "zh" ? MAKELANGID(LANG_CHINESE_SIMPLIFIED, SUBLANG_CHINESE_SIMPLIFIED)
                       : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  QString text = windows_message(error, window_language);
  // Neutral: the user's display language.
  if (text.isEmpty()) text = windows_message(error, 0);
  return text.isEmpty() ? QString::number(error) : text;
}

std::error_condition generic_condition(const std::error_code& code) {
  if (code.category() != std::system_category()) return code.default_error_condition();
  using enum std::errc;
  switch (code.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return no_such_file_or_directory;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return executable_format_error;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
      return not_enough_memory;
    case ERROR_TOO_MANY_OPEN_FILES:
      return too_many_files_open;
    default:
      return {};
  }
}
