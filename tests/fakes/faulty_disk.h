// A disk that fails on demand: an SQLite VFS over the default one whose
// syncs, or writes to the write-ahead log, fail while a switch is on — the
// way SQLite's own tests break a disk, with no timing involved — or that is
// full, failing every write that needs more room the way the default VFS
// reports ENOSPC.
#pragma once

#include <atomic>

namespace kovo::testing {

struct FaultyDisk {
  static constexpr const char* VFS = "kovo-faulty-disk";
  // Registers the VFS (once; later calls do nothing).
  static void install();
  static inline std::atomic<bool> failSync{false};      // every xSync: SQLITE_IOERR_FSYNC
  static inline std::atomic<bool> failLogWrite{false};  // every xWrite to a -wal: SQLITE_IOERR_WRITE
  // No room left (errno ENOSPC): an xWrite past a file's end gives
  // SQLITE_FULL; growing the shared memory of an open file gives
  // SQLITE_IOERR_SHMSIZE. Writes into room a file already has still land.
  static inline std::atomic<bool> full{false};
  static void heal() {
    failSync = false;
    failLogWrite = false;
    full = false;
  }
};

}  // namespace kovo::testing
