#include "core/store/index_builder.h"

#include <optional>

#include "core/store/search_tables.h"

namespace kovo {

namespace {

constexpr auto WRITER_POLL = std::chrono::milliseconds{1};

}  // namespace

IndexBuilder::IndexBuilder(SqliteConnection& app, std::chrono::microseconds step, int appWaitMs,
                           std::function<void(std::exception_ptr)> done, bool following)
    : app_{app}, appWaitMs_{appWaitMs} {
  // A follower takes no lock the app could meet until the build proper.
  if (!following) sqlite3_busy_handler(app_.handle(), &IndexBuilder::onBusy, this);
  thread_ = std::thread{[this, path = app.path(), vfs = app.vfs(), step, done = std::move(done), following]() mutable {
    run(std::move(path), std::move(vfs), step, std::move(done), following);
  }};
}

IndexBuilder::~IndexBuilder() {
  {
    std::lock_guard lock{mutex_};
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  sqlite3_busy_timeout(app_.handle(), appWaitMs_);
}

void IndexBuilder::written() {
  {
    std::lock_guard lock{mutex_};
    written_ = true;
  }
  wake_.notify_one();
}

void IndexBuilder::finish() {
  sqlite3_busy_handler(app_.handle(), &IndexBuilder::onBusy, this);
  {
    std::lock_guard lock{mutex_};
    finishing_ = true;
  }
  wake_.notify_one();
}

// The app's connection met the builder's lock: it says so, then tries again
// every millisecond until WRITER_WAIT has passed.
int IndexBuilder::onBusy(void* self, int count) {
  static_cast<IndexBuilder*>(self)->writerWaiting_ = true;
  if (count >= WRITER_WAIT / WRITER_POLL) return 0;
  std::this_thread::sleep_for(WRITER_POLL);
  return 1;
}

void IndexBuilder::run(std::string path, std::string vfs, std::chrono::microseconds step,
                       std::function<void(std::exception_ptr)> done, bool following) {
  std::exception_ptr failure;
  try {
    SqliteConnection own{path, vfs};
    sqlite3_busy_timeout(own.handle(), static_cast<int>(WRITER_WAIT.count()));
    std::optional<ScratchIndex> scratch;
    if (following) {
      scratch.emplace(own);
      for (;;) {
        while (!stopping_ && scratch->follow(FOLLOW_ROWS)) {
        }
        // Caught up: a piece of merging, then another look.
        if (!stopping_ && scratch->merge()) continue;
        std::unique_lock lock{mutex_};
        if (finishing_ || stopping_) break;
        wake_.wait_for(lock, FOLLOW_IDLE, [&] { return written_ || finishing_ || stopping_; });
        written_ = false;
      }
    }
    if (!stopping_) {
      createSearchOrderIndexes(own);
      if (scratch) scratch->install();
    }
    SearchIndexBuild build{own, FIRST_STEP_ROWS, step};
    while (!stopping_ && build.step()) {
      // A writer waited for that step: it goes before the next one. It
      // retries every millisecond, so two of them without a word from it
      // mean it is in.
      while (writerWaiting_.exchange(false) && !stopping_) std::this_thread::sleep_for(2 * WRITER_POLL);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  done(failure);
}

}  // namespace kovo
