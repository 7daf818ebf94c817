// SecretBox: how the session token is kept at rest. The database only ever
// holds the sealed form; the key lives in the desktop's Secret Service when
// one answers, else in a per-user key file (mode 0600) outside the data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kovo {

class SecretBox {
 public:
  virtual ~SecretBox() = default;
  // Sealed text safe to store.
  virtual std::string protect(const std::string& secret) = 0;
  // The secret, or nullopt when the text does not open with this machine's key.
  virtual std::optional<std::string> unprotect(const std::string& sealed) = 0;
};

// libsodium secretbox under a 32-byte key obtained once from `loadKey`.
class SodiumSecretBox final : public SecretBox {
 public:
  // `loadKey` gives the key, creating and storing one on first use.
  explicit SodiumSecretBox(std::function<std::string()> loadKey);
  std::string protect(const std::string& secret) override;
  std::optional<std::string> unprotect(const std::string& sealed) override;

 private:
  const std::string& key();
  std::function<std::string()> loadKey_;
  std::optional<std::string> key_;
};

// The key in a file (created 0600 in a 0700 folder when missing).
std::function<std::string()> keyFromFile(std::filesystem::path file);
// The key in the Secret Service, or nullopt when none answers.
std::optional<std::function<std::string()>> keyFromSecretService();

// The production box: Secret Service when it answers, else the key file in `configDir`.
std::unique_ptr<SecretBox> makeTokenBox(const std::filesystem::path& configDir);

}  // namespace kovo
