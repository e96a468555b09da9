// A test with the fake ping first on PATH for its whole run.
#pragma once

#include <gtest/gtest.h>

#include "fake_ping_setup.h"

class FakePingTest : public ::testing::Test {
 protected:
  FakePing fake_ping;
};
