#include "language/kept_file.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "language/small_file.h"

namespace fs = std::filesystem;

KeptFile::KeptFile(fs::path path, std::size_t limit) : path(std::move(path)) {
  std::error_code error;
  const fs::file_status status = fs::status(this->path, error);
  if (status.type() == fs::file_type::not_found) {
    was = Was::absent;
    return;
  }
  if (status.type() != fs::file_type::regular) return;
  std::optional<std::string> read = read_small_regular_file(this->path, limit);
  if (!read) {
    throw std::runtime_error("cannot keep " + this->path.string() +
                             ": it cannot be read, or holds more than " + std::to_string(limit) +
                             " bytes");
  }
  was = Was::regular;
  content = std::move(*read);
}

void KeptFile::put_back() const {
  if (was == Was::regular) write_small_regular_file(path, content);
  if (was != Was::absent) return;
  // What a write made through a link is the link's target: that goes, the
  // link stays.
  std::error_code error;
  const fs::path made = fs::canonical(path, error);
  if (error) return;
  fs::remove(made, error);
  if (error) throw std::runtime_error("cannot remove " + path.string() + ": " + error.message());
}
