// Protected secrets on Linux: libsodium authenticated encryption under a private per-user key file.
#include "platform/secret.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/config.hpp"
#include "log/log.hpp"
#include "platform/folders.hpp"
#include "platform/unique_fd.hpp"
#include "platform/unicode.hpp"

namespace fs = std::filesystem;

namespace brimvale::platform {
namespace {

constexpr std::string_view log_target = "brimvale_lib";
constexpr const char* key_file_name = "secret.key";
// Sizes of libsodium's XChaCha20-Poly1305 IETF construction: 32-byte key, 24-byte nonce, 16-byte
// tag.
constexpr std::size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Blob layout: format byte, nonce, cipher text with its tag. The context binds blobs to this use.
constexpr unsigned char blob_format = 1;
// Passed as additional authenticated data to encrypt and decrypt, so a blob sealed with different
// context bytes fails to open.
constexpr std::string_view blob_context = "dev.tolvanex.client protected secret 1";

static_assert(key_size == 32);

bool sodium_ready() noexcept {
  // sodium_init runs once through a function-local static; its result is kept, so a failed start
  // is not retried in this process.
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

struct Key {
  std::array<unsigned char, key_size> bytes{};
  // Zeroes the key bytes whenever a Key goes, including when key_locked resets a half-loaded key.
  ~Key() { ::sodium_memzero(bytes.data(), bytes.size()); }
};

// Why a key could not be had; an empty reason means "no key yet" and is not worth a record.
struct KeyProblem {
  std::string reason;
};

// Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure so the
// loop cannot spin.
bool write_all(int fd, const unsigned char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reaching end of file before `size` bytes have been read returns false.
bool read_all(int fd, unsigned char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class KeyFileProtector final : public SecretProtector {
 public:
  explicit KeyFileProtector(fs::path dir) : dir_(std::move(dir)) {}

  std::optional<std::string> seal(std::string_view plain) const override {
    std::lock_guard lock(mutex_);
    const Key* key = key_locked(true);
    if (!key) return std::nullopt;
    // One format byte, the nonce, then cipher text and tag: a 10-byte secret gives 1 + 24 + 10 +
    // 16 = 51 bytes. A fresh random nonce per call makes two seals of the same text differ.
    std::string blob(1 + nonce_size + plain.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    out[0] = blob_format;
    ::randombytes_buf(out + 1, nonce_size);
    unsigned long long written = 0;
    if (::crypto_aead_xchacha20poly1305_ietf_encrypt(
            out + 1 + nonce_size, &written, reinterpret_cast<const unsigned char*>(plain.data()),
            plain.size(), reinterpret_cast<const unsigned char*>(blob_context.data()), blob_context.size(),
            nullptr, out + 1, key->bytes.data()) != 0) {
      return std::nullopt;
    }
    // `written` counts cipher text plus tag, so the blob keeps exactly the bytes produced.
    blob.resize(1 + nonce_size + static_cast<std::size_t>(written));
    return blob;
  }

  std::optional<std::string> open(std::string_view blob) const override {
    // Too short or wrong format byte is rejected before the lock is taken or the key is loaded.
    if (blob.size() < 1 + nonce_size + tag_size) return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    if (in[0] != blob_format) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Opening never creates a key: with no key file yet this returns none and writes nothing.
    const Key* key = key_locked(false);
    if (!key) return std::nullopt;
    // The cipher text with its tag; the check above guarantees it is at least tag_size, so the
    // plain buffer size cannot underflow.
    const std::size_t sealed = blob.size() - 1 - nonce_size;
    std::string plain(sealed - tag_size, '\0');
    unsigned long long written = 0;
    if (::crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &written, nullptr, in + 1 + nonce_size, sealed,
            reinterpret_cast<const unsigned char*>(blob_context.data()), blob_context.size(), in + 1,
            key->bytes.data()) != 0) {
      return std::nullopt;
    }
    plain.resize(static_cast<std::size_t>(written));
    return plain;
  }

 private:
  // The cached key, else loads it (creating it when `create`); none on failure. Needs mutex_.
  const Key* key_locked(bool create) const {
    if (key_) return &*key_;
    if (!sodium_ready()) {
      report_locked("the cryptographic library could not start");
      return nullptr;
    }
    // The key is loaded straight into the cached slot, whose destructor zeroes it if loading fails
    // and it is reset.
    key_.emplace();
    if (auto p = load_locked(create, *key_)) {
      key_.reset();
      if (!p->reason.empty()) report_locked(p->reason);
      return nullptr;
    }
    // A success clears the last reason, so the same failure later on is logged again.
    reported_.clear();
    return &*key_;
  }

  // One warn record per new reason, so a broken key file does not flood the log.
  void report_locked(const std::string& reason) const {
    // Only a reason that differs from the previous one is logged; the same reason repeated writes
    // one record.
    if (reason == reported_) return;
    reported_ = reason;
    log::warn(log_target, "Secrets cannot be protected or read: {}", reason);
  }

  // None when `key` has been filled; a problem with an empty reason means there is no key yet, as
  // when the folder or file is absent and `create` is false.
  std::optional<KeyProblem> load_locked(bool create, Key& key) const {
    if (create) {
      if (auto err = ensure_private_dir(dir_)) return KeyProblem{*err};
    }
    // The folder is opened without following links and checked through its descriptor; the key
    // file is then opened relative to that descriptor, so owner and mode checks apply to the
    // folder actually used.
    UniqueFd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
      if (errno == ENOENT && !create) return KeyProblem{};
      return KeyProblem{
          fmt::format("cannot open the key folder {}: {}", dir_.string(), std::strerror(errno))};
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) {
      return KeyProblem{
          fmt::format("cannot inspect the key folder {}: {}", dir_.string(), std::strerror(errno))};
    }
    if (st.st_uid != ::geteuid()) {
      return KeyProblem{fmt::format("the key folder {} belongs to another user", dir_.string())};
    }
    // Group or other permission bits on the folder are tightened to 0700; only a failing chmod
    // makes this a problem.
    if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
      return KeyProblem{fmt::format("the key folder {} is open to other users", dir_.string())};
    }

    // Two tries: the first may lose the publishing race (make_key answers an empty reason) and the
    // second reads the winner's file; a file gone again both times ends at the error below.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // O_NONBLOCK keeps the open from waiting on a FIFO; read_key then rejects anything that is
      // not a regular file.
      UniqueFd file(::openat(dir.get(), key_file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.valid()) return read_key(file.get(), key);
      if (errno != ENOENT) {
        return KeyProblem{
            fmt::format("cannot open the key file in {}: {}", dir_.string(), std::strerror(errno))};
      }
      if (!create) return KeyProblem{};
      auto made = make_key(dir.get(), key);
      if (!made) return std::nullopt;
      if (!made->reason.empty()) return made;
      // Another process published its key first: read that one.
    }
    return KeyProblem{fmt::format("the key file in {} keeps disappearing", dir_.string())};
  }

  // Checks the open descriptor, not a path: a regular file owned by the effective user, with no
  // group or other bits, and exactly key_size bytes.
  std::optional<KeyProblem> read_key(int fd, Key& key) const {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      return KeyProblem{
          fmt::format("cannot inspect the key file in {}: {}", dir_.string(), std::strerror(errno))};
    }
    if (!S_ISREG(st.st_mode))
      return KeyProblem{fmt::format("the key file in {} is not a file", dir_.string())};
    if (st.st_uid != ::geteuid()) {
      return KeyProblem{fmt::format("the key file in {} belongs to another user", dir_.string())};
    }
    if ((st.st_mode & 077) != 0) {
      return KeyProblem{fmt::format("the key file in {} is open to other users", dir_.string())};
    }
    if (st.st_size != static_cast<off_t>(key_size)) {
      return KeyProblem{fmt::format("the key file in {} has the wrong size", dir_.string())};
    }
    if (!read_all(fd, key.bytes.data(), key.bytes.size())) {
      return KeyProblem{fmt::format("cannot read the key file in {}", dir_.string())};
    }
    return std::nullopt;
  }

  // Writes a new key under a temporary name and links it into place without replacing anything.
  // None: `key` holds the published key. An empty reason: someone else published first.
  std::optional<KeyProblem> make_key(int dir, Key& key) const {
    ::randombytes_buf(key.bytes.data(), key.bytes.size());
    // Eight random bytes give 16 hex digits, so the temporary name is the key file name, ".new-"
    // and those digits, and concurrent processes write to different names.
    std::array<unsigned char, 8> tag{};
    ::randombytes_buf(tag.data(), tag.size());
    std::array<char, 2 * 8 + 1> tag_hex{};
    ::sodium_bin2hex(tag_hex.data(), tag_hex.size(), tag.data(), tag.size());
    const std::string temp = fmt::format("{}.new-{}", key_file_name, tag_hex.data());

    // Saves errno before unlinkat can overwrite it, then removes the temporary file.
    auto failed = [&](std::string what) {
      const int saved = errno;
      ::unlinkat(dir, temp.c_str(), 0);
      return KeyProblem{
          fmt::format("cannot {} the key file in {}: {}", what, dir_.string(), std::strerror(saved))};
    };
    {
      // O_EXCL refuses any existing name; fchmod then sets 0600 exactly whatever the umask, and
      // fsync runs before publishing so the published name never points at unwritten bytes.
      UniqueFd file(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!file.valid())
        return KeyProblem{
            fmt::format("cannot create a key file in {}: {}", dir_.string(), std::strerror(errno))};
      if (::fchmod(file.get(), 0600) != 0) return failed("protect");
      if (!write_all(file.get(), key.bytes.data(), key.bytes.size())) return failed("write");
      if (::fsync(file.get()) != 0) return failed("write");
    }
    // linkat fails with EEXIST when a key file already exists, so an existing key is never
    // replaced; the rename fallback keeps that rule with RENAME_NOREPLACE.
    int linked = ::linkat(dir, temp.c_str(), dir, key_file_name, 0);
    if (linked != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV)) {
      // File systems without hard links: an exclusive rename does the same.
      linked = ::renameat2(dir, temp.c_str(), dir, key_file_name, RENAME_NOREPLACE);
    }
    if (linked != 0) {
      // Another process published first: the temporary file is removed and the empty reason sends
      // load_locked back to read that key.
      if (errno == EEXIST) {
        ::unlinkat(dir, temp.c_str(), 0);
        return KeyProblem{};
      }
      return failed("publish");
    }
    ::unlinkat(dir, temp.c_str(), 0);
    ::fsync(dir);
    // The temporary name has been removed (nothing is left to remove after a rename) and the
    // folder synced so the new name persists; `key` holds the published bytes.
    return std::nullopt;
  }

  fs::path dir_;
  mutable std::mutex mutex_;
  // Mutable so the const seal and open can load and cache the key; guarded by mutex_.
  mutable std::optional<Key> key_;
  mutable std::string reported_;
};

// Stands in when the user has no configuration folder: nothing can be sealed or opened.
class NoProtector final : public SecretProtector {
 public:
  // Both calls always answer none.
  std::optional<std::string> seal(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> open(std::string_view) const override { return std::nullopt; }
};

// Accepts digits in either case; any other character gives -1, which unprotect_secret treats as a
// malformed value.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::shared_ptr<const SecretProtector> SecretProtector::create(fs::path key_dir) {
  return std::make_shared<KeyFileProtector>(std::move(key_dir));
}

std::optional<fs::path> user_key_dir() {
  auto dir = config_dir(app_identifier);
  if (!dir) return std::nullopt;
  // A "keys" folder under the configuration folder; none when there is no configuration folder.
  return *dir / "keys";
}

std::shared_ptr<const SecretProtector> user_secret_protector() {
  if (auto dir = user_key_dir()) return SecretProtector::create(std::move(*dir));
  // Without a configuration folder every seal and open answers none.
  return std::make_shared<NoProtector>();
}

std::optional<std::string> protect_secret(const SecretProtector& protector, std::string_view secret) {
  auto blob = protector.seal(secret);
  if (!blob) return std::nullopt;
  // Two lowercase hex digits per blob byte after the prefix: a byte 0xA7 becomes "a7", and a
  // 51-byte blob becomes 102 digits.
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(protected_secret_prefix.size() + 2 * blob->size());
  out.append(protected_secret_prefix);
  for (unsigned char b : *blob) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::optional<std::string> unprotect_secret(const SecretProtector& protector, std::string_view stored) {
  // A value without the prefix is taken as stored in plain and returned unchanged.
  if (!stored.starts_with(protected_secret_prefix)) return std::string(stored);
  const std::string_view hex = stored.substr(protected_secret_prefix.size());
  // An odd digit count or any non-hex character makes the value unreadable.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string blob;
  blob.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Rebuilds one byte from two digits: 'a' and '7' give 10 << 4 | 7 = 167.
    blob.push_back(static_cast<char>(high << 4 | low));
  }
  auto plain = protector.open(blob);
  if (!plain) return std::nullopt;
  // A decrypted text that is not valid UTF-8 is zeroed before it is dropped, so its bytes do not
  // linger.
  if (!is_valid_utf8(*plain)) {
    ::sodium_memzero(plain->data(), plain->size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace brimvale::platform
