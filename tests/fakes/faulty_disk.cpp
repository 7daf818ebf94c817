#include "tests/fakes/faulty_disk.h"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

namespace kovo::testing {

namespace {

sqlite3_vfs* base = nullptr;
sqlite3_vfs faulty{};

// Our file is followed in the same block by the default VFS's own.
struct File {
  sqlite3_file head;
  bool log;
  int shmRegions;  // the shared-memory regions this open file has mapped
  // this + 1 is the first byte after File, inside the block that SQLite sizes by szOsFile.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods* realMethods(sqlite3_file* f) { return of(f)->real()->pMethods; }

int xClose(sqlite3_file* f) { return realMethods(f)->xClose(of(f)->real()); }
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return realMethods(f)->xRead(of(f)->real(), p, n, at); }
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  if (of(f)->log && FaultyDisk::failLogWrite) return SQLITE_IOERR_WRITE;
  if (FaultyDisk::full) {
    sqlite3_int64 size = 0;
    if (realMethods(f)->xFileSize(of(f)->real(), &size) != SQLITE_OK || at + n > size) {
      errno = ENOSPC;
      return SQLITE_FULL;
    }
  }
  return realMethods(f)->xWrite(of(f)->real(), p, n, at);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) { return realMethods(f)->xTruncate(of(f)->real(), size); }
int xSync(sqlite3_file* f, int flags) {
  if (FaultyDisk::failSync) return SQLITE_IOERR_FSYNC;
  return realMethods(f)->xSync(of(f)->real(), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return realMethods(f)->xFileSize(of(f)->real(), size); }
int xLock(sqlite3_file* f, int level) { return realMethods(f)->xLock(of(f)->real(), level); }
int xUnlock(sqlite3_file* f, int level) { return realMethods(f)->xUnlock(of(f)->real(), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return realMethods(f)->xCheckReservedLock(of(f)->real(), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return realMethods(f)->xFileControl(of(f)->real(), op, arg); }
int xSectorSize(sqlite3_file* f) { return realMethods(f)->xSectorSize(of(f)->real()); }
int xDeviceCharacteristics(sqlite3_file* f) { return realMethods(f)->xDeviceCharacteristics(of(f)->real()); }
int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  if (FaultyDisk::full && extend && page >= of(f)->shmRegions) {
    errno = ENOSPC;
    return SQLITE_IOERR_SHMSIZE;
  }
  const int rc = realMethods(f)->xShmMap(of(f)->real(), page, size, extend, out);
  if (rc == SQLITE_OK && *out && page >= of(f)->shmRegions) of(f)->shmRegions = page + 1;
  return rc;
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return realMethods(f)->xShmLock(of(f)->real(), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { realMethods(f)->xShmBarrier(of(f)->real()); }
int xShmUnmap(sqlite3_file* f, int remove) { return realMethods(f)->xShmUnmap(of(f)->real(), remove); }
int xFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return realMethods(f)->xFetch(of(f)->real(), at, n, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return realMethods(f)->xUnfetch(of(f)->real(), at, p); }

// Entries are matched by position. Version 3 tells SQLite that the shared-memory methods and
// xFetch/xUnfetch are present.
const sqlite3_io_methods METHODS = {3,         xClose,      xRead,        xWrite,          xTruncate, xSync,
                                    xFileSize, xLock,       xUnlock,      xCheckReservedLock, xFileControl,
                                    xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier,
                                    xShmUnmap, xFetch,      xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = of(f);
  file->head.pMethods = nullptr;
  const int rc = base->xOpen(base, name, file->real(), flags, outFlags);
  if (rc != SQLITE_OK) return rc;
  file->log = (flags & SQLITE_OPEN_WAL) != 0;
  file->shmRegions = 0;
  // A file the default VFS opened without methods has nothing to forward to.
  if (file->real()->pMethods) file->head.pMethods = &METHODS;
  return SQLITE_OK;
}

}  // namespace

void FaultyDisk::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    base = sqlite3_vfs_find(nullptr);
    faulty = *base;
    faulty.pNext = nullptr;
    faulty.zName = VFS;
    faulty.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    faulty.xOpen = xOpen;
    // The errno SQLite records with an I/O error: a full disk's while full.
    faulty.xGetLastError = [](sqlite3_vfs*, int n, char* out) {
      return FaultyDisk::full ? ENOSPC : base->xGetLastError(base, n, out);
    };
    sqlite3_vfs_register(&faulty, 0);
  });
}

}  // namespace kovo::testing
