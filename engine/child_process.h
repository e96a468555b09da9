// Runs one child process from an argument vector, without a command
// interpreter, under a time limit. The child's output is drained and dropped,
// its standard output searched for a text on the way; the child holds only
// its own three standard streams. Linux (child_process_linux.cpp) and Windows
// each have a file of their own behind these functions.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// True when the child exits with status 0 before `limit` has passed since its
// start and, unless `required_output` is empty, its standard output holds that
// text. A child still running at the limit is killed and collected, and gives
// false. Throws std::system_error when the child cannot be started.
bool run_succeeds_within(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                         std::string_view required_output = {});

// The name of the operating system this program runs on, as the system
// spells it ("Linux", "Windows", ...).
std::string operating_system_name();
