// IndexBuilder: builds the search index over a connection of its own, on a
// thread of its own, so the app's connection goes on reading while it runs
// (a first sync's index takes seconds). The NOCASE indexes come first, then
// the rest in steps (SearchIndexBuild). A write on the app's connection
// meanwhile waits for one step or one index, never for the whole build:
// while a writer waits, the builder pauses after its step and lets it in.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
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

  // Starts at once, each fill step sized to about `step`. `done` is called
  // once on the builder's thread, with the build's failure or null, after
  // its connection has closed. Until the builder is destroyed, the app's
  // connection waits for its lock as said above; then it waits `appWaitMs`.
  IndexBuilder(SqliteConnection& app, std::chrono::microseconds step, int appWaitMs,
               std::function<void(std::exception_ptr)> done);
  // Stops the build after its current step (the next build starts it again)
  // and joins the thread.
  ~IndexBuilder();
  IndexBuilder(const IndexBuilder&) = delete;
  IndexBuilder& operator=(const IndexBuilder&) = delete;

 private:
  static int onBusy(void* self, int count);
  void run(std::string path, std::string vfs, std::chrono::microseconds step,
           std::function<void(std::exception_ptr)> done);

  SqliteConnection& app_;
  int appWaitMs_;
  std::atomic<bool> writerWaiting_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kovo
