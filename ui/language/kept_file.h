// What a small file held at one moment, to put it back exactly so: its
// bytes, or no file where there was none.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

class KeptFile final {
 public:
  // Notes what the file at `path` holds now (a link is followed). Throws
  // std::runtime_error when a regular file there cannot be read whole within
  // `limit` bytes. Anything but a regular file (a directory, a FIFO) is
  // noted as something a write cannot change.
  KeptFile(std::filesystem::path path, std::size_t limit);

  // Puts the file back as it was noted: the same bytes, or no file where
  // there was none; what was neither is left alone. Throws
  // std::runtime_error when that fails.
  void put_back() const;

 private:
  enum class Was { absent, regular, other };

  std::filesystem::path path;
  Was was = Was::other;
  std::string content;
};
