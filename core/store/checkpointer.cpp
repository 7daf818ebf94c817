#include "core/store/checkpointer.h"

namespace kovo {

Checkpointer::Checkpointer(SqliteConnection& db) : db_{db} {
  const char* file = sqlite3_db_filename(db.handle(), "main");
  std::string path = file ? file : "";
  sqlite3* own = nullptr;
  const bool opened = !path.empty() && sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                                       nullptr) == SQLITE_OK;
  sqlite3_close(own);  // only a trial: the thread opens its own
  if (!opened) return;  // the connection keeps SQLite's automatic checkpoints
  sqlite3_busy_timeout(db.handle(), BUSY_WAIT_MS);
  // Replaces SQLite's automatic checkpoint, which would run inside the commit.
  sqlite3_wal_hook(db.handle(), &Checkpointer::onCommit, this);
  thread_ = std::thread{[this, path = std::move(path)] { run(path); }};
}

Checkpointer::~Checkpointer() {
  if (!thread_.joinable()) return;
  sqlite3_wal_hook(db_.handle(), nullptr, nullptr);
  sqlite3_wal_autocheckpoint(db_.handle(), PAGES);
  {
    std::lock_guard lock{mutex_};
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
  for (auto& done : waiting_) done();
}

std::uint64_t Checkpointer::runs() const {
  std::lock_guard lock{mutex_};
  return runs_;
}

void Checkpointer::afterNextRun(std::function<void()> done) {
  {
    std::lock_guard lock{mutex_};
    if (!stopping_ && thread_.joinable()) {
      waiting_.push_back(std::move(done));
      wanted_ = true;
      done = nullptr;
    }
  }
  if (done) {
    done();
    return;
  }
  wake_.notify_one();
}

int Checkpointer::onCommit(void* data, sqlite3* db, const char* schema, int pages) {
  auto* self = static_cast<Checkpointer*>(data);
  self->logPages_ = pages;
  if (pages >= LIMIT) {
    // The thread never caught up with the writes: what it has not copied yet is copied here.
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  } else if (pages >= PAGES) {
    {
      std::lock_guard lock{self->mutex_};
      self->wanted_ = true;
    }
    self->wake_.notify_one();
  }
  return SQLITE_OK;
}

void Checkpointer::run(std::string path) {
  sqlite3* own = nullptr;
  // A connection only sees the log once it has read the file; before that a
  // checkpoint call finds no log and copies nothing.
  if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
      sqlite3_exec(own, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(own);
    own = nullptr;
  }
  for (;;) {
    std::vector<std::function<void()>> waited;
    {
      std::unique_lock lock{mutex_};
      wake_.wait(lock, [&] { return wanted_ || stopping_; });
      if (stopping_) break;
      wanted_ = false;
      waited.swap(waiting_);
    }
    // PASSIVE: never waits for the app's readers or writer; what a reader
    // still needs is copied by a later run.
    if (own) sqlite3_wal_checkpoint_v2(own, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    {
      std::lock_guard lock{mutex_};
      ++runs_;
    }
    for (auto& done : waited) done();
  }
  sqlite3_close(own);
}

}  // namespace kovo
