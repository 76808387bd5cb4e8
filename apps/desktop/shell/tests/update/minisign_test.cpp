// The signature check against packages signed by the real minisign program.
#include <gtest/gtest.h>

#include "support.hpp"
#include "update/minisign.hpp"
#include "update/verify.hpp"

namespace {

using namespace update_test;
using orvane::update::parse_version;
namespace minisign = orvane::update::minisign;

// The pair used by verify_package below: k027 is the installed version and k028 the announced one.
// The results are dereferenced unchecked, so the literals have to be valid versions.
const orvane::update::Version k027 = *parse_version("0.2.7");
const orvane::update::Version k028 = *parse_version("0.2.8");

// A package signed by nobody yet, with two key pairs that differ. The folder has to be declared
// first, because the keys and the package are created in it.
struct Signed {
  TempDir dir;
  KeyPair keys = make_keys(dir.path(), "release");
  KeyPair other = make_keys(dir.path(), "other");
  fs::path package = dir.path() / "orvane-0.2.8.tar.gz";
  // Built once and kept, so that the bytes written to the file, which get signed, are the same
  // ones that are later verified from memory.
  std::string content = tar_gz(app_entries("orvane", "0.2.8"));

  Signed() { write_file(package, content); }
};

// 0.2.8 announced, 0.2.7 installed.
orvane::Result<std::monostate> verify_package(const std::string& key, const std::string& signature,
                                              std::string_view package) {
  return orvane::update::verify_package({key, signature, k028, k027}, package_of(package));
}

TEST(Minisign, PrehashedAndLegacySignaturesVerify) {
  Signed s;
  // The flag chooses the kind of signature that is made. The verifier is not told which one it
  // gets and has to find out from the signature itself.
  for (bool legacy : {false, true}) {
    const std::string signature = sign(s.keys, s.package, "timestamp:1\tfile:p.tar.gz\tversion:0.2.8", legacy);
    // The signature travels as the Base64 of the whole signature file, so it is decoded once
    // before the file's own lines can be read.
    const auto signature_file = minisign::read_signature(*minisign::base64_decode(signature));
    ASSERT_TRUE(signature_file);
    EXPECT_EQ(minisign::is_prehashed(*signature_file), !legacy);
    const auto verified = verify_package(s.keys.public_base64(), signature, s.content);
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    // Either kind notices a changed byte.
    std::string changed = s.content;
    // XOR with a bit that is set changes the byte whatever its value was, which assigning a fixed
    // value would not ensure.
    changed[changed.size() / 3] ^= 0x10;
    EXPECT_EQ(verify_package(s.keys.public_base64(), signature, changed).error(), minisign::kVerificationFailed)
        << (legacy ? "legacy" : "prehashed");
  }
}

// An empty package is a package like any other to the signature.
TEST(Minisign, AnEmptyFileVerifies) {
  Signed s;
  // Replaces the package before it is signed. The signature then covers no bytes, which matches
  // the empty text handed to the verifier.
  write_file(s.package, "");
  for (bool legacy : {false, true}) {
    const auto verified = verify_package(s.keys.public_base64(), sign(s.keys, s.package, "version:0.2.8", legacy), "");
    EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
  }
}

TEST(Minisign, EveryTamperingFailsWithItsText) {
  Signed s;
  // The starting point for the table. It is valid in every respect, so each case that alters it
  // shows the effect of that one change.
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
    // Keeps the position by value, since the returned function is used after flip has returned.
    return [at](std::string line) {
      std::string raw = *minisign::base64_decode(line);
      raw.at(at) ^= 0x01;
      return base64(raw);
    };
  };
  std::string flipped_package = s.content;
  flipped_package[flipped_package.size() / 2] ^= 0x40;

  // The texts also fix the order of the checks. A trusted comment changed to version 0.2.9 gives
  // the verification error and not the one about versions, so the comment is authenticated before
  // its version is believed. Cutting four Base64 characters off the signature line removes three
  // bytes and leaves valid Base64, so that case is refused for its length.
  const struct {
    const char* what;
    std::string key;
    std::string signature;
    std::string package;
    std::string_view text;
  } cases[] = {
      {"another key", s.other.public_base64(), good, s.content, minisign::kDifferentKey},
      {"a good signature without the version", s.keys.public_base64(), sign(s.keys, s.package, "timestamp:1"),
       s.content, minisign::kNoSignedVersion},
      {"a good legacy signature without the version", s.keys.public_base64(),
       sign(s.keys, s.package, "timestamp:1", true), s.content, minisign::kNoSignedVersion},
      {"a flipped byte in the package", s.keys.public_base64(), good, flipped_package, minisign::kVerificationFailed},
      {"a corrupted signature", s.keys.public_base64(), with_line(1, flip(20)), s.content,
       minisign::kVerificationFailed},
      {"a changed trusted comment", s.keys.public_base64(),
       with_line(2, [](std::string) { return std::string("trusted comment: version:0.2.9"); }), s.content,
       minisign::kVerificationFailed},
      {"a corrupted global signature", s.keys.public_base64(), with_line(3, flip(5)), s.content,
       minisign::kVerificationFailed},
      {"an unknown algorithm", s.keys.public_base64(),
       with_line(1, [](std::string line) {
         std::string raw = *minisign::base64_decode(line);
         // The first two bytes name the algorithm. Changing the second gives a name that is not
         // known, while the key id and the signature behind it stay intact.
         raw[1] = 'X';
         return base64(raw);
       }),
       s.content, minisign::kUnsupportedAlgorithm},
      {"a short signature line", s.keys.public_base64(), with_line(1, [](std::string line) { return line.substr(4); }),
       s.content, minisign::kInvalidEncoding},
      {"a signature file without its trusted comment", s.keys.public_base64(),
       with_line(2, [](std::string line) { return line.substr(9); }), s.content, minisign::kInvalidEncoding},
      {"bad Base64 around the signature", s.keys.public_base64(), "not*base64!", s.content,
       orvane::update::kSignatureNotDecoded},
      {"the Base64 of something else", s.keys.public_base64(), base64("hello"), s.content, minisign::kInvalidEncoding},
      {"a bad Base64 key", "%%%", good, s.content, minisign::kInvalidEncoding},
      {"no key", "", good, s.content, orvane::update::kNoPublicKey},
  };
  for (const auto& c : cases) {
    const auto verified = verify_package(c.key, c.signature, c.package);
    ASSERT_FALSE(verified) << c.what;
    // The whole text is compared here, so no case can pass with a message that merely begins
    // alike.
    EXPECT_EQ(verified.error(), c.text) << c.what;
  }
}

// The trusted comment names the announced version, newer than the installed one.
TEST(Minisign, TheSignedVersionMustBeTheAnnouncedOneAndNewer) {
  // Calls the version check directly with comments as text, so no signing is needed. The rows fix
  // how the field is found (it must start a tab-separated part, and the first one counts), that
  // 0.2.8+1 is not the same as 0.2.8, and that a pre-release such as 0.2.7-rc.1 is older than
  // 0.2.7.
  const struct {
    const char* comment;
    const char* announced;
    const char* installed;
    const char* refusal;  // the start of the text; nullptr: accepted
  } cases[] = {
      {"version:0.2.8", "0.2.8", "0.2.7", nullptr},
      {"timestamp:1\tfile:p.tar.gz\tversion:v0.2.8", "0.2.8", "0.2.7", nullptr},
      {"file:version:0.2.9\tversion:0.2.8", "0.2.8", "0.2.7", nullptr},  // the field must begin with it
      {"version:0.2.8-beta.1", "0.2.8-beta.1", "0.2.7", nullptr},
      {"timestamp:1\tfile:p.tar.gz", "0.2.8", "0.2.7", minisign::kNoSignedVersion.data()},
      {"", "0.2.8", "0.2.7", minisign::kNoSignedVersion.data()},
      {"versions:0.2.8", "0.2.8", "0.2.7", minisign::kNoSignedVersion.data()},
      {"version:0.2.9", "0.2.8", "0.2.7", "The update was signed for version 0.2.9 but the update endpoint announced"},
      {"version:0.2.8+1", "0.2.8", "0.2.7", "The update was signed for version 0.2.8+1 but"},
      {"version:next", "0.2.8", "0.2.7", "The update was signed for version next but"},
      {"version:0.2.9\tversion:0.2.8", "0.2.8", "0.2.7", "The update was signed for version 0.2.9 but"},  // the first counts
      {"version:0.0.1", "0.0.1", "0.2.8", "The update was signed for version 0.0.1, which is not newer"},
      {"version:0.2.7", "0.2.7", "0.2.7", "The update was signed for version 0.2.7, which is not newer"},
      {"version:0.2.7-rc.1", "0.2.7-rc.1", "0.2.7", "The update was signed for version 0.2.7-rc.1, which is not newer"},
  };
  for (const auto& c : cases) {
    // The announced and installed versions are dereferenced unchecked and must parse. The comment
    // need not: "version:next" is a case for the check itself, which quotes it in its refusal.
    const auto checked =
        minisign::check_signed_version(c.comment, *parse_version(c.announced), *parse_version(c.installed));
    if (!c.refusal) {
      EXPECT_TRUE(checked) << c.comment << ": " << checked.error();
      continue;
    }
    ASSERT_FALSE(checked) << c.comment;
    EXPECT_TRUE(checked.error().starts_with(c.refusal)) << c.comment << ": " << checked.error();
  }
  // The table compares only how the texts begin. These two checks fix both messages to their last
  // word.
  EXPECT_EQ(minisign::check_signed_version("version:0.2.9", k028, k027).error(),
            "The update was signed for version 0.2.9 but the update endpoint announced version 0.2.8. The endpoint "
            "response may have been tampered with to force installing a different release.");
  // Signed and announced versions agree here, so only the comparison with the installed version
  // can refuse it.
  EXPECT_EQ(minisign::check_signed_version("version:0.0.1", *parse_version("0.0.1"), k028).error(),
            "The update was signed for version 0.0.1, which is not newer than the installed version 0.2.8.");
}

TEST(Minisign, ReadsKeyFilesAsMinisignWritesThem) {
  Signed s;
  const auto key = minisign::read_public_key(read_file(s.keys.public_file));
  ASSERT_TRUE(key) << key.error();
  // The key line alone (as `minisign -P` takes it) reads the same.
  std::istringstream lines(read_file(s.keys.public_file));
  std::string comment, key_line;
  std::getline(lines, comment);
  // The first line of a key file is its comment and the second the key, so two reads leave the
  // bare key in key_line.
  std::getline(lines, key_line);
  const auto bare = minisign::read_public_key(key_line);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->key, key->key);
  // The id is compared as well as the key, because it is what tells a signature by another key
  // from a damaged one.
  EXPECT_EQ(bare->key_id, key->key_id);
  // 152 Base64 characters hold 112 to 114 bytes, while a key line alone has 56 characters. The
  // configured form is therefore the whole two-line file, encoded once more.
  EXPECT_EQ(s.keys.public_base64().size(), 152u);  // the configured key's form
  // Three characters are far too few for a key. The reader has to report that and must not read
  // past the end of what it decoded.
  EXPECT_EQ(minisign::read_public_key("untrusted comment: x\nRWQ\n").error(), minisign::kInvalidEncoding);
}

}  // namespace
