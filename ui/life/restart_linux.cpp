#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "descriptor_posix.h"
#include "life/restart.h"

namespace {

constexpr char own_file_link[] = "/proc/self/exe";

// The file the link names now; empty when it cannot be read.
std::string link_target(const char* link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link, target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The arguments exactly as the program was started with them: the toolkit
// removes its own options from main's argument vector, but not from here.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) throw_errno(errno, "cannot read own arguments");
  const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (all.empty())
    throw std::system_error(EIO, std::generic_category(), "cannot read own arguments");
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return arguments;
}

// The program's file by the path it had at start, which gives the fresh run
// the program's name; the link to the running file only where that path is
// gone.
std::string executable_to_run(const std::string& noted) {
  struct stat status;
  if (noted.empty() || (::stat(noted.c_str(), &status) != 0 && errno == ENOENT)) {
    return own_file_link;
  }
  return noted;
}

}  // namespace

PrepareRestart program_restart() {
  return [noted = link_target(own_file_link)]() -> StartFreshRun {
    auto arguments = std::make_shared<std::vector<std::string>>(own_arguments());
    const std::string executable = executable_to_run(noted);
    if (::access(executable.c_str(), X_OK) != 0) throw_errno(errno, "cannot run " + executable);
    return [arguments, executable] {
      std::vector<char*> argv;
      for (std::string& argument : *arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(executable.c_str(), argv.data());
      throw_errno(errno, "cannot restart the program");
    };
  };
}
