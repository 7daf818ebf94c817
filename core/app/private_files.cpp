#include "core/app/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kovo {

void createPrivateFolder(const std::filesystem::path& dir) {
  if (std::filesystem::exists(dir)) return;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path());
  // Made with its mode, not chmod'ed after: never readable by others, not even for a moment.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::system_error{errno, std::generic_category(), "Cannot create " + dir.string()};
}

void makePrivateFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) return;  // the open that follows reports what is wrong
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(file.c_str(), st.st_mode & 0700);
}

}  // namespace kovo
