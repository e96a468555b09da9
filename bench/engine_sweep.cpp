// Runs one full sweep of a segment on the engine alone, the way the window
// drives it, and prints what it found and how long it took as one JSON line:
//
//   engine_sweep SEGMENT
//   {"segment": "198.18.0", "found": 15, "wall_seconds": 6.0123,
//    "own_cpu_seconds": 0.041, "addresses": [...]}
//
// The engine is made before the clock starts, as the window makes it at
// start-up, so the figures are the sweep alone. The CPU time is this
// process's own (every thread, user and system), without the pings.
#include <sys/resource.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "brimholt.h"

namespace {

double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: engine_sweep SEGMENT   (e.g. 127.0.0)\n";
    return 2;
  }
  const std::string segment = argv[1];
  try {
    Brimholt scanner;
    const double cpu_before = own_cpu_seconds();
    const auto begin = std::chrono::steady_clock::now();
    scanner.set_network_segment(segment);
    scanner.is_running = true;
    scanner.scan_range(1, 254);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;
    const double own_cpu = own_cpu_seconds() - cpu_before;

    std::vector<std::string> found;
    while (std::optional<std::string> address = scanner.result_queue.take()) {
      found.push_back(*address);
    }
    std::cout << "{\"segment\": \"" << segment << "\", \"found\": " << found.size()
              << ", \"wall_seconds\": " << wall.count() << ", \"own_cpu_seconds\": " << own_cpu
              << ", \"addresses\": [";
    for (std::size_t i = 0; i < found.size(); ++i) {
      std::cout << (i ? ", " : "") << '"' << found[i] << '"';
    }
    std::cout << "]}\n";
  } catch (const std::exception& error) {
    std::cerr << "engine_sweep: " << error.what() << '\n';
    return 1;
  }
}
