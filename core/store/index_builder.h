// IndexBuilder: builds the search index over a connection of its own, on a
// thread of its own, so the app's connection goes on reading while it runs
// (a first sync's index takes seconds). The NOCASE indexes come first, then
// the rest in steps (SearchIndexBuild). A write on the app's connection
// meanwhile waits for one step or one index, never for the whole build:
// while a writer waits, the builder pauses after its step and lets it in.
//
// A builder that follows a first pull first builds a scratch copy of the
// index (ScratchIndex) from the pages as they commit, holding no lock on the
// mirror's file; when told the pull has ended it copies that in, and builds
// in steps only the tables whose copy cannot be trusted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "core/store/connection.h"

namespace kovo {

class IndexBuilder {
 public:
  // How long a write on the app's connection waits for the builder before it
  // fails: a NOCASE index cannot be cut into steps (a million items'
  // invoices take over a second).
  static constexpr std::chrono::milliseconds WRITER_WAIT{30000};

  // The first fill step's rows; later steps are sized by the budget.
  static constexpr std::int64_t FIRST_STEP_ROWS = 500;

  // How many rows of each table one look of a following builder indexes.
  static constexpr std::int64_t FOLLOW_ROWS = 5000;
  // How long a following builder waits for a word before it looks anyway.
  static constexpr std::chrono::milliseconds FOLLOW_IDLE{100};

  // Starts at once (or, following, once finish() is called), each fill step
  // sized to about `step`. `done` is called once on the builder's thread,
  // with the build's failure or null, after its connection has closed. From
  // the start of the build until the builder is destroyed, the app's
  // connection waits for its lock as said above; then it waits `appWaitMs`.
  // A following builder is made on the loop right after the first page of a
  // pull from nothing has committed (dropSearchIndex in its transaction).
  IndexBuilder(SqliteConnection& app, std::chrono::microseconds step, int appWaitMs,
               std::function<void(std::exception_ptr)> done, bool following = false);
  // Stops the build after its current step (the next build starts it again)
  // and joins the thread.
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

  // On the app's thread: a page has committed (the follower looks at once).
  void written();
  // On the app's thread: the pull has ended; the build proper starts.
  void finish();

 private:
  static int onBusy(void* self, int count);
  void run(std::string path, std::string vfs, std::chrono::microseconds step,
           std::function<void(std::exception_ptr)> done, bool following);

  SqliteConnection& app_;
  int appWaitMs_;
  std::atomic<bool> writerWaiting_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool written_ = false;    // guarded by mutex_
  bool finishing_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace kovo
