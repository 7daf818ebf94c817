#include "host/folder_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "tests/fakes/temp_dir.h"

namespace kovo::host {
namespace {

TEST(FolderLock, OneHolderPerFolderAndALaterLaunchCanAskItForward) {
  testing::TempDir dir;
  const auto folder = dir.path() / "data";
  EXPECT_FALSE(folderInUse(folder));

  auto held = FolderLock::acquire(folder);
  ASSERT_TRUE(held);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(folderInUse(folder));
  EXPECT_FALSE(FolderLock::acquire(folder));
  // Another folder is another till.
  EXPECT_TRUE(FolderLock::acquire(dir.path() / "other"));

  // Nobody listening: the later launch can only exit.
  EXPECT_FALSE(askHolderToActivate(folder));
  std::atomic<int> asked{0};
  held->listen([&] { ++asked; });
  EXPECT_TRUE(askHolderToActivate(folder));
  EXPECT_TRUE(askHolderToActivate(folder));
  // No wait is needed: the reply is sent after the callback returns, so both increments have
  // happened by now.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(askHolderToActivate(dir.path() / "other"));

  // Destroying the holder joins its listener and gives up the lock before the checks below.
  held.reset();
  EXPECT_FALSE(folderInUse(folder));
  EXPECT_FALSE(askHolderToActivate(folder));
  EXPECT_TRUE(FolderLock::acquire(folder));
}

// Whatever happens to kovo.lock under a running till, the folder stays its
// own until it lets go.
TEST(FolderLock, DeletingTheLockFileDoesNotFreeTheFolder) {
  testing::TempDir dir;
  const auto folder = dir.path() / "data";
  auto held = FolderLock::acquire(folder);
  ASSERT_TRUE(held);

  ASSERT_TRUE(std::filesystem::remove(folder / "kovo.lock"));
  EXPECT_FALSE(FolderLock::acquire(folder));
  EXPECT_TRUE(folderInUse(folder));
  // Nor does a lock file put back in its place by hand.
  std::filesystem::remove(folder / "kovo.lock");
  { std::ofstream{folder / "kovo.lock"}; }
  EXPECT_FALSE(FolderLock::acquire(folder));
  EXPECT_TRUE(folderInUse(folder));

  held.reset();
  EXPECT_FALSE(folderInUse(folder));
  EXPECT_TRUE(FolderLock::acquire(folder));
}

// A till of an earlier build locks only kovo.lock.
TEST(FolderLock, AnEarlierTillHoldingOnlyTheLockFileKeepsTheFolder) {
  testing::TempDir dir;
  const auto folder = dir.path() / "data";
  std::filesystem::create_directories(folder);
  const int earlier = ::open((folder / "kovo.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(earlier, 0);
  ASSERT_EQ(flock(earlier, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(folderInUse(folder));
  EXPECT_FALSE(FolderLock::acquire(folder));
  // The refused launch let the folder go again.
  ::close(earlier);
  EXPECT_FALSE(folderInUse(folder));
  EXPECT_TRUE(FolderLock::acquire(folder));
}

}  // namespace
}  // namespace kovo::host
