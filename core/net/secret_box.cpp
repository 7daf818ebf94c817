/*
 * Seals the session token with libsodium's secretbox so that it can be stored as text, and finds
 * or makes the key for it. The key comes from the desktop's Secret Service when that can be read
 * and written, otherwise from a file in the config directory. Either source is handed over as a
 * function, which the box calls when it first needs the key. Sealed text that the current key
 * cannot open comes back as nullopt, so replacing the key costs the stored token.
 */
#include "core/net/secret_box.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace kovo {

namespace {

constexpr const char* SEALED_PREFIX = "sb1:";

// sodium_init may be called again and then returns 1, so each place that needs it can ask for it.
void ensureSodium() {
  if (sodium_init() < 0) throw std::runtime_error{"libsodium could not be initialised"};
}

std::string toBase64(const unsigned char* data, std::size_t size) {
  // The length includes a closing zero byte, which the resize below removes: a 32-byte key takes
  // 45, then 44.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> fromBase64(const std::string& text) {
  // Nothing decodes to nothing; libsodium must not be handed the null buffer of an empty vector.
  if (text.empty()) return std::vector<unsigned char>{};
  std::vector<unsigned char> out(text.size());
  std::size_t len = 0;
  // No ignored characters and no end pointer are given, so a stray character, even a trailing
  // newline, fails the whole text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string newKey() {
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

const SecretSchema* tokenKeySchema() {
  static const SecretSchema schema = {"in.kovo.desktop.TokenKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

}  // namespace

SodiumSecretBox::SodiumSecretBox(std::function<std::string()> loadKey) : loadKey_{std::move(loadKey)} {
  ensureSodium();
}

const std::string& SodiumSecretBox::key() {
  if (!key_) {
    key_ = loadKey_();
    if (key_->size() != crypto_secretbox_KEYBYTES) throw std::runtime_error{"the token key has the wrong length"};
  }
  return *key_;
}

std::string SodiumSecretBox::protect(const std::string& secret) {
  // Laid out as nonce (24 bytes), tag (16), then ciphertext: a 10-byte secret gives 50 bytes.
  std::vector<unsigned char> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
  // A nonce must not repeat under one key, so each sealing draws a new one; it travels in front
  // because opening needs it.
  randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                        secret.size(), out.data(), reinterpret_cast<const unsigned char*>(key().data()));
  return SEALED_PREFIX + toBase64(out.data(), out.size());
}

std::optional<std::string> SodiumSecretBox::unprotect(const std::string& sealed) {
  if (sealed.rfind(SEALED_PREFIX, 0) != 0) return std::nullopt;
  const auto bytes = fromBase64(sealed.substr(std::strlen(SEALED_PREFIX)));
  // An empty secret seals to exactly 40 bytes; anything shorter would make the subtraction below
  // wrap around.
  if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::string out(bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  // The tag is checked before decrypting, so altered bytes or another key end in nullopt.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), bytes->data() + crypto_secretbox_NONCEBYTES,
                                 bytes->size() - crypto_secretbox_NONCEBYTES, bytes->data(),
                                 reinterpret_cast<const unsigned char*>(key().data())) != 0)
    return std::nullopt;
  return out;
}

std::function<std::string()> keyFromFile(std::filesystem::path file) {
  return [file = std::move(file)] {
    ensureSodium();
    if (std::ifstream in{file, std::ios::binary}; in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (const auto key = fromBase64(text); key && key->size() == crypto_secretbox_KEYBYTES)
        return std::string(key->begin(), key->end());
      // An unreadable key file is replaced: the old token then reads as signed out.
    }
    std::filesystem::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0700);
    const std::string key = newKey();
    const std::string text = toBase64(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    // Written beside the target, synced, then renamed over it, so a failed write leaves no partial
    // key under the real name.
    const std::filesystem::path temp = file.string() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error{"cannot write the token key file " + temp.string()};
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) throw std::runtime_error{"cannot write the token key file " + temp.string()};
    std::filesystem::rename(temp, file);
    return key;
  };
}

std::optional<std::function<std::string()>> keyFromSecretService() {
  // Without a session bus there is no Secret Service to ask (and asking would
  // only wait for a time-out).
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return std::nullopt;
  GError* error = nullptr;
  // A missing entry gives null without an error and leads to a new key; an error means the service
  // cannot be used, and the caller falls back to the file.
  gchar* stored = secret_password_lookup_sync(tokenKeySchema(), nullptr, &error, "purpose", "session-token", nullptr);
  if (error) {
    g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> key;
  if (stored) {
    if (const auto bytes = fromBase64(stored); bytes && bytes->size() == crypto_secretbox_KEYBYTES)
      key = std::string(bytes->begin(), bytes->end());
    secret_password_free(stored);
  }
  if (!key) {
    // No box exists yet, so libsodium is made ready before random bytes are drawn.
    ensureSodium();
    key = newKey();
    const std::string text = toBase64(reinterpret_cast<const unsigned char*>(key->data()), key->size());
    // The key is used only once it is stored: one that was not kept could not open the token after
    // a restart. Schema and attribute match the lookup above, so the next start finds it.
    if (!secret_password_store_sync(tokenKeySchema(), SECRET_COLLECTION_DEFAULT, "Kovo till session key", text.c_str(),
                                    nullptr, &error, "purpose", "session-token", nullptr)) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
  }
  return [k = *key] { return k; };
}

std::unique_ptr<SecretBox> makeTokenBox(const std::filesystem::path& configDir) {
  if (auto fromService = keyFromSecretService()) return std::make_unique<SodiumSecretBox>(std::move(*fromService));
  return std::make_unique<SodiumSecretBox>(keyFromFile(configDir / "token.key"));
}

}  // namespace kovo
