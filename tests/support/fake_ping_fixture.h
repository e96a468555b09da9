// A test with the fake ping first on PATH for its whole run, and an engine
// whose probes give the fake all the time it needs (see unreached_limit).
#pragma once

#include <gtest/gtest.h>

#include "brimholt.h"
#include "children.h"
#include "fake_ping_setup.h"
#include "wait_until.h"

class FakePingTest : public ::testing::Test {
 protected:
  FakePingTest() { engine.set_probe_limit(unreached_limit); }

  FakePing fake_ping;
  // After the fake, so that its pool has run every task before PATH is back.
  Brimholt engine;
};
