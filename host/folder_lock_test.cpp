/*
 * Takes one folder through its whole life: free, held, held with a listener, then free again. The
 * second acquire conflicts even within one process because flock belongs to each open() of the
 * file, not to the process.
 */
#include "host/folder_lock.h"

#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace
}  // namespace kovo::host
