// Protected secrets: passwords and keys sealed for the current user before they are stored.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brimvale::platform {

// Every protected secret begins with this text, followed by two lower-case hexadecimal digits
// per byte of the sealed blob. Stored values without it are plain secrets.
inline constexpr std::string_view protected_secret_prefix = "dpapi:";

// Seals and opens bytes so that only the current user on this computer can open them. The
// outside-world boundary of protected secrets; tests may hand in their own.
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;

  // The sealed blob of `plain`, or none when nothing can be sealed on this computer now.
  // Any thread, concurrently.
  virtual std::optional<std::string> seal(std::string_view plain) const = 0;

  // The bytes sealed in `blob`, or none when it cannot be opened here (another user's key,
  // damaged or cut short, no key yet). Any thread, concurrently.
  virtual std::optional<std::string> open(std::string_view blob) const = 0;

  // Authenticated encryption (XChaCha20-Poly1305, random nonce per blob) under a random 32-byte
  // key kept in `key_dir`/secret.key. The key is created on the first seal only: the folder with
  // mode 0700 (an existing one of ours is closed to 0700), the file with mode 0600, published
  // atomically so that concurrent first seals agree on one key; links are never followed. A key
  // file that is not a regular file of this user with mode 0600 (or stricter) and exactly 32
  // bytes is refused (a warn record without any secret) and never replaced. The key is cached
  // after the first successful load. Each call holds the protector's own lock and takes no other.
  static std::shared_ptr<const SecretProtector> create(std::filesystem::path key_dir);
};

// The key folder of the current user: config_dir(app_identifier)/"keys", apart from the
// database. None without XDG_CONFIG_HOME and HOME.
std::optional<std::filesystem::path> user_key_dir();

// The protector for the current user (create() on user_key_dir()); without a key folder, one
// that seals and opens nothing. Any thread.
std::shared_ptr<const SecretProtector> user_secret_protector();

// "dpapi:" followed by the lower-case hexadecimal of the sealed `secret`, or none when the
// protector cannot seal. Never falls back to the plain text. Any thread.
std::optional<std::string> protect_secret(const SecretProtector& protector, std::string_view secret);

// A value with the prefix: its secret, or none when the hexadecimal part has an odd length or a
// pair that is not two hexadecimal digits (either case), the blob does not open, or the bytes
// are not valid UTF-8. A value without the prefix (the empty text too) is returned unchanged as
// a plain secret. Any thread.
std::optional<std::string> unprotect_secret(const SecretProtector& protector, std::string_view stored);

}  // namespace brimvale::platform
