#include "host/folder_lock.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/app/private_files.h"

namespace kovo::host {

namespace {

constexpr const char* LOCK_FILE = "kovo.lock";
constexpr char REQUEST[] = "activate\n";

// An abstract socket named after the folder: no file to leave behind and no
// path length limit.
sockaddr_un addressFor(const std::filesystem::path& dataDir, socklen_t& length) {
  // Two spellings of one folder, say a relative path and a symlink, must give the same hash, or a
  // later launch would call an address nobody listens on.
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(dataDir, ec);
  if (ec) canonical = std::filesystem::absolute(dataDir);
  const std::string text = canonical.string();
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  const std::string name = std::string{"kovo-till-"} + hex;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zero byte left at sun_path[0] marks the address as abstract. Each byte within the length
  // then counts as part of the name, so the length must be exact: the zero byte plus 10 prefix and
  // 32 hex characters.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

// Opens `path` and takes an exclusive lock on it: the descriptor, -1 when
// another process holds the lock, or an exception naming the path.
int openLocked(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error{"Cannot open " + path.string() + ": " + std::strerror(errno)};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return -1;
  throw std::runtime_error{"Cannot lock " + path.string() + ": " + std::strerror(error)};
}

// Whether another process holds `path` locked; a missing path is not held.
bool pathHeld(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::acquire(const std::filesystem::path& dataDir) {
  createPrivateFolder(dataDir);
  const int folderFd = openLocked(dataDir, O_RDONLY | O_DIRECTORY, 0);
  if (folderFd < 0) return nullptr;
  int fileFd = -1;
  try {
    fileFd = openLocked(dataDir / LOCK_FILE, O_RDWR | O_CREAT, 0600);
  } catch (...) {
    ::close(folderFd);
    throw;
  }
  if (fileFd < 0) {
    ::close(folderFd);
    return nullptr;
  }
  return std::unique_ptr<FolderLock>{new FolderLock{dataDir, folderFd, fileFd}};
}

FolderLock::~FolderLock() {
  stopping_ = true;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  ::close(fileFd_);
  ::close(folderFd_);
}

void FolderLock::listen(std::function<void()> onActivate) {
  socklen_t length = 0;
  const sockaddr_un address = addressFor(dataDir_, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return;  // a later launch then only exits with its message
  }
  listenFd_ = fd;
  listener_ = std::thread{[this, fd, onActivate = std::move(onActivate)] {
    while (!stopping_) {
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      char buffer[sizeof REQUEST] = {};
      const ssize_t n = ::recv(client, buffer, sizeof REQUEST - 1, MSG_WAITALL);
      // Only the exact request runs the callback; anything else is closed without a reply, which
      // the asking side reads as not answered.
      if (n == static_cast<ssize_t>(sizeof REQUEST - 1) && std::memcmp(buffer, REQUEST, n) == 0) {
        onActivate();
        (void)::send(client, "ok\n", 3, MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }};
}

bool folderInUse(const std::filesystem::path& dataDir) {
  return pathHeld(dataDir, O_RDONLY | O_DIRECTORY) || pathHeld(dataDir / LOCK_FILE, O_RDONLY);
}

bool askHolderToActivate(const std::filesystem::path& dataDir) {
  socklen_t length = 0;
  const sockaddr_un address = addressFor(dataDir, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Two seconds for a send or receive, so a holder that hangs cannot hang the launch that asks it.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
      ::send(fd, REQUEST, sizeof REQUEST - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof REQUEST - 1)) {
    char reply[3] = {};
    answered = ::recv(fd, reply, sizeof reply, MSG_WAITALL) == 3 && std::memcmp(reply, "ok\n", 3) == 0;
  }
  ::close(fd);
  return answered;
}

}  // namespace kovo::host
