// The plan that tells a fake ping how to behave for the address it is given:
// lines "<address|*> [exit=N] [flood=BYTES] [gate=NAME] [delay=MS] [ignore_term]
// [ignore_signals] [leave_group] [signal=N] [grandchild] [daemonize]
// [forbid=HANDLE] [say=OUTCOME]"; the first line whose
// address equals the given one (or is "*") decides, and without one the fake
// exits with 1. Numbers may be written in hexadecimal (0x...). "say" prints
// what Windows' ping prints for an outcome (see ping_output.h) on standard
// output, after the gate and the flood. Shared by the Linux and Windows
// fakes (tests/fake_ping) and the control of both; each fake names the keys
// it acts on, and a plan with any other key, or with a value that is not one,
// is refused as a whole, so that a typo can never pass for a plan.
#pragma once

#include <cctype>
#include <istream>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ping_output.h"

struct Plan {
  unsigned long long exit_status = 1;
  unsigned long long flood_bytes = 0;
  // Waits until the test releases the gate of this name before flooding and exiting.
  std::string gate;
  // Sleeps this long after the gate: for benchmarks that want probes of a
  // given length. Tests never rely on it; they gate.
  unsigned long long delay_ms = 0;
  bool ignore_term = false;
  // Ignores every signal that can be ignored.
  bool ignore_signals = false;
  // Moves into its parent's process group as it starts, out of the one it
  // was started in.
  bool leave_group = false;
  int end_by_signal = 0;
  // Starts a sleeping child of its own, as some pings start helpers.
  bool start_grandchild = false;
  // That child is a daemon: started through a second fork into a session of
  // its own, it holds this run's standard streams after this run has ended.
  bool daemonize = false;
  std::optional<unsigned long long> forbidden_handle;
  // What it prints on standard output before it exits.
  std::string output;
};

// The keys each fake acts on.
inline constexpr std::string_view linux_fake_keys[] = {
    "exit",        "flood",  "gate",       "delay",     "ignore_term", "ignore_signals",
    "leave_group", "signal", "grandchild", "daemonize", "say"};
inline constexpr std::string_view windows_fake_keys[] = {"exit",   "flood",      "gate",
                                                         "forbid", "grandchild", "say"};

// Throws std::invalid_argument for a plan line it cannot follow. `address`
// is the one the fake was given, for what it prints.
inline Plan read_plan_line(std::istringstream& words, std::span<const std::string_view> keys,
                           const std::string& address) {
  Plan plan;
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    const std::string key = word.substr(0, equals);
    const std::optional<std::string> text =
        equals == std::string::npos ? std::nullopt : std::optional(word.substr(equals + 1));
    auto refuse = [&word](const char* why) {
      throw std::invalid_argument("plan word \"" + word + "\": " + why);
    };
    bool known = false;
    for (std::string_view name : keys) known = known || name == key;
    if (!known) refuse("no such key");
    auto number = [&]() -> unsigned long long {
      if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>(text->front()))) {
        refuse("needs a number");
      }
      std::size_t used = 0;
      unsigned long long value = 0;
      try {
        value = std::stoull(*text, &used, 0);
      } catch (const std::logic_error&) {
        refuse("needs a number");
      }
      if (used != text->size()) refuse("needs a number");
      return value;
    };
    auto flag = [&] {
      if (text) refuse("takes no value");
      return true;
    };
    if (key == "exit") plan.exit_status = number();
    if (key == "flood") plan.flood_bytes = number();
    if (key == "delay") plan.delay_ms = number();
    if (key == "forbid") plan.forbidden_handle = number();
    if (key == "ignore_term") plan.ignore_term = flag();
    if (key == "ignore_signals") plan.ignore_signals = flag();
    if (key == "leave_group") plan.leave_group = flag();
    if (key == "grandchild") plan.start_grandchild = flag();
    if (key == "daemonize") plan.start_grandchild = plan.daemonize = flag();
    if (key == "say") plan.output = windows_ping_output(text.value_or(""), address);
    if (key == "signal") {
      const unsigned long long signal = number();
      if (signal == 0 || signal > 64) refuse("needs a signal number");
      plan.end_by_signal = static_cast<int>(signal);
    }
    if (key == "gate") {
      if (!text || text->empty()) refuse("needs a name");
      for (char c : *text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
          refuse("needs a name of letters, digits, '_' and '-'");
        }
      }
      plan.gate = *text;
    }
  }
  return plan;
}

// Reads every line, so that a fault anywhere refuses the plan, and gives the
// one for `address`. Throws std::invalid_argument for a plan it cannot follow.
inline Plan read_plan(std::istream& in, const std::string& address,
                      std::span<const std::string_view> keys) {
  std::optional<Plan> chosen;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string target;
    if (!(words >> target)) continue;
    const Plan plan = read_plan_line(words, keys, address);
    if (!chosen && (target == "*" || target == address)) chosen = plan;
  }
  return chosen.value_or(Plan{});
}
