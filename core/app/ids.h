// Identifiers minted on this computer, from a cryptographic random source.
#pragma once

#include <cstdint>
#include <string>

namespace kovo {

// An outbox request id: milliseconds since 1970 in lower-case base 36, a
// hyphen, then ten random lower-case base-36 characters.
std::string newRequestId(std::int64_t unixMillis);
// A random (version 4) UUID in its canonical lower-case form.
std::string newUuid();

}  // namespace kovo
