#include "platform/FileLock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(FileLockTest, OneHolderAtATimeAndAFileThatCannotBeOpenedIsNoHolder) {
  TempDir dir;
  const auto path = dir.path() / "locks" / "cache.lock";

  auto first = FileLock::acquire(path, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.isOk()) << first.status().message();
  // flock belongs to the open file, so a second open in this process is refused like another
  // process would be.
  const auto second = FileLock::acquire(path, std::chrono::milliseconds(50));
  EXPECT_EQ(second.status().code(), Status::Code::Unavailable);
  EXPECT_EQ(FileLock::holderOf(path), static_cast<long>(getpid()));

  first.value().reset();
  EXPECT_TRUE(FileLock::acquire(path, std::chrono::milliseconds(0)).isOk());

  // A folder that is a file: nobody holds anything, the lock simply cannot be made.
  const auto plain = dir.write("plain", "x");
  const auto blocked = FileLock::acquire(plain / "cache.lock", std::chrono::milliseconds(0));
  EXPECT_EQ(blocked.status().code(), Status::Code::IOError);
  EXPECT_NE(blocked.status().message().find("cannot open"), std::string::npos) << blocked.status().message();
}

}  // namespace
}  // namespace tw
