// Soaks the engine: SWEEPS sweeps of SEGMENT one after another, each on a
// scan thread of its own as the window runs them. After the first, about
// half are stopped at a random moment and followed at once by the next, so
// that a stopped sweep's last probes overlap the new one's first.
//
//   engine_soak SEGMENT SWEEPS SEED
//
// Before the first sweep and after each that ran to its end, when nothing
// runs, it prints "quiet N" (N sweeps done) and waits for a line on its
// standard input: there a watcher (bench/soak.py) reads its descriptors,
// threads, children and memory from /proc. Last it prints one JSON line:
//   {"sweeps": 3000, "stopped": 1496, "failed": 0, "seconds": 71.2}
#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "brimholt.h"

namespace {

using Clock = std::chrono::steady_clock;

void wait_for_watcher(int done) {
  std::cout << "quiet " << done << std::endl;
  std::string line;
  std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: engine_soak SEGMENT SWEEPS SEED   (e.g. 127.0.0 3000 1)\n";
    return 2;
  }
  const std::string segment = argv[1];
  const int sweeps = std::stoi(argv[2]);
  std::mt19937 random(static_cast<std::mt19937::result_type>(std::stoul(argv[3])));
  std::bernoulli_distribution stop_this_one(0.5);

  Brimholt scanner;
  std::atomic<int> failed{0};
  const auto start_sweep = [&] {
    scanner.set_network_segment(segment);
    scanner.is_running = true;
    return std::jthread([&] {
      try {
        scanner.scan_range(1, 254);
      } catch (const std::exception& error) {
        std::cerr << "engine_soak: sweep ended early: " << error.what() << '\n';
        ++failed;
      }
    });
  };

  const auto began = Clock::now();
  wait_for_watcher(0);
  std::jthread running;
  // How long the last sweep that ran to its end took: stops fall within it.
  Clock::duration full_sweep{};
  int stopped = 0;
  for (int done = 0; done < sweeps; ++done) {
    const auto sweep_began = Clock::now();
    std::jthread previous = std::move(running);
    running = start_sweep();
    if (previous.joinable()) previous.join();
    if (done > 0 && done + 1 < sweeps && stop_this_one(random)) {
      std::uniform_int_distribution<Clock::rep> moment(0, full_sweep.count());
      std::this_thread::sleep_for(Clock::duration(moment(random)));
      scanner.is_running = false;
      ++stopped;
      continue;
    }
    running.join();
    full_sweep = Clock::now() - sweep_began;
    wait_for_watcher(done + 1);
  }
  const std::chrono::duration<double> seconds = Clock::now() - began;
  std::cout << "{\"sweeps\": " << sweeps << ", \"stopped\": " << stopped
            << ", \"failed\": " << failed << ", \"seconds\": " << seconds.count() << "}"
            << std::endl;
}
