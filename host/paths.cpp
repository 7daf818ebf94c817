#include "host/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kovo::host {

namespace {

std::filesystem::path homeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::current_path();
}

}  // namespace

std::filesystem::path defaultDataDir() {
  // The base directory spec says to ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
    return std::filesystem::path{xdg} / APP_IDENTIFIER;
  return homeDir() / ".local" / "share" / APP_IDENTIFIER;
}

}  // namespace kovo::host
