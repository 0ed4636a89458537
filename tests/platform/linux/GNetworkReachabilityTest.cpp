/*
 * Checks how GNetworkReachability maps NetworkManager's primary connection kinds to ConnectionType
 * and that a live instance answers consistently. It also checks the service name of each type.
 * Finally, ScriptableReachability and a ManualRunLoop show that listener calls are queued on the
 * main run loop and that removal takes effect mid-delivery.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/linux/GNetworkReachability.h"
#include "tests/test_util/ManualRunLoop.h"
#include "tests/test_util/ScriptableReachability.h"

namespace tw {
namespace {

TEST(GNetworkReachabilityTest, NetworkManagerLinkKindsMapToServiceTypes) {
  // Only gsm and cdma count as Cellular; every other kind, including ethernet, vpn and an empty
  // name, maps to Wifi.
  const std::vector<std::pair<std::string, ConnectionType>> cases = {
      {"802-11-wireless", ConnectionType::Wifi},
      {"802-3-ethernet", ConnectionType::Wifi},
      {"gsm", ConnectionType::Cellular},
      {"cdma", ConnectionType::Cellular},
      {"vpn", ConnectionType::Wifi},
      {"", ConnectionType::Wifi},
  };
  for (const auto& [primary, expected] : cases) {
    EXPECT_EQ(GNetworkReachability::typeForPrimaryConnection(primary), expected) << primary;
  }
}

TEST(GNetworkReachabilityTest, RealSourceAnswersConsistently) {
  GNetworkReachability reachability;
  const ConnectionType type = reachability.connectionType();
  // Whatever network the machine has, a live answer is never Unknown, and reachable means any type
  // but None.
  EXPECT_EQ(reachability.isReachable(), type != ConnectionType::None);
  EXPECT_NE(type, ConnectionType::Unknown);
}

TEST(ReachabilityTest, ConnectionTypeNamesAreTheServiceTexts) {
  EXPECT_EQ(connectionTypeName(ConnectionType::None), "none");
  EXPECT_EQ(connectionTypeName(ConnectionType::Wifi), "wifi");
  EXPECT_EQ(connectionTypeName(ConnectionType::Cellular), "cellular");
  EXPECT_EQ(connectionTypeName(ConnectionType::Unknown), "unknown");
}

TEST(ReachabilityTest, ChangesReachListenersOnTheMainLoopAndRemovedOnesAreSkipped) {
  auto loop = std::make_shared<ManualRunLoop>();
  // A ManualRunLoop as main lets the test decide when queued listener calls run; it is cleared
  // again at the end.
  RunLoop::setMain(loop);
  ScriptableReachability reachability;
  std::vector<std::string> calls;
  Reachability::Token second = 0;
  reachability.addListener([&] {
    calls.push_back("first " + connectionTypeName(reachability.connectionType()));
    // The first listener removes the second during the first delivery, so the second is never
    // called, not even for this change.
    reachability.removeListener(second);
  });
  second = reachability.addListener([&] { calls.push_back("second"); });
  reachability.set(ConnectionType::Cellular);
  EXPECT_TRUE(calls.empty());  // not before the main loop runs
  loop->runUntilIdle();
  EXPECT_EQ(calls, (std::vector<std::string>{"first cellular"}));
  EXPECT_TRUE(reachability.isReachable());
  // Later changes still reach the first listener, which reads the new type.
  reachability.set(ConnectionType::None);
  loop->runUntilIdle();
  EXPECT_FALSE(reachability.isReachable());
  EXPECT_EQ(calls.back(), "first none");
  RunLoop::setMain(nullptr);
}

}  // namespace
}  // namespace tw
