// The Class password check does one password verification per attempt,
// whether or not the username is known.
#include "class_credentials.hpp"

#include <gtest/gtest.h>

#include "crypto.hpp"

namespace orvane::service {
namespace {

// The real verifier, counting its calls and the hashes it was given.
struct CountingVerifier {
  // One entry per call, in call order, so the size is the number of verifications and the entries
  // show which hash each one used.
  std::vector<std::string> hashes;
  PasswordVerifier verifier() {
    // The lambda keeps a pointer to this object, so the object must outlive the verifier. The hash
    // is copied into a string because a view does not own its text.
    return [this](std::string_view hash, std::string_view password) {
      hashes.emplace_back(hash);
      return verify_password(hash, password);
    };
  }
};

// "$argon2id$v=19$m=…,t=…,p=…": what sets the cost of a verification.
std::string cost_of(const std::string& hash) {
  // The search starts at index 1, which skips the leading '$'. The three finds then stop before
  // "v=", before "m=" and before the salt, so the result ends with the "p=" value. With too few
  // '$' signs the position becomes npos and the whole string is returned.
  std::size_t at = 0;
  for (int field = 0; field < 3 && at != std::string::npos; ++field) at = hash.find('$', at + 1);
  return hash.substr(0, at);
}

class ClassCredentials : public testing::Test {
 protected:
  // Runs once, before the first test of the suite, so the crypto setup is done before a test
  // hashes or verifies a password.
  static void SetUpTestSuite() { ASSERT_TRUE(crypto_init().has_value()); }
};

TEST_F(ClassCredentials, EveryAttemptVerifiesOnePasswordAgainstAHashOfTheSameCost) {
  const auto stored = hash_password("demo");
  ASSERT_TRUE(stored.has_value());
  const ClassAccount account{"demo", *stored};
  const struct {
    const char* name;
    ClassAccount account;
    const char* username;
    const char* password;
    bool match;
  } cases[] = {
      {"right username and password", account, "demo", "demo", true},
      {"wrong password", account, "demo", "nope", false},
      {"unknown username, the account's password", account, "DEMO", "demo", false},
      {"unknown username of another length", account, "someone-else", "demo", false},
      {"empty username", account, "", "demo", false},
      {"no account set", ClassAccount{}, "demo", "demo", false},
      {"a username without a hash", ClassAccount{"demo", std::nullopt}, "demo", "demo", false},
  };
  for (const auto& c : cases) {
    CountingVerifier counting;
    EXPECT_EQ(class_credentials_match(c.account, c.username, c.password, counting.verifier()), c.match) << c.name;
    // Exactly one, also where the answer is already known, as with an unknown username or no
    // account. The assertion must stop the test here because the next checks read the first entry.
    ASSERT_EQ(counting.hashes.size(), 1u) << c.name;
    EXPECT_EQ(cost_of(counting.hashes[0]), cost_of(*stored)) << c.name;
    EXPECT_EQ(counting.hashes[0], c.account.password_hash ? *c.account.password_hash : dummy_password_hash())
        << c.name;
  }
  // Guards the cost comparison: had cost_of found too few fields, it would have returned the full
  // hash.
  EXPECT_NE(cost_of(*stored), *stored) << "the cost is a prefix of the hash";
  EXPECT_TRUE(class_credentials_match(account, "demo", "demo"));
  // The match is exact here. Blanks around a username are dropped before this point, at the HTTP
  // endpoint, which accepts " demo ".
  EXPECT_FALSE(class_credentials_match(account, "demo ", "demo"));
}

}  // namespace
}  // namespace orvane::service
