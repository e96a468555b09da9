// Reads a file that must be small and regular, such as the settings file,
// without ever waiting on it: POSIX and Windows each have a file of their own
// behind it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The whole content of the file at `path` (a link is followed), or no value
// when it cannot be opened or read, is not a regular file, or holds more than
// `limit` bytes. Never waits for a writer, as opening a FIFO would.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t limit);
