// A test with the fake ping first on PATH for its whole run.
//
// Tests never wait a fixed time for a probe: a run of the fake that should
// still be running waits at a gate (see plan.h) until the test releases it.
// The one time in the picture is the probe's own second, which a test that
// needs an answer leaves ample: it releases a gate as soon as what it waits
// for has happened.
#pragma once

#include <gtest/gtest.h>

#include "fake_ping_setup.h"
#include "wait_until.h"

class FakePingTest : public ::testing::Test {
 protected:
  FakePing fake_ping;
};
