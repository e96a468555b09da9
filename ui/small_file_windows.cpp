#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "small_file.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t limit) {
  // Opening never waits; a directory cannot be opened this way. What was
  // opened is tested on the handle: a named pipe or a device behind a link
  // could make a read wait or never end.
  const HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return std::nullopt;
  const Handle file(opened);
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
  const auto fail = [&what] {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
  };
  // Not cut to length on opening: that waits until the handle shows a file on
  // disk, not a named pipe or a device behind a link.
  const HANDLE opened = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) fail();
  const Handle file(opened);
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
