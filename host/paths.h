// Where the till keeps its files on this machine.
#pragma once

#include <filesystem>

namespace kovo::host {

inline constexpr const char* APP_IDENTIFIER = "in.kovo.desktop";

// $XDG_DATA_HOME/in.kovo.desktop, else ~/.local/share/in.kovo.desktop.
std::filesystem::path defaultDataDir();

}  // namespace kovo::host
