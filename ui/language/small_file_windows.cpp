#include <windows.h>

#include <stdexcept>
#include <string>

#include "handle_windows.h"
#include "language/small_file.h"

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t limit) {
  // Opening never waits; a directory cannot be opened this way. What was
  // opened is tested on the handle: a named pipe or a device behind a link
  // could make a read wait or never end.
  const Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return std::nullopt;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  // One byte more than allowed tells a file that is too long, whatever its
  // size said.
  std::string content(limit + 1, '\0');
  std::size_t length = 0;
  while (length < content.size()) {
    DWORD n = 0;
    if (!ReadFile(file.get(), content.data() + length, static_cast<DWORD>(content.size() - length),
                  &n, nullptr)) {
      return std::nullopt;
    }
    if (n == 0) break;
    length += n;
  }
  if (length > limit) return std::nullopt;
  content.resize(length);
  return content;
}

void write_small_regular_file(const std::filesystem::path& path, std::string_view content) {
  const std::string what = "cannot write " + path.string();
  const auto fail = [&what] { throw_last_error(what); };
  // Not cut to length on opening: that waits until the handle shows a file on
  // disk, not a named pipe or a device behind a link.
  const Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail();
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    throw std::runtime_error(what + ": not a regular file");
  if (!SetEndOfFile(file.get())) fail();
  for (std::size_t written = 0; written < content.size();) {
    DWORD n = 0;
    if (!WriteFile(file.get(), content.data() + written,
                   static_cast<DWORD>(content.size() - written), &n, nullptr)) {
      fail();
    }
    written += n;
  }
}
