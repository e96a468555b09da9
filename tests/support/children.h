// The children of the test's own process, for the tests that check that none
// outlives what started it.
#pragma once

#include <vector>

// The process ids of this process's children: on Linux ended but uncollected
// ones too (read from /proc), on Windows the running ones.
std::vector<int> children_of_this_process();
