// One till per data folder: two processes on one kovo.db would run two syncs
// and two invoice counters. The holder keeps an exclusive lock for its whole
// life and answers a later launch's request to come forward.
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
  // Takes the folder (created when missing), or nullopt when another process
  // holds it. Throws std::runtime_error when the lock file cannot be opened.
  static std::unique_ptr<FolderLock> acquire(const std::filesystem::path& dataDir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Answers later launches on this folder: each request calls `onActivate`
  // on a listener thread. Without a listener the later launch only exits.
  void listen(std::function<void()> onActivate);

 private:
  FolderLock(std::filesystem::path dataDir, int lockFd) : dataDir_{std::move(dataDir)}, lockFd_{lockFd} {}

  std::filesystem::path dataDir_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread listener_;
};

// True when a running till holds the folder (the folder is not created).
bool folderInUse(const std::filesystem::path& dataDir);
// Asks the till holding the folder to bring its window forward; true when it answered.
bool askHolderToActivate(const std::filesystem::path& dataDir);

}  // namespace kovo::host
