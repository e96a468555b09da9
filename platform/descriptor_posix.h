// A file descriptor with an owner, and a failed call's error number as an
// exception: for every POSIX file of the engine and of the window.
#pragma once

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

[[noreturn]] inline void throw_errno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Closes its descriptor when it goes; a negative one, as a failed open
// gives, is none.
class Descriptor final {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      close();
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Descriptor() { close(); }

  int get() const { return fd; }
  bool is_open() const { return fd >= 0; }
  void close() {
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }

 private:
  int fd = -1;
};
