// One till per data folder: two processes on one kovo.db would run two syncs
// and two invoice counters. The holder keeps an exclusive lock for its whole
// life and answers a later launch's request to come forward.
//
// The lock is held on the folder itself. A lock on a file in it is lost the
// moment someone deletes the file: the next launch creates a new file at the
// path and locks that, and checking that the path still names the locked file
// would not stop it, since the newcomer's check passes on its own new file.
// The folder cannot be deleted while kovo.db is in it; moved away, it takes the
// till's database with it, and a launch at the old path starts on a new folder,
// not on the same file. `kovo.lock` is locked as well, since a till of an
// earlier build looks only at that file.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kovo::host {

class FolderLock {
 public:
  // Takes the folder (created when missing), or null when another process
  // holds it. Throws std::runtime_error when the folder or the lock file
  // cannot be opened.
  static std::unique_ptr<FolderLock> acquire(const std::filesystem::path& dataDir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Answers later launches on this folder: each request calls `onActivate`
  // on a listener thread. Without a listener the later launch only exits.
  void listen(std::function<void()> onActivate);

 private:
  FolderLock(std::filesystem::path dataDir, int folderFd, int fileFd)
      : dataDir_{std::move(dataDir)}, folderFd_{folderFd}, fileFd_{fileFd} {}

  std::filesystem::path dataDir_;
  int folderFd_ = -1;
  int fileFd_ = -1;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

// True when a running till holds the folder (the folder is not created).
bool folderInUse(const std::filesystem::path& dataDir);
// Asks the till holding the folder to bring its window forward; true when it answered.
bool askHolderToActivate(const std::filesystem::path& dataDir);

}  // namespace kovo::host
