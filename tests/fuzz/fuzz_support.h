// What every fuzz target shares: a scratch folder for the SQLite files a
// target opens, and the check that stops the run on a broken invariant.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/temp_dir.h"

namespace kovo::fuzz {

// A broken invariant is a finding like a crash: libFuzzer keeps the input.
[[noreturn]] inline void violated(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz invariant broken at %s:%d: %s\n", file, line, what);
  std::fflush(stderr);
  __builtin_trap();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::kovo::fuzz::violated(#cond, __FILE__, __LINE__))

// A folder of this process's own, in memory when the machine has /dev/shm:
// the targets open databases with synchronous = FULL, and a flush to a disk
// would cost more than the input it follows. Removed at a clean exit.
class ScratchDir : public testing::TempDir {
 public:
  ScratchDir() : TempDir(base()) {}

 private:
  static std::filesystem::path base() {
    // `./dev fuzz` names a folder it removes afterwards, so a crashed run leaves nothing behind.
    const char* given = std::getenv("KOVO_FUZZ_SCRATCH");
    if (given && *given) return given;
    if (std::filesystem::is_directory("/dev/shm")) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }
};

inline std::string_view bytesOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The JSON tree of `text` (discarded when it is not JSON), keys in their
// order, with `repeated` set when an object holds a key twice: the tree keeps
// one copy, a stream or SQLite's JSON functions may read another, so an
// oracle built on the tree says nothing about such text.
inline nlohmann::ordered_json parseNoting(std::string_view text, bool& repeated) {
  using ordered = nlohmann::ordered_json;
  std::vector<std::set<std::string>> keys;
  repeated = false;
  const ordered::parser_callback_t watch = [&](int, ordered::parse_event_t event, ordered& parsed) {
    if (event == ordered::parse_event_t::object_start) keys.emplace_back();
    if (event == ordered::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == ordered::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  return ordered::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
}

inline int depthOf(const nlohmann::ordered_json& v) {
  if (!v.is_structured()) return 0;
  int deepest = 0;
  for (const auto& child : v) deepest = std::max(deepest, depthOf(child));
  return deepest + 1;
}

}  // namespace kovo::fuzz
