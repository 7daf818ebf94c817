// kovo-standin over loopback: the protocol the till relies on.
#include <gtest/gtest.h>

#include <httplib.h>

#include "tests/fakes/standin_process.h"

namespace {

using kovo::testing::StandinProcess;
using nlohmann::json;

// One demo stand-in shared by the tests that only read or add records of their own.
class Standin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new StandinProcess{}; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void TearDown() override { server_->admin("POST", "/__admin/clear"); }

  static StandinProcess& server() { return *server_; }
  static std::string login(const std::string& email = "owner@demo.test") {
    const json r = server().call("POST", "/auth/login", {{"email", email}, {"password", "test-pass-1"}});
    EXPECT_EQ(r["status"], 200) << r.dump();
    return r["body"].value("token", "");
  }

 private:
  static inline StandinProcess* server_ = nullptr;
};

TEST_F(Standin, HealthAnswersWhileUpAnd503WhenToldDown) {
  EXPECT_EQ(server().call("GET", "/health")["status"], 200);
  server().admin("POST", "/__admin/health", {{"up", false}});
  EXPECT_EQ(server().call("GET", "/health")["status"], 503);
}

TEST_F(Standin, NativeLoginCarriesTheTokenAndUser) {
  const json r = server().call("POST", "/auth/login", {{"email", "owner@demo.test"}, {"password", "test-pass-1"}});
  ASSERT_EQ(r["status"], 200);
  EXPECT_GE(r["body"]["token"].get<std::string>().size(), 32u);
  EXPECT_EQ(r["body"]["user"]["role"], "OWNER");
  EXPECT_EQ(r["body"]["user"]["companyId"], "co-demo");
  EXPECT_FALSE(r["body"]["user"]["name"].get<std::string>().empty());
}

}  // namespace
