// Where the till keeps its files on this machine.
#pragma once

#include <filesystem>

namespace kovo::host {

inline constexpr const char* APP_IDENTIFIER = "in.kovo.desktop";

// $XDG_DATA_HOME/in.kovo.desktop, else ~/.local/share/in.kovo.desktop.
std::filesystem::path defaultDataDir();
// $XDG_CONFIG_HOME/in.kovo.desktop, else ~/.config/in.kovo.desktop: the token
// key lives here, never in the data folder.
std::filesystem::path defaultConfigDir();

}  // namespace kovo::host
