#include "core/store/index_builder.h"

#include "core/store/search_tables.h"

namespace kovo {

namespace {

constexpr auto WRITER_POLL = std::chrono::milliseconds{1};

}  // namespace

IndexBuilder::IndexBuilder(SqliteConnection& app, std::chrono::microseconds step, int appWaitMs,
                           std::function<void(std::exception_ptr)> done)
    : app_{app}, appWaitMs_{appWaitMs} {
  sqlite3_busy_handler(app_.handle(), &IndexBuilder::onBusy, this);
  thread_ = std::thread{[this, path = app.path(), vfs = app.vfs(), step, done = std::move(done)]() mutable {
    run(std::move(path), std::move(vfs), step, std::move(done));
  }};
}

IndexBuilder::~IndexBuilder() {
  stopping_ = true;
  thread_.join();
  sqlite3_busy_timeout(app_.handle(), appWaitMs_);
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
                       std::function<void(std::exception_ptr)> done) {
  std::exception_ptr failure;
  try {
    SqliteConnection own{path, vfs};
    sqlite3_busy_timeout(own.handle(), static_cast<int>(WRITER_WAIT.count()));
    createSearchOrderIndexes(own);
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
