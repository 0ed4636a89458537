#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/FileLock.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

using Kind = FileLock::Kind;

// flock belongs to the open file, so each acquire in this process is refused or let in exactly as
// another process would be.
TEST(FileLockTest, ExclusiveHoldersExcludeEveryoneAndSharedHoldersOnlyExclusiveOnes) {
  TempDir dir;
  const auto path = dir.path() / "locks" / "cache.lock";
  const auto take = [&](Kind kind) { return FileLock::acquire(path, std::chrono::milliseconds(0), kind); };

  auto exclusive = take(Kind::Exclusive);
  ASSERT_TRUE(exclusive.isOk()) << exclusive.status().message();
  EXPECT_EQ(FileLock::holdersOf(path), std::vector<long>{getpid()});
  EXPECT_EQ(take(Kind::Exclusive).status().code(), Status::Code::Unavailable);
  EXPECT_EQ(FileLock::acquire(path, std::chrono::milliseconds(50), Kind::Shared).status().code(),
            Status::Code::Unavailable);
  exclusive.value().reset();
  EXPECT_TRUE(FileLock::holdersOf(path).empty());

  auto shared = take(Kind::Shared);
  auto alsoShared = take(Kind::Shared);
  ASSERT_TRUE(shared.isOk() && alsoShared.isOk());
  EXPECT_EQ(take(Kind::Exclusive).status().code(), Status::Code::Unavailable);
  EXPECT_EQ(FileLock::holdersOf(path), std::vector<long>{getpid()});  // one process, two holders
  // The last shared holder keeps others out on its own.
  shared.value().reset();
  EXPECT_EQ(take(Kind::Exclusive).status().code(), Status::Code::Unavailable);
  alsoShared.value().reset();
  EXPECT_TRUE(take(Kind::Exclusive).isOk());
}

// A shell takes the lock alone to clear up after an earlier run, then shares it with the others.
TEST(FileLockTest, AnExclusiveHolderCanLetOthersShareTheLock) {
  TempDir dir;
  const auto path = dir.path() / "cache.lock";
  auto holder = FileLock::acquire(path, std::chrono::milliseconds(0), Kind::Exclusive);
  ASSERT_TRUE(holder.isOk());
  EXPECT_FALSE(FileLock::acquire(path, std::chrono::milliseconds(0), Kind::Shared).isOk());
  ASSERT_TRUE(holder.value()->change(Kind::Shared, std::chrono::milliseconds(0)).isOk());
  auto other = FileLock::acquire(path, std::chrono::milliseconds(0), Kind::Shared);
  EXPECT_TRUE(other.isOk());
  EXPECT_EQ(FileLock::acquire(path, std::chrono::milliseconds(0)).status().code(), Status::Code::Unavailable);
  // With another holder sharing it, it cannot be had alone again; failing, it lets go entirely.
  EXPECT_EQ(holder.value()->change(Kind::Exclusive, std::chrono::milliseconds(50)).code(),
            Status::Code::Unavailable);
  other.value().reset();
  EXPECT_TRUE(FileLock::acquire(path, std::chrono::milliseconds(0)).isOk());
}

TEST(FileLockTest, AFileThatCannotBeOpenedIsNoHolder) {
  TempDir dir;
  // A folder that is a file: nobody holds anything, the lock simply cannot be made.
  const auto plain = dir.write("plain", "x");
  const auto blocked = FileLock::acquire(plain / "cache.lock", std::chrono::milliseconds(0));
  EXPECT_EQ(blocked.status().code(), Status::Code::IOError);
  EXPECT_NE(blocked.status().message().find("cannot open"), std::string::npos) << blocked.status().message();
  EXPECT_TRUE(FileLock::holdersOf(plain / "cache.lock").empty());
}

}  // namespace
}  // namespace tw
