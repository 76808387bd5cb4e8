// The signature check against packages signed by the real minisign program.
#include <gtest/gtest.h>

#include "support.hpp"
#include "update/minisign.hpp"
#include "update/verify.hpp"

namespace {

using namespace update_test;
using orvane::update::verify_package;
namespace minisign = orvane::update::minisign;

struct Signed {
  TempDir dir;
  KeyPair keys = make_keys(dir.path(), "release");
  KeyPair other = make_keys(dir.path(), "other");
  fs::path package = dir.path() / "orvane-0.2.8.tar.gz";
  std::string content = tar_gz(app_entries("orvane", "0.2.8"));

  Signed() { write_file(package, content); }
  std::vector<std::uint8_t> bytes() const { return bytes_of(content); }
};

TEST(Minisign, PrehashedAndLegacySignaturesVerify) {
  Signed s;
  for (bool legacy : {false, true}) {
    const std::string signature = sign(s.keys, s.package, "timestamp:1\tfile:p.tar.gz\tversion:0.2.8", legacy);
    const auto verified = verify_package(s.keys.public_base64(), signature, s.bytes());
    ASSERT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    EXPECT_EQ(verified->algorithm[1], legacy ? 'd' : 'D');
    EXPECT_EQ(verified->trusted_comment, "timestamp:1\tfile:p.tar.gz\tversion:0.2.8");
  }
}

TEST(Minisign, EveryTamperingFailsWithItsText) {
  Signed s;
  const std::string good = sign(s.keys, s.package, "version:0.2.8");
  const std::string signature_file = *minisign::base64_decode(good);

  auto with_line = [&](std::size_t index, const std::function<std::string(std::string)>& change) {
    std::vector<std::string> lines;
    std::istringstream in(signature_file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.at(index) = change(lines.at(index));
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return base64(out);
  };
  // Decodes a Base64 line, flips one byte at `at`, encodes it again.
  auto flip = [](std::size_t at) {
    return [at](std::string line) {
      std::string raw = *minisign::base64_decode(line);
      raw.at(at) ^= 0x01;
      return base64(raw);
    };
  };
  std::vector<std::uint8_t> flipped_package = s.bytes();
  flipped_package[flipped_package.size() / 2] ^= 0x40;

  const struct {
    const char* what;
    std::string key;
    std::string signature;
    std::vector<std::uint8_t> package;
    std::string_view text;
  } cases[] = {
      {"another key", s.other.public_base64(), good, s.bytes(), minisign::kDifferentKey},
      {"a flipped byte in the package", s.keys.public_base64(), good, flipped_package, minisign::kVerificationFailed},
      {"a corrupted signature", s.keys.public_base64(), with_line(1, flip(20)), s.bytes(),
       minisign::kVerificationFailed},
      {"a changed trusted comment", s.keys.public_base64(),
       with_line(2, [](std::string) { return std::string("trusted comment: version:0.2.9"); }), s.bytes(),
       minisign::kVerificationFailed},
      {"a corrupted global signature", s.keys.public_base64(), with_line(3, flip(5)), s.bytes(),
       minisign::kVerificationFailed},
      {"an unknown algorithm", s.keys.public_base64(),
       with_line(1, [](std::string line) {
         std::string raw = *minisign::base64_decode(line);
         raw[1] = 'X';
         return base64(raw);
       }),
       s.bytes(), minisign::kUnsupportedAlgorithm},
      {"a short signature line", s.keys.public_base64(), with_line(1, [](std::string line) { return line.substr(4); }),
       s.bytes(), minisign::kInvalidEncoding},
      {"a signature file without its trusted comment", s.keys.public_base64(),
       with_line(2, [](std::string line) { return line.substr(9); }), s.bytes(), minisign::kInvalidEncoding},
      {"bad Base64 around the signature", s.keys.public_base64(), "not*base64!", s.bytes(),
       orvane::update::kSignatureNotDecoded},
      {"the Base64 of something else", s.keys.public_base64(), base64("hello"), s.bytes(), minisign::kInvalidEncoding},
      {"a bad Base64 key", "%%%", good, s.bytes(), minisign::kInvalidEncoding},
      {"no key", "", good, s.bytes(), orvane::update::kNoPublicKey},
  };
  for (const auto& c : cases) {
    const auto verified = verify_package(c.key, c.signature, c.package);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.text) << c.what;
  }
}

TEST(Minisign, TheSignedVersionMustBeTheAnnouncedOne) {
  const auto announced = *orvane::update::parse_version("0.2.8");
  const struct {
    const char* comment;
    bool accepted;
  } cases[] = {
      {"version:0.2.8", true},
      {"timestamp:1\tfile:p.tar.gz\tversion:v0.2.8", true},
      {"timestamp:1\tfile:p.tar.gz", true},  // no version field
      {"", true},
      {"version:0.2.9", false},
      {"file:version:0.2.9\tversion:0.2.8", true},  // the field must begin with it
      {"version:0.2.8+1", false},
      {"version:next", false},
      {"version:0.2.9\tversion:0.2.8", false},  // the first one counts
  };
  for (const auto& c : cases) {
    const auto checked = minisign::check_signed_version(c.comment, announced);
    EXPECT_EQ(static_cast<bool>(checked), c.accepted) << c.comment;
  }
  EXPECT_EQ(minisign::check_signed_version("version:0.2.9", announced).error(),
            "The update was signed for version 0.2.9 but the update endpoint announced version 0.2.8. The endpoint "
            "response may have been tampered with to force installing a different release.");
}

TEST(Minisign, ReadsKeyFilesAsMinisignWritesThem) {
  Signed s;
  const auto key = minisign::read_public_key(read_file(s.keys.public_file));
  ASSERT_TRUE(key) << key.error();
  // The key line alone (as `minisign -P` takes it) reads the same.
  std::istringstream lines(read_file(s.keys.public_file));
  std::string comment, key_line;
  std::getline(lines, comment);
  std::getline(lines, key_line);
  const auto bare = minisign::read_public_key(key_line);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->key, key->key);
  EXPECT_EQ(bare->key_id, key->key_id);
  EXPECT_EQ(s.keys.public_base64().size(), 152u);  // the configured key's form
  EXPECT_EQ(minisign::read_public_key("untrusted comment: x\nRWQ\n").error(), minisign::kInvalidEncoding);
}

}  // namespace
