// Checkpointer: moves committed pages from the write-ahead log into the
// database file on a thread of its own, over a connection of its own, so a
// commit on the app thread (a bill being issued) does not pay for a
// checkpoint. The log restarts at the next commit once everything in it has
// been copied; under writes that never pause (a long pull) the committing
// connection copies the little that is left itself at LIMIT pages, which
// bounds the log. Every commit is durable in the log already: a checkpoint
// that never runs loses nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/store/connection.h"

namespace kovo {

class Checkpointer {
 public:
  // A checkpoint is asked for once the log holds this many pages (SQLite's
  // own default for its automatic checkpoints).
  static constexpr int PAGES = 1000;
  static constexpr int LIMIT = 4 * PAGES;
  // The thread is woken at PAGES; a writer that pauses as soon as that much
  // is waiting stalls at every checkpoint, so it pauses only when the thread
  // has fallen well behind, short of the inline limit.
  static constexpr int BEHIND = 3 * PAGES;
  // The thread's connection takes the log's write lock for a moment when it
  // meets a header being rewritten; a commit on `db` that lands then waits
  // up to this long instead of failing with "database is locked".
  static constexpr int BUSY_WAIT_MS = 1000;

  // Watches `db`'s commits. When a connection of its own cannot be opened,
  // `db` goes back to checkpointing itself, so the log still stays short.
  explicit Checkpointer(SqliteConnection& db);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // How many checkpoints the thread has run (for tests).
  std::uint64_t runs() const;

  // Whether the log has grown past what the thread has kept up with; a
  // writer that can pause should, or its commit soon copies the log inline.
  bool behind() const { return logPages_.load() >= BEHIND; }
  // Wakes the thread and calls `done` on it once a run that started after
  // this call has ended (or at once when the checkpointer is stopping).
  void afterNextRun(std::function<void()> done);

 private:
  static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
  void run(std::string path);

  SqliteConnection& db_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::uint64_t runs_ = 0;
  std::vector<std::function<void()>> waiting_;  // called after the next run
  std::atomic<int> logPages_{0};                 // the log's size at the last commit
  std::thread thread_;
};

}  // namespace kovo
