/*
 * Builds the per-user data and config paths from the environment, falling back to the home
 * directory, and creates neither folder.
 */
#include "host/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kovo::host {

namespace {

std::filesystem::path homeDir() {
  // An empty HOME counts as unset, so the password entry is tried next.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::current_path();
}

// The base-directory rules say to ignore a relative value.
std::filesystem::path baseDir(const char* variable, const std::filesystem::path& fallback) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') return std::filesystem::path{xdg} / APP_IDENTIFIER;
  // The fallback must stay relative: joining an absolute path would discard the home directory.
  return homeDir() / fallback / APP_IDENTIFIER;
}

}  // namespace

std::filesystem::path defaultDataDir() { return baseDir("XDG_DATA_HOME", std::filesystem::path{".local"} / "share"); }

std::filesystem::path defaultConfigDir() { return baseDir("XDG_CONFIG_HOME", ".config"); }

}  // namespace kovo::host
