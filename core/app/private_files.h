// The till's files hold business data and the sealed token: its folder and
// its database are this user's alone.
#pragma once

#include <filesystem>

namespace kovo {

// Creates `dir` (and any missing parents) when it is missing, the folder
// itself readable by this user only (0700); an existing folder is left as it is.
void createPrivateFolder(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it is missing; an existing one
// loses any group or other permission.
void makePrivateFile(const std::filesystem::path& file);

}  // namespace kovo
