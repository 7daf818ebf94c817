/*
 * Mints ids from libsodium's random bytes, each function making sure the library is initialised
 * before it draws.
 */
#include "core/app/ids.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kovo {

namespace {

constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";

void ensureSodium() {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error{"libsodium could not be initialised"};
}

}  // namespace

std::string newRequestId(std::int64_t unixMillis) {
  ensureSodium();
  std::string time;
  auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(unixMillis, 0));
  // Digits come out lowest first and are reversed below: 1296 gives "001", then "100". Running the
  // body at least once turns 0 into "0".
  do {
    time += DIGITS[n % 36];
    n /= 36;
  } while (n > 0);
  std::reverse(time.begin(), time.end());
  std::string out = time + "-";
  // One draw of random bytes, each kept only below 252 (= 7 × 36) so every
  // character is equally likely; a rejected byte is simply drawn again.
  unsigned char bytes[16];
  // Starting as if used up makes the first pass draw the bytes.
  std::size_t used = sizeof bytes;
  // Eleven more than the time part: the hyphen and ten random characters.
  while (out.size() < time.size() + 11) {
    if (used == sizeof bytes) {
      randombytes_buf(bytes, sizeof bytes);
      used = 0;
    }
    const unsigned char b = bytes[used++];
    if (b < 252) out += DIGITS[b % 36];
  }
  return out;
}

std::string newUuid() {
  ensureSodium();
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // The high four bits become version 4 and, in byte 8, the top two become the variant 10: 0xAB
  // turns into 0x4B, 0xFF into 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace kovo
