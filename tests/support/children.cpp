#include "children.h"

#ifdef _WIN32
// tlhelp32.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include "handle_windows.h"
#else
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "descriptor_posix.h"
#endif

#ifdef _WIN32
std::vector<int> children_of_this_process() {
  std::vector<int> children;
  const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE) throw_last_error("cannot list the processes");
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (bool more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == ::GetCurrentProcessId()) {
      children.push_back(static_cast<int>(entry.th32ProcessID));
    }
  }
  return children;
}
#else
std::vector<int> children_of_this_process() {
  std::vector<int> children;
  const std::string parent = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) throw_errno(errno, "cannot read /proc");
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (command) state ppid ...": the command may hold blanks and parentheses.
    // A process that ended meanwhile leaves an empty text: no child there.
    // One that ends between the open and the read fails the read (ESRCH),
    // which libstdc++'s file buffer throws: no child there either.
    std::ifstream file("/proc/" + name + "/stat");
    std::string stat;
    try {
      stat.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;
    }
    const std::size_t end_of_command = stat.rfind(')');
    if (end_of_command == std::string::npos) continue;
    std::istringstream rest(stat.substr(end_of_command + 1));
    std::string state;
    std::string ppid;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  closedir(proc);
  return children;
}
#endif
