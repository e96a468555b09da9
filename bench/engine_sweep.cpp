// Runs one full sweep of a segment on the engine alone, the way the window
// drives it, and prints what it found and how long it took as one JSON line:
//
//   engine_sweep SEGMENT
//   {"segment": "192.0.2", "found": 15, "wall_seconds": 6.0123, "addresses": [...]}
//
// The engine is made before the clock starts, as the window makes it at
// start-up, so the figure is the sweep alone.
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "brimholt.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: engine_sweep SEGMENT   (e.g. 127.0.0)\n";
    return 2;
  }
  const std::string segment = argv[1];
  try {
    Brimholt scanner;
    const auto begin = std::chrono::steady_clock::now();
    scanner.set_network_segment(segment);
    scanner.is_running = true;
    scanner.scan_range(1, 254);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - begin;

    std::vector<std::string> found;
    while (std::optional<std::string> address = scanner.result_queue.take()) {
      found.push_back(*address);
    }
    std::cout << "{\"segment\": \"" << segment << "\", \"found\": " << found.size()
              << ", \"wall_seconds\": " << wall.count() << ", \"addresses\": [";
    for (std::size_t i = 0; i < found.size(); ++i) {
      std::cout << (i ? ", " : "") << '"' << found[i] << '"';
    }
    std::cout << "]}\n";
  } catch (const std::exception& error) {
    std::cerr << "engine_sweep: " << error.what() << '\n';
    return 1;
  }
}
