// How large a service answer of each kind may be. A body that never ends (a
// broken proxy, a captive portal streaming a page) would otherwise fill the
// till's memory before any time-out: past its bound the transfer is dropped
// and the call fails with the kind's sentence for an answer it cannot read.
#pragma once

#include <cstdint>

namespace kovo {

struct AnswerBound {
  std::uint64_t maxBytes;
  const char* unreadable;  // what the call fails with, past the bound or unreadable
};

inline constexpr std::uint64_t MIB = 1024 * 1024;

// A pull page holds at most 500 rows; the largest the scale seed serves is
// about 160 KB, so this leaves room for rows far wider than today's.
inline constexpr AnswerBound PULL_PAGE{32 * MIB, "The server's sync answer could not be read."};
// The results of one push batch (50 ops).
inline constexpr AnswerBound PUSH_ANSWER{4 * MIB, PULL_PAGE.unreadable};
// Any other JSON answer: a record, a list of at most a few hundred rows.
inline constexpr AnswerBound JSON_ANSWER{4 * MIB, "The server's answer could not be read."};
// A file (a bill's PDF, an attached document of at most 15 MB).
inline constexpr AnswerBound FILE_ANSWER{25 * MIB, "The server's file could not be read."};

}  // namespace kovo
