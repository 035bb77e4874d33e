// Tests of protected secrets: round trips, the stored form, tampering and the private key file.
#include "platform/secret.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

namespace brimvale::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

class Secrets : public test::Sandbox {
 protected:
  // keys() is the folder handed to SecretProtector::create, and key_file() is the file the tests
  // expect it to write there.
  fs::path keys() const { return dir() / "keys"; }
  fs::path key_file() const { return keys() / "secret.key"; }

  // lstat reports a symlink's own mode rather than its target's; the mask keeps the permission
  // bits and the special bits.
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

TEST_F(Secrets, RoundTripsEveryText) {
  auto protector = SecretProtector::create(keys());
  // The texts cover empty, a space, multi-byte UTF-8, an embedded NUL (kept by the explicit length
  // of 10), 4096 bytes, and a text that already starts with the prefix. Each one must read back
  // unchanged.
  const std::string texts[] = {"",
                               " ",
                               "hunter2",
                               "p\xC3\xA4ssw\xC3\xB6rd \xF0\x9F\x94\x91",
                               std::string("nul\0inside", 10),
                               std::string(4096, 'x'),
                               "dpapi:looks-protected"};
  for (const auto& text : texts) {
    // Only the first 24 characters go into the trace, so the 4096-byte text stays readable.
    SCOPED_TRACE(text.substr(0, 24));
    const auto stored = protect_secret(*protector, text);
    ASSERT_TRUE(stored);
    EXPECT_EQ(unprotect_secret(*protector, *stored), text);

    // The stored form: the prefix, then an even number of lower-case hexadecimal digits.
    ASSERT_TRUE(stored->starts_with("dpapi:"));
    // Skips the six characters of "dpapi:".
    const std::string hex = stored->substr(6);
    EXPECT_EQ(hex.size() % 2, 0u);
    EXPECT_TRUE(std::all_of(hex.begin(), hex.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  }
  // A fresh nonce every time: the same text never gives the same stored value.
  EXPECT_NE(protect_secret(*protector, "same"), protect_secret(*protector, "same"));
}

TEST_F(Secrets, KeyFileIsPrivateAndSharedByLaterProtectors) {
  ::umask(0);  // modes must not depend on the process's umask
  const auto stored = protect_secret(*SecretProtector::create(keys()), "hunter2");
  ::umask(022);
  ASSERT_TRUE(stored);
  EXPECT_EQ(mode_of(keys()), 0700u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  // The key is exactly 32 bytes.
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  // A later run (a new protector on the same folder) reads what the first one wrote.
  EXPECT_EQ(unprotect_secret(*SecretProtector::create(keys()), *stored), "hunter2");
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(keys()), fs::directory_iterator()), 1);
}

TEST_F(Secrets, UnreadableValuesReadAsAbsent) {
  auto protector = SecretProtector::create(keys());
  const std::string good = *protect_secret(*protector, "hunter2");
  const std::string other_key = *protect_secret(*SecretProtector::create(dir() / "other"), "hunter2");
  std::string flipped = good;
  // Changes the last hex digit, '0' to '1' and anything else to '0', so the final stored byte
  // differs.
  flipped[flipped.size() - 1] = flipped.back() == '0' ? '1' : '0';
  std::string flipped_nonce = good;
  // Index 10 is the fifth digit after the prefix, inside the third stored byte.
  flipped_nonce[10] = flipped_nonce[10] == 'a' ? 'b' : 'a';
  // A well-sealed blob whose content is not UTF-8 is refused too.
  const std::string not_utf8 = *protect_secret(*protector, "\xFF\xFE");

  struct Case {
    std::string name;
    std::string stored;
  };
  // Dropping one digit leaves an odd count, and dropping two removes a whole byte. The "+1", "g0"
  // and " 0" cases replace the digit pair at indexes 8 and 9, so the reader must refuse a sign, a
  // letter past f and a space. Every case must read as absent.
  const Case cases[] = {
      {"another user's key", other_key},
      {"tampered cipher text", flipped},
      {"tampered nonce", flipped_nonce},
      {"one digit removed", good.substr(0, good.size() - 1)},
      {"one byte removed", good.substr(0, good.size() - 2)},
      {"only the prefix", "dpapi:"},
      {"sign character in a pair", good.substr(0, 8) + "+1" + good.substr(10)},
      {"letter beyond f", good.substr(0, 8) + "g0" + good.substr(10)},
      {"white space in the hex", good.substr(0, 8) + " 0" + good.substr(10)},
      {"not UTF-8 inside", not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unprotect_secret(*protector, c.stored), std::nullopt);
  }
}

TEST_F(Secrets, UpperCaseHexReadsLikeLowerCase) {
  auto protector = SecretProtector::create(keys());
  std::string stored = *protect_secret(*protector, "hunter2");
  // Only the digits after the prefix are upper-cased; the prefix itself stays lower-case.
  std::transform(stored.begin() + 6, stored.end(), stored.begin() + 6,
                 [](char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(unprotect_secret(*protector, stored), "hunter2");
}

TEST_F(Secrets, ValuesWithoutPrefixArePlain) {
  auto protector = SecretProtector::create(keys());
  // Only an exact lower-case "dpapi:" at the start marks a protected value. An upper-case prefix,
  // a leading space, a missing colon and the empty text are all returned as stored.
  for (std::string_view plain : {"", "hunter2", "DPAPI:00ff", " dpapi:00", "dpapi"}) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(unprotect_secret(*protector, plain), std::string(plain));
  }
  EXPECT_FALSE(fs::exists(keys())) << "reading never creates a key";
}

TEST_F(Secrets, RefusesKeyFilesThatAreNotPrivate) {
  struct Case {
    std::string_view name;
    mode_t mode;
    std::uintmax_t size;
  };
  const Case cases[] = {
      {"readable by others", 0644, 32},
      {"readable by the group", 0640, 32},
      {"too short", 0600, 16},
      {"too long", 0600, 33},
  };
  // Each case first writes a proper key, then changes its mode or size. A fresh protector must
  // refuse both reading and writing and leave the file exactly as it found it. remove_all clears
  // the folder so the next case starts from nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stored = *protect_secret(*SecretProtector::create(keys()), "hunter2");
    ::chmod(key_file().c_str(), c.mode);
    fs::resize_file(key_file(), c.size);

    auto protector = SecretProtector::create(keys());
    EXPECT_EQ(unprotect_secret(*protector, stored), std::nullopt);
    EXPECT_EQ(protect_secret(*protector, "hunter2"), std::nullopt);
    EXPECT_EQ(fs::file_size(key_file()), c.size) << "a refused key file is never replaced";
    EXPECT_EQ(mode_of(key_file()), static_cast<unsigned>(c.mode));
    fs::remove_all(keys());
  }
}

TEST_F(Secrets, NeverFollowsLinks) {
  // A link in place of the key file.
  fs::create_directories(dir() / "elsewhere");
  // The linked file has the right size and mode, so only the link itself can be the reason it is
  // refused.
  std::ofstream(dir() / "elsewhere" / "key", std::ios::binary) << std::string(32, 'k');
  ::chmod((dir() / "elsewhere" / "key").c_str(), 0600);
  fs::create_directories(keys());
  ::chmod(keys().c_str(), 0700);
  fs::create_symlink(dir() / "elsewhere" / "key", key_file());
  EXPECT_EQ(protect_secret(*SecretProtector::create(keys()), "x"), std::nullopt);

  // A link in place of the key folder.
  fs::create_directory_symlink(dir() / "elsewhere", dir() / "linked-keys");
  EXPECT_EQ(protect_secret(*SecretProtector::create(dir() / "linked-keys"), "x"), std::nullopt);
  // A refused linked folder gets no key written through it.
  EXPECT_FALSE(fs::exists(dir() / "elsewhere" / "secret.key"));
}

// A named pipe in place of the key file must be refused, not block the opener for ever (every
// saved-server operation would wait behind it).
TEST_F(Secrets, RefusesAPipeInPlaceOfTheKeyFile) {
  fs::create_directories(keys());
  ::chmod(keys().c_str(), 0700);
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
  auto protector = SecretProtector::create(keys());
  EXPECT_EQ(protect_secret(*protector, "x"), std::nullopt);
  // "dpapi:00" is a well-formed one-byte value, so reading it needs the key and must touch the
  // file; a value without the prefix would never touch it.
  EXPECT_EQ(unprotect_secret(*protector, "dpapi:00"), std::nullopt);
  EXPECT_TRUE(fs::is_fifo(key_file())) << "a refused key file is never replaced";
}

// A folder that already exists with mode 0755 is narrowed to 0700 rather than refused.
TEST_F(Secrets, ClosesAnOpenKeyFolderOfOurs) {
  fs::create_directories(keys());
  ::chmod(keys().c_str(), 0755);
  ASSERT_TRUE(protect_secret(*SecretProtector::create(keys()), "x"));
  EXPECT_EQ(mode_of(keys()), 0700u);
}

TEST_F(Secrets, ConcurrentFirstUsesAgreeOnOneKey) {
  constexpr int count = 8;
  std::vector<std::optional<std::string>> stored(count);
  std::vector<std::shared_ptr<const SecretProtector>> protectors;
  // All eight protectors exist before any thread runs, so each first use races to create the key.
  // The jthreads join at the closing brace of the block.
  for (int i = 0; i < count; ++i) protectors.push_back(SecretProtector::create(keys()));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back(
          [&, i] { stored[i] = protect_secret(*protectors[i], "hunter" + std::to_string(i)); });
    }
  }
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(stored[i]);
    // Every protector opens every other one's value: they all use the one published key.
    EXPECT_EQ(unprotect_secret(*protectors[(i + 1) % count], *stored[i]), "hunter" + std::to_string(i));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(keys()), fs::directory_iterator()), 1);
}

TEST_F(Secrets, UserProtectorKeepsItsKeyUnderTheConfigFolder) {
  // Points the config folder at the sandbox. The second user_secret_protector() call reads what
  // the first one stored, through the key file checked just above.
  ScopedEnv config("XDG_CONFIG_HOME", dir().c_str());
  EXPECT_EQ(user_key_dir(), dir() / "dev.tolvanex.client" / "keys");
  const auto stored = protect_secret(*user_secret_protector(), "hunter2");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(fs::is_regular_file(dir() / "dev.tolvanex.client" / "keys" / "secret.key"));
  EXPECT_EQ(unprotect_secret(*user_secret_protector(), *stored), "hunter2");
}

}  // namespace
}  // namespace brimvale::platform
