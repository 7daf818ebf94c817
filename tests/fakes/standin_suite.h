// A test suite that shares one stand-in process between its tests and gives
// each test a fresh till signed in to the demo company and registered, with
// every fault control cleared.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/fakes/standin_process.h"
#include "tests/fakes/till_harness.h"

namespace kovo::testing {

class StandinSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin = new StandinProcess{}; }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  void SetUp() override {
    standin->admin("POST", "/__admin/clear");
    device = till.signInAndRegister("owner@demo.test", "test-pass-1");
  }

  static inline StandinProcess* standin = nullptr;
  Till till{standin->origin()};
  std::string device;
};

}  // namespace kovo::testing
