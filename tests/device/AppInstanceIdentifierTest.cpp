/*
 * Tests how TWDeviceInfo::uniqueAppInstanceIdentifier picks and keeps the app-instance identifier.
 * The first call stores the vendor identifier in user defaults, or a random upper-case UUID when
 * there is none. Later calls return the stored value, including calls with null device facts and
 * calls from a new process started on the same folders. Another test races four threads on a fresh
 * defaults file and expects a single vendor lookup, with every thread getting the same identifier.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "device/TWDeviceInfo.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/TempDir.h"
#include "tests/test_util/TempFileLocations.h"
#include "tests/test_util/UuidText.h"

namespace tw {
namespace {

// Runs the probe (a separate process, as a later start of the app) on the folders below root.
std::string identifierFromNewProcess(const std::filesystem::path& root) {
  // The probe's path comes from the APP_INSTANCE_IDENTIFIER_PROBE build definition; the root is
  // wrapped in single quotes for the shell.
  const std::string command = std::string(APP_INSTANCE_IDENTIFIER_PROBE) + " '" + root.string() + "'";
  // pclose runs when the pointer goes out of scope; if popen fails, the loop below never reads and
  // the empty result fails the callers' UUID check.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[128];
  // fgets reads at most 127 characters at a time, so longer output arrives in several chunks that
  // are joined in order.
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) {
    out += buffer;
  }
  return out;
}

TEST(AppInstanceIdentifierTest, FirstStartStoresTheVendorIdentifierForGood) {
  TempFileLocations locations;
  FakeDeviceFacts facts;
  const std::string first = TWDeviceInfo::uniqueAppInstanceIdentifier(&facts);
  EXPECT_EQ(first, *facts.vendorId);
  EXPECT_EQ(UserDefaults::standard().stringForKey(TWDeviceInfo::kAppInstanceIdentifierKey), first);

  // A different vendor identifier after the first store does not change the answer: the stored one
  // wins.
  facts.vendorId = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(TWDeviceInfo::uniqueAppInstanceIdentifier(&facts), first);
  EXPECT_EQ(TWDeviceInfo::uniqueAppInstanceIdentifier(nullptr), first);
}

TEST(AppInstanceIdentifierTest, WithoutVendorIdentifierARandomUuidIsStored) {
  TempFileLocations locations;
  FakeDeviceFacts facts;
  // With no vendor identifier the function generates a UUID, stores it, and returns the same value
  // again on the next call.
  facts.vendorId.reset();
  const std::string identifier = TWDeviceInfo::uniqueAppInstanceIdentifier(&facts);
  EXPECT_TRUE(test::isCanonicalUpperUuid(identifier)) << identifier;
  EXPECT_EQ(TWDeviceInfo::uniqueAppInstanceIdentifier(&facts), identifier);
}

// Holds each caller of vendorIdentifier() until every expected caller has arrived (or a short
// grace time has passed), so callers that race past the stored-identifier check all get here, each
// with an identifier of its own.
class GatheringDeviceFacts final : public DeviceFacts {
 public:
  explicit GatheringDeviceFacts(int expected) : expected_(expected) {}

  // Numbers each caller in arrival order and appends that number, so concurrent callers would get
  // different identifiers; for example, the first caller gets the value ending in 1.
  std::optional<std::string> vendorIdentifier() const override {
    std::unique_lock lock(mutex_);
    const int number = ++calls_;
    arrived_.notify_all();
    // Waits until all expected callers have arrived or 200 ms have passed, whichever comes first;
    // a single serialized caller waits out the grace time and then returns.
    arrived_.wait_for(lock, std::chrono::milliseconds(200), [this] { return calls_ >= expected_; });
    return "00000000-0000-4000-8000-00000000000" + std::to_string(number);
  }
  std::string hardwareModel() const override { return "model"; }
  std::string systemName() const override { return "Linux"; }
  std::string systemVersion() const override { return "12"; }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  const int expected_;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  mutable int calls_ = 0;
};

TEST(AppInstanceIdentifierTest, ConcurrentFirstCallsAgreeOnOneIdentifier) {
  TempDir dir;
  // A defaults object on its own temp file, passed explicitly, so the threads share it and nothing
  // global is touched.
  UserDefaults defaults(dir.path() / "defaults.json");
  std::vector<std::string> seen(4);
  GatheringDeviceFacts facts(static_cast<int>(seen.size()));
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    threads.emplace_back(
        [&slot, &facts, &defaults] { slot = TWDeviceInfo::uniqueAppInstanceIdentifier(&facts, defaults); });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // One vendor lookup only: the other threads found the identifier already stored.
  EXPECT_EQ(facts.calls(), 1);
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  // A fresh UserDefaults on the same file shows the identifier was written to disk, not just held
  // in memory.
  EXPECT_EQ(UserDefaults(defaults.file()).stringForKey(TWDeviceInfo::kAppInstanceIdentifierKey), seen[0]);
}

TEST(AppInstanceIdentifierTest, SurvivesARestart) {
  TempFileLocations locations;
  const std::string first = identifierFromNewProcess(locations.root().path());
  ASSERT_TRUE(test::isCanonicalUpperUuid(first)) << first;
  EXPECT_EQ(identifierFromNewProcess(locations.root().path()), first);
  // This process, on the same temp folders, reads the identifier the probe stored.
  EXPECT_EQ(TWDeviceInfo::uniqueAppInstanceIdentifier(nullptr), first);
}

}  // namespace
}  // namespace tw
