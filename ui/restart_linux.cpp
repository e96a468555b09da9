#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "restart.h"

namespace {

// The arguments exactly as the program was started with them: the toolkit
// removes its own options from main's argument vector, but not from here.
std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) throw std::system_error(errno, std::generic_category(), "cannot read own arguments");
  const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return arguments;
}

}  // namespace

void restart_program() {
  std::vector<std::string> arguments = own_arguments();
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The file behind /proc/self/exe is this program's, wherever argv[0] points.
  ::execv("/proc/self/exe", argv.data());
  throw std::system_error(errno, std::generic_category(), "cannot restart the program");
}
