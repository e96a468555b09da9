// A test with the fake ping first on PATH for its whole run, and an engine
// whose probes give the fake all the time it needs.
//
// Tests never wait a fixed time for a probe: a run of the fake that should
// still be running waits at a gate (see plan.h) until the test releases it,
// and a probe that needs an answer has a limit that no test reaches. Only
// the tests of the limit itself keep the default second.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "brimholt.h"
#include "fake_ping_setup.h"
#include "wait_until.h"

inline constexpr std::chrono::hours unreached_limit{1};

class FakePingTest : public ::testing::Test {
 protected:
  FakePingTest() { engine.set_probe_limit(unreached_limit); }

  FakePing fake_ping;
  // After the fake, so that its pool has run every task before PATH is back.
  Brimholt engine;
};
