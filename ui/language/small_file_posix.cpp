#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "descriptor_posix.h"
#include "language/small_file.h"

std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t limit) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; what is
  // opened is tested afterwards, on the descriptor, so nothing can swap the
  // file in between.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat status;
  if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // One byte more than allowed tells a file that is too long, whatever its
  // size said.
  std::string content(limit + 1, '\0');
  std::size_t length = 0;
  while (length < content.size()) {
    const ssize_t n = ::read(file.get(), content.data() + length, content.size() - length);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    length += static_cast<std::size_t>(n);
  }
  if (length > limit) return std::nullopt;
  content.resize(length);
  return content;
}

void write_small_regular_file(const std::filesystem::path& path, std::string_view content) {
  const std::string what = "cannot write " + path.string();
  const auto fail = [&what] { throw_errno(errno, what); };
  const auto not_regular = [&what] { throw std::runtime_error(what + ": not a regular file"); };
  // Cut to length only once the descriptor shows a regular file.
  const Descriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  // A FIFO without a reader refuses a writer that will not wait.
  if (file.get() < 0 && errno == ENXIO) not_regular();
  if (file.get() < 0) fail();
  struct stat status;
  if (::fstat(file.get(), &status) != 0) fail();
  if (!S_ISREG(status.st_mode)) not_regular();
  if (::ftruncate(file.get(), 0) != 0) fail();
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail();
    }
    written += static_cast<std::size_t>(n);
  }
}
