// Minisign verification against signatures made by Debian's minisign command with keys made here.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>

#include "app_update/app_update.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_update_feed.hpp"
#include "support/sandbox.hpp"

namespace brimvale::app_update {
namespace {

using test::base64;

class MinisignTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ours_ = test::make_test_key(dir(), "ours");
    theirs_ = test::make_test_key(dir(), "theirs");
  }

  // Verifies `bytes` against `signature_file` (its text) with our key.
  Result<void> verify(const std::string& bytes, const std::string& signature_file,
                      std::uint64_t max_bytes = 1 << 20) {
    const auto path = dir() / "checked.bin";
    test::write_file(path, bytes);
    auto key = read_minisign_key(ours_.pubkey);
    EXPECT_TRUE(key) << key.error();
    auto signature = read_minisign_signature(base64(signature_file));
    if (!signature) return fail(signature.error());
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return verify_minisign(*key, *signature, fd.get(), max_bytes);
  }

  std::string signed_by(const test::TestKey& key, const std::string& bytes, bool legacy = false) {
    const auto path = dir() / "signed.bin";
    test::write_file(path, bytes);
    return test::sign_file(key, path, legacy, "timestamp:1700000000\tfile:package.tar.gz");
  }

  test::TestKey ours_;
  test::TestKey theirs_;
};

TEST_F(MinisignTest, AcceptsOnlyTheExactBytesSignedWithOurKey) {
  std::string package(200000, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 % 251);
  std::string flipped = package;
  flipped[123456] ^= 0x01;
  const std::string prehashed = signed_by(ours_, package);
  const std::string legacy = signed_by(ours_, package, true);
  std::string edited_comment = prehashed;
  edited_comment.replace(edited_comment.find("timestamp:1700000000"), 20, "timestamp:1800000000");

  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"prehashed", package, prehashed, std::nullopt},
      {"legacy", package, legacy, std::nullopt},
      {"another key", package, signed_by(theirs_, package), "the package was signed with another key"},
      {"flipped byte", flipped, prehashed, "the package does not match its signature"},
      {"flipped byte, legacy", flipped, legacy, "the package does not match its signature"},
      {"cut short", package.substr(0, package.size() - 1), prehashed, "the package does not match its signature"},
      {"edited trusted comment", package, edited_comment,
       "the trusted comment of the package signature does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = verify(c.bytes, c.signature);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
    } else {
      EXPECT_TRUE(got) << got.error();
    }
  }
}

TEST_F(MinisignTest, StopsReadingPastTheSizeLimit) {
  const std::string package(5000, 'p');
  const auto got = verify(package, signed_by(ours_, package), 4096);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "the package is larger than 4096 bytes");
}

TEST(MinisignFiles, RefusesWhatIsNotAKeyOrSignatureFile) {
  const std::string key_file =
      "untrusted comment: minisign public key A22BAE3A8F8C6ABB\nRWS7aoyPOq4rovwu16+T0rCzpjCIXaCQPUc6CD0sx/KKFpKjFKLMqpg9\n";
  ASSERT_TRUE(read_minisign_key(base64(key_file)));
  EXPECT_TRUE(read_minisign_key(base64(key_file) + "\n")) << "a pasted line break";

  struct Case {
    const char* name;
    std::string text;  // already Base64 where it should be
  };
  const Case bad_keys[] = {
      {"not Base64", "not base64!"},
      {"no comment line", base64("RWS7aoyPOq4rovwu16+T0rCzpjCIXaCQPUc6CD0sx/KKFpKjFKLMqpg9\n")},
      {"short key", base64("untrusted comment: k\nRWS7aoyPOq4rovwu16+T0rCzpjCIXaCQ\n")},
      {"another algorithm", base64("untrusted comment: k\n" + base64("Xx" + std::string(40, 'k')) + "\n")},
      {"empty", ""},
  };
  for (const auto& c : bad_keys) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_minisign_key(c.text));
  }

  const std::string sig_line = base64("ED" + std::string(72, 's'));
  const std::string global_line = base64(std::string(64, 'g'));
  const std::string good = "untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n" + global_line + "\n";
  auto read = read_minisign_signature(base64(good));
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->prehashed);
  EXPECT_EQ(read->trusted_comment, "t");
  const Case bad_signatures[] = {
      {"not Base64", "%%%"},
      {"a key file", base64(key_file)},
      {"three lines", base64("untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n")},
      {"unknown algorithm", base64("untrusted comment: u\n" + base64("EX" + std::string(72, 's')) +
                                   "\ntrusted comment: t\n" + global_line + "\n")},
      {"no trusted comment prefix",
       base64("untrusted comment: u\n" + sig_line + "\ncomment: t\n" + global_line + "\n")},
      {"short global signature",
       base64("untrusted comment: u\n" + sig_line + "\ntrusted comment: t\n" + base64("gg") + "\n")},
  };
  for (const auto& c : bad_signatures) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_minisign_signature(c.text));
  }
}

}  // namespace
}  // namespace brimvale::app_update
