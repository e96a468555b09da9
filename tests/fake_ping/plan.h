// The plan that tells a fake ping how to behave for the address it is given:
// lines "<address|*> [exit=N] [delay=MS] [flood=BYTES] [ignore_term]
// [signal=N] [forbid=HANDLE] [say=OUTCOME] [spawn=ADDRESS]"; the first line
// whose address equals the given one (or is "*") decides, and without one the
// fake exits with 1. Numbers may be written in hexadecimal (0x...). "say"
// prints Windows' ping output for an outcome (see ping_output.h) after the
// delay. Shared by the POSIX and Windows fakes, each of which acts on the keys
// its system has.
#pragma once

#include <istream>
#include <optional>
#include <sstream>
#include <string>

#include "ping_output.h"

struct Plan {
  unsigned long long exit_status = 1;
  unsigned long long delay_ms = 0;
  unsigned long long flood_bytes = 0;
  bool ignore_term = false;
  int end_by_signal = 0;
  std::optional<unsigned long long> forbidden_handle;
  std::string output;
  std::string spawn_address;
};

inline Plan read_plan(std::istream& in, const std::string& address) {
  Plan plan;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string target;
    if (!(words >> target) || (target != "*" && target != address)) continue;
    std::string word;
    while (words >> word) {
      auto value = [&word] { return std::stoull(word.substr(word.find('=') + 1), nullptr, 0); };
      if (word.starts_with("exit=")) plan.exit_status = value();
      if (word.starts_with("delay=")) plan.delay_ms = value();
      if (word.starts_with("flood=")) plan.flood_bytes = value();
      if (word.starts_with("signal=")) plan.end_by_signal = static_cast<int>(value());
      if (word.starts_with("forbid=")) plan.forbidden_handle = value();
      if (word.starts_with("say=")) plan.output = windows_ping_output(word.substr(4), address);
      if (word.starts_with("spawn=")) plan.spawn_address = word.substr(6);
      if (word == "ignore_term") plan.ignore_term = true;
    }
    break;
  }
  return plan;
}
