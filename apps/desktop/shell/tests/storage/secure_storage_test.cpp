// The secure-storage commands over an in-memory credential store: failure
// texts, the UTF-8 check on read, and what reaches the store.
#include "storage/secure_storage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>

namespace orvane::storage {
namespace {

using platform::SecretBytes;
using platform::StoreError;
using platform::StoreResult;

// Keeps items in a map and counts calls; `failure` makes every call fail.
class FakeStore final : public platform::CredentialStore {
 public:
  // Keyed by service and account together, the same two parts a read must name. The tests look
  // into this map directly to see what a command left in it.
  std::map<std::pair<std::string, std::string>, SecretBytes> items;
  // Copied into the result on each call rather than consumed, so once set it stays in force for
  // the rest of the store's life.
  std::optional<StoreError> failure;
  // Raised before `failure` is looked at, so a failing call counts too, and zero means no command
  // got as far as the store.
  int calls = 0;

  // Has three outcomes: an error, a success holding nothing when the item is absent, and a success
  // holding the bytes. An absent item must not turn into an error, or the missing-item test would
  // fail.
  StoreResult<std::optional<SecretBytes>> read(std::string_view service,
                                               std::string_view account) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(it->second);
  }

  StoreResult<void> write(std::string_view service, std::string_view account,
                          std::span<const unsigned char> secret) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    // Assigning through `operator[]` makes a second write to the same address replace the first
    // instead of failing.
    items[{std::string(service), std::string(account)}] = SecretBytes(secret.begin(), secret.end());
    return {};
  }

  StoreResult<void> remove(std::string_view service, std::string_view account) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    // Erasing an absent key removes nothing and still reports success, which is what lets a
    // repeated delete succeed.
    items.erase({std::string(service), std::string(account)});
    return {};
  }

  // Fills the map without going through `write`, so `calls` and `failure` play no part. It files
  // the bytes under `kService`, where `secure_get` looks, and takes them unchecked, so malformed
  // UTF-8 can be planted.
  void put(const std::string& account, std::string_view bytes) {
    items[{std::string(kService), account}] = SecretBytes(bytes.begin(), bytes.end());
  }
};

// Runs one command and reduces its outcome to the error text, or "" on success.
using Command = std::function<std::string(platform::CredentialStore&)>;

// The three commands return different result types; these wrappers drop the value and keep the
// error text, so one table can run them all. A test that needs the value calls the command itself.
const Command kGet = [](platform::CredentialStore& s) {
  auto r = secure_get(s, "auth-session");
  return r ? std::string() : r.error();
};
const Command kSet = [](platform::CredentialStore& s) {
  auto r = secure_set(s, "auth-session", "{}");
  return r ? std::string() : r.error();
};
const Command kDelete = [](platform::CredentialStore& s) {
  auto r = secure_delete(s, "auth-session");
  return r ? std::string() : r.error();
};

// The key is checked before the store is asked, so the text is the same on every platform and no
// store call is spent. Note that get and delete share a prefix here, while their store failures
// have different ones.
TEST(SecureStorage, EmptyKeyFailsWithoutTouchingTheStore) {
  struct Case {
    const char* command;
    std::function<std::string(platform::CredentialStore&)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"secure_get",
       [](platform::CredentialStore& s) { return secure_get(s, "").error(); },
       "Could not access the system keychain: Attribute user is invalid: cannot be empty"},
      {"secure_set",
       [](platform::CredentialStore& s) { return secure_set(s, "", "value").error(); },
       "Could not write to the system keychain: Attribute user is invalid: cannot be empty"},
      {"secure_delete",
       [](platform::CredentialStore& s) { return secure_delete(s, "").error(); },
       "Could not access the system keychain: Attribute user is invalid: cannot be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A new store for each case, so the count starts from zero and a call made by one command
    // can't be blamed on the next.
    FakeStore store;
    EXPECT_EQ(c.run(store), c.expected);
    EXPECT_EQ(store.calls, 0);
  }
}

// The text has three parts: the command's prefix, a phrase chosen by the error's kind, and the
// store's own description. For `kSet` with `Unavailable` that is "Could not write to the system
// keychain: ", then "Couldn't access platform secure storage: ", then "The name is not
// activatable".
TEST(SecureStorage, StoreFailuresCarryTheCommandsPrefixAndTheStoresDescription) {
  struct Case {
    const char* name;
    Command run;
    StoreError::Kind kind;
    std::string expected;
  };
  const auto unavailable = StoreError::Kind::Unavailable;
  const auto failure = StoreError::Kind::Failure;
  const Case cases[] = {
      {"get, unavailable", kGet, unavailable,
       "Could not read from the system keychain: Couldn't access platform secure storage: "
       "The name is not activatable"},
      {"get, other failure", kGet, failure,
       "Could not read from the system keychain: Platform secure storage failure: "
       "The name is not activatable"},
      {"set, unavailable", kSet, unavailable,
       "Could not write to the system keychain: Couldn't access platform secure storage: "
       "The name is not activatable"},
      {"set, other failure", kSet, failure,
       "Could not write to the system keychain: Platform secure storage failure: "
       "The name is not activatable"},
      {"delete, unavailable", kDelete, unavailable,
       "Could not remove the keychain entry: Couldn't access platform secure storage: "
       "The name is not activatable"},
      {"delete, other failure", kDelete, failure,
       "Could not remove the keychain entry: Platform secure storage failure: "
       "The name is not activatable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStore store;
    // The fake supplies just the kind and the description; the first two parts have to come from
    // the code under test.
    store.failure = StoreError{c.kind, "The name is not activatable"};
    EXPECT_EQ(c.run(store), c.expected);
  }
}

TEST(SecureStorage, MissingItemIsNullForGetAndSuccessForDelete) {
  FakeStore store;
  auto got = secure_get(store, "auth-session");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The result has two layers: the outer one says that the read worked, the inner one that there
  // was no item.
  EXPECT_EQ(*got, std::nullopt);
  EXPECT_TRUE(secure_delete(store, "auth-session").has_value());
  // Neither delete finds an item, so the command gives the same answer however often it is
  // repeated.
  EXPECT_TRUE(secure_delete(store, "auth-session").has_value());
}

// The spaces and capitals in the key would show any trimming or lowercasing on the way to the
// store.
TEST(SecureStorage, SetPassesServiceKeyAndValueBytesUnchanged) {
  using namespace std::string_literals;
  FakeStore store;
  // The `s` suffix keeps the literal's full length of 15 bytes; built from a plain `const char*`,
  // the string would end at the NUL and lose "end".
  const std::string value = "p\xC3\xA4\xC3\x9F \xF0\x9F\x97\x9D \0end"s;  // "päß 🗝 ", NUL, "end"
  ASSERT_TRUE(secure_set(store, " Auth-Session ", value).has_value());
  ASSERT_EQ(store.items.size(), 1u);
  const auto& [address, bytes] = *store.items.begin();
  // Spelled out instead of using `kService`, so that changing the constant fails here. Items
  // already stored under the old name would no longer be found.
  EXPECT_EQ(address.first, "com.orvane.console.desktop");
  EXPECT_EQ(address.second, " Auth-Session ");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), value);
}

// The cases sit on the edges of the valid ranges, where a decoder that is off by one fails first.
// The empty string belongs here too: a stored empty value is answered as "", not as null.
TEST(SecureStorage, GetAnswersWellFormedUtf8ByteForByte) {
  using namespace std::string_literals;
  const std::string cases[] = {
      ""s,
      "{\"accessToken\":\"t\",\"expiresAtEpochMs\":1}"s,
      "p\xC3\xA4\xC3\x9F \xF0\x9F\x97\x9D \xC3\xA9"s,  // "päß 🗝 é"
      "a\0b"s,                                         // NUL is a code point like any other
      "\xED\x9F\xBF"s,                                 // U+D7FF, just below the surrogates
      "\xEE\x80\x80"s,                                 // U+E000, just above them
      "\xEF\xBF\xBF"s,                                 // U+FFFF
      "\xF4\x8F\xBF\xBF"s,                             // U+10FFFF, the last code point
      "\xE0\xA0\x80\xF0\x90\x80\x80"s,                 // shortest 3- and 4-byte forms
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    FakeStore store;
    store.put("k", text);
    auto got = secure_get(store, "k");
    ASSERT_TRUE(got.has_value()) << got.error();
    // Compares whole strings including their length, so a value cut off at the NUL would not
    // match.
    EXPECT_EQ(*got, text);
  }
}

TEST(SecureStorage, GetRejectsDataThatIsNotUtf8) {
  using namespace std::string_literals;
  // The overlong forms carry a small value in too many bytes: C0 AF gives 0 * 64 + 0x2F, which is
  // '/'. The last code point has a neighbour just past it: F4 90 80 80 gives 0x100000 + 0x10000 =
  // U+110000.
  const std::string cases[] = {
      "\xFF"s,              // never a UTF-8 byte
      "ok\x80"s,            // continuation byte without a lead
      "\xC3"s,              // sequence cut short at the end
      "\xC3(\xA9"s,         // sequence interrupted
      "\xE2\x82"s,          // 3-byte sequence cut short
      "\xC0\xAF"s,          // overlong 2-byte form of '/'
      "\xC1\xBF"s,          // overlong 2-byte form
      "\xE0\x80\xAF"s,      // overlong 3-byte form
      "\xF0\x80\x80\xAF"s,  // overlong 4-byte form
      "\xED\xA0\x80"s,      // surrogate U+D800
      "\xED\xBF\xBF"s,      // surrogate U+DFFF
      "\xF4\x90\x80\x80"s,  // U+110000, beyond the last code point
      "\xF5\x80\x80\x80"s,  // lead byte of no valid sequence
  };
  for (const auto& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    FakeStore store;
    store.put("k", bytes);
    auto got = secure_get(store, "k");
    ASSERT_FALSE(got.has_value());
    // One fixed text for every kind of damage; it neither quotes the stored bytes nor says where
    // they went wrong.
    EXPECT_EQ(got.error(), "Could not read from the system keychain: Data is not UTF-8 encoded");
  }
}

}  // namespace
}  // namespace orvane::storage
