#include "core/net/secret_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/fakes/temp_dir.h"

namespace kovo {
namespace {

TEST(SecretBox, SealsWithAKeyFileOnlyThisUserCanRead) {
  testing::TempDir dir;
  const auto keyFile = dir.path() / "config" / "token.key";
  SodiumSecretBox box{keyFromFile(keyFile)};
  const std::string sealed = box.protect("tok-123");
  EXPECT_EQ(sealed.find("tok-123"), std::string::npos);
  EXPECT_NE(box.protect("tok-123"), sealed);  // a fresh nonce each time
  EXPECT_EQ(box.unprotect(sealed), "tok-123");

  struct stat st{};
  ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later start reads the same key back.
  SodiumSecretBox again{keyFromFile(keyFile)};
  EXPECT_EQ(again.unprotect(sealed), "tok-123");
}

// An empty, garbled or short key file (a crash while it was written) is
// replaced by a fresh key that works.
TEST(SecretBox, AnUnusableKeyFileIsReplaced) {
  for (const std::string contents : {"", "!!notbase64", "AAAA"}) {
    testing::TempDir dir;
    const auto keyFile = dir.path() / "token.key";
    std::ofstream{keyFile, std::ios::binary} << contents;
    SodiumSecretBox box{keyFromFile(keyFile)};
    EXPECT_EQ(box.unprotect(box.protect("tok-123")), "tok-123") << '"' << contents << '"';
    std::ifstream in{keyFile, std::ios::binary};
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.size(), 44u) << '"' << contents << '"';  // 32 bytes in Base64
  }
}

TEST(SecretBox, WhatDoesNotOpenReadsAsNothing) {
  testing::TempDir dir;
  SodiumSecretBox box{keyFromFile(dir.path() / "a.key")};
  SodiumSecretBox other{keyFromFile(dir.path() / "b.key")};
  std::string sealed = box.protect("tok-123");
  const char* cases[] = {"tok-123", "", "sb1:", "sb1:!!notbase64", "sb1:AAAA"};
  for (const char* c : cases) EXPECT_FALSE(box.unprotect(c)) << c;
  EXPECT_FALSE(other.unprotect(sealed));  // another machine's key
  sealed[sealed.size() - 3] = sealed[sealed.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(box.unprotect(sealed));  // tampered
}

}  // namespace
}  // namespace kovo
