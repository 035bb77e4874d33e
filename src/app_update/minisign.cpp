// Minisign public keys and signatures, checked with libsodium: Ed25519 over the file's bytes
// ("Ed") or over their BLAKE2b-512 hash ("ED"), plus the global signature over the trusted comment.
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "app_update/app_update.hpp"

namespace brimvale::app_update {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// from_base64 accepts up to twice this length, which leaves room for the outer Base64 layer around
// a whole file.
constexpr std::size_t max_file_text = 4096;  // a key or signature file is a few hundred bytes

// The static is initialised once per process, so sodium_init runs a single time. A failed start is
// remembered and not retried.
bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

// Standard Base64, all of it; characters in `ignore` (line breaks of a pasted file) are skipped.
std::optional<std::string> from_base64(std::string_view text, const char* ignore) {
  // The buffer holds three bytes per four characters plus slack. For example, 56 characters give
  // 42 + 3 = 45 bytes, and `length` then trims it to what was decoded.
  if (!sodium_ready() || text.size() > max_file_text * 2) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // `end` must reach the end of the text, so any trailing characters sodium stopped at make the
  // whole text invalid.
  if (::sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          ignore, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a key or signature file; a final line break and CRs before line breaks are
// dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For example, "a\r\nb\n" gives "a" and "b": the loop stops on empty text, so a final newline
  // adds no empty line, while "a\n\nb" keeps an empty middle line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& to, std::string_view from) {
  // Exactly N bytes are copied, so every caller must have checked that `from` holds at least N
  // bytes.
  std::memcpy(to.data(), from.data(), N);
}

// Reads the whole of `fd` from offset 0 in blocks, handing each to `take`.
template <class Take>
Result<std::uint64_t> read_all(int fd, std::uint64_t max_bytes, Take take) {
  // pread with an explicit offset ignores and leaves unchanged the descriptor's position. The size
  // check runs before `take`, so a block that crosses `max_bytes` is never handed over.
  std::vector<unsigned char> block(64 * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, block.data(), block.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("the package could not be read: {}", std::strerror(errno)));
    if (n == 0) return offset;
    offset += static_cast<std::uint64_t>(n);
    if (offset > max_bytes) return fail(fmt::format("the package is larger than {} bytes", max_bytes));
    take(block.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<MinisignKey> read_minisign_key(std::string_view base64_file) {
  // The key arrives Base64-encoded as a whole file, and its second line is Base64 again.
  const auto file = from_base64(base64_file, "\r\n");
  if (!file) return fail("the update key is not Base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
    return fail("the update key is not a minisign public key");
  const auto key = from_base64(lines[1], nullptr);
  // The 42 bytes are laid out as a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519
  // public key.
  if (!key || key->size() != 42 || !key->starts_with("Ed"))
    return fail("the update key is not a minisign Ed25519 public key");
  MinisignKey out;
  copy_bytes(out.key_id, std::string_view(*key).substr(2, 8));
  copy_bytes(out.public_key, std::string_view(*key).substr(10, 32));
  return out;
}

Result<MinisignSignature> read_minisign_signature(std::string_view base64_file) {
  const auto file = from_base64(base64_file, "\r\n");
  if (!file) return fail("the package signature is not Base64 text");
  const auto lines = lines_of(*file);
  // Four lines are expected: the untrusted comment, the signature, the trusted comment and the
  // global signature.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return fail("the package signature is not a minisign signature");
  const auto sig = from_base64(lines[1], nullptr);
  const auto global = from_base64(lines[3], nullptr);
  // The 74 signature bytes are a 2-byte algorithm tag, an 8-byte key id and a 64-byte signature.
  // The global signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return fail("the package signature is not a minisign signature");
  MinisignSignature out;
  // A tag of "ED" means the signature covers the BLAKE2b hash of the file, and "Ed" means it
  // covers the raw bytes.
  if (sig->starts_with("ED")) {
    out.prehashed = true;
  } else if (sig->starts_with("Ed")) {
    out.prehashed = false;
  } else {
    return fail("the package signature uses an unknown algorithm");
  }
  copy_bytes(out.key_id, std::string_view(*sig).substr(2, 8));
  copy_bytes(out.signature, std::string_view(*sig).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_bytes(out.global_signature, *global);
  return out;
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, int fd,
                             std::uint64_t max_bytes) {
  if (!sodium_ready()) return fail("the signature check could not start");
  // Comparing key ids first means a package signed by another key is refused before any of the
  // file is read.
  if (signature.key_id != key.key_id) return fail("the package was signed with another key");

  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    ::crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    auto read = read_all(fd, max_bytes, [&](const unsigned char* data, std::size_t n) {
      ::crypto_generichash_update(&state, data, n);
    });
    if (!read) return fail(read.error());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    ::crypto_generichash_final(&state, hash.data(), hash.size());
    valid = ::crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                          key.public_key.data()) == 0;
  } else {
    // The legacy form signs the bytes themselves, so they are checked in one piece.
    std::vector<unsigned char> bytes;
    auto read = read_all(fd, max_bytes, [&](const unsigned char* data, std::size_t n) {
      // The whole package is held in memory here, up to `max_bytes`.
      bytes.insert(bytes.end(), data, data + n);
    });
    if (!read) return fail(read.error());
    valid = ::crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(),
                                          key.public_key.data()) == 0;
  }
  if (!valid) return fail("the package does not match its signature");

  // The global message is the 64-byte file signature followed by the trusted comment's bytes.
  // Verifying it with the same key ties the comment to this particular signature.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (::crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.public_key.data()) != 0) {
    return fail("the trusted comment of the package signature does not verify");
  }
  return {};
}

}  // namespace brimvale::app_update
