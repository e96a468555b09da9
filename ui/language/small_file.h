// Reads and writes a file that must be small and regular, such as the
// settings file, without ever waiting on it: POSIX and Windows each have a
// file of their own behind it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The whole content of the file at `path` (a link is followed), or no value
// when it cannot be opened or read, is not a regular file, or holds more than
// `limit` bytes. Never waits for a writer, as opening a FIFO would.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t limit);

// Puts `content` into the file at `path` in place of what it held, creating
// it where nothing bears the name (a link is followed). Only a regular file
// is written: a FIFO, a device or a directory at the name is a failure, and
// opening never waits, as opening a FIFO for writing would. Throws
// std::runtime_error when anything fails (std::system_error where the
// system gave the reason).
void write_small_regular_file(const std::filesystem::path& path, std::string_view content);
