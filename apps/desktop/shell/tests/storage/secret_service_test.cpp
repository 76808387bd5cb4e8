// The secure-storage commands against a real Secret Service. Run through
// scripts/with-keyring.sh, which gives the test a private, unlocked keyring;
// `secret-tool` stands in for other programs that share the items.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/credential_store.hpp"
#include "storage/secure_storage.hpp"

namespace orvane::storage {
namespace {

using namespace std::string_literals;

struct Output {
  int status;
  std::string out;
};

// Runs a shell command with `input` on its standard input.
Output shell(const std::string& command, const std::string& input = "") {
  char path[] = "/tmp/storage-test-input.XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {-1, ""};
  const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(fd);
  Output result{-1, ""};
  if (written) {
    if (FILE* pipe = popen((command + " <" + path).c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
      const int status = pclose(pipe);
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  unlink(path);
  return result;
}

// Keys here are plain ASCII without quotes; see the tests.
std::string attributes(const std::string& key) {
  return "service com.orvane.console.desktop account '" + key + "'";
}

// The number of items another program sees for the key.
int items_for(const std::string& key) {
  const auto listed = shell("secret-tool search --all " + attributes(key) + " 2>/dev/null");
  std::istringstream lines(listed.out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[/")) ++count;
  }
  return count;
}

void foreign_store(const std::string& key, const std::string& secret) {
  const auto stored = shell("secret-tool store --label=other " + attributes(key), secret);
  ASSERT_EQ(stored.status, 0) << "secret-tool store failed";
}

class SecretService : public testing::Test {
 protected:
  std::unique_ptr<platform::CredentialStore> store = platform::make_credential_store();

  std::optional<std::string> get(const std::string& key) {
    auto got = secure_get(*store, key);
    EXPECT_TRUE(got.has_value()) << got.error();
    return got.value_or(std::nullopt);
  }
  void set(const std::string& key, const std::string& value) {
    auto done = secure_set(*store, key, value);
    ASSERT_TRUE(done.has_value()) << done.error();
  }
  void remove(const std::string& key) {
    auto done = secure_delete(*store, key);
    ASSERT_TRUE(done.has_value()) << done.error();
  }
};

TEST_F(SecretService, GetOfANeverWrittenKeyIsNull) { EXPECT_EQ(get("never-written"), std::nullopt); }

TEST_F(SecretService, SetThenGetAnswersTheTextByteForByte) {
  const std::string values[] = {
      "p\xC3\xA4\xC3\x9F \xF0\x9F\x97\x9D \xC3\xA9"s,  // "päß 🗝 é"
      ""s,
      "before\0after"s,
      "{\"accessToken\":\"eyJ.x.y\",\"expiresAtEpochMs\":1767225600000,\"avatarUrl\":null}"s,
      std::string(256 * 1024, 'x'),
  };
  int round = 0;
  for (const auto& value : values) {
    SCOPED_TRACE("value #" + std::to_string(round));
    const std::string key = "round-trip-" + std::to_string(round++);
    set(key, value);
    EXPECT_EQ(get(key), value);
  }
}

TEST_F(SecretService, SetTwiceLeavesOneItemWithTheSecondValue) {
  set("set-twice", "first");
  set("set-twice", "second");
  EXPECT_EQ(items_for("set-twice"), 1);
  EXPECT_EQ(get("set-twice"), "second");
}

TEST_F(SecretService, DeleteRemovesTheItemAndAMissingItemIsNoFailure) {
  set("deleted", "value");
  remove("deleted");
  EXPECT_EQ(items_for("deleted"), 0);
  EXPECT_EQ(get("deleted"), std::nullopt);
  remove("deleted");
  remove("never-there");
  remove("never-there");
}

TEST_F(SecretService, KeysDifferingOnlyInCaseAreTwoItems) {
  set("Case-Key", "upper");
  set("case-key", "lower");
  EXPECT_EQ(get("Case-Key"), "upper");
  EXPECT_EQ(get("case-key"), "lower");
  remove("case-key");
  EXPECT_EQ(get("Case-Key"), "upper");
  EXPECT_EQ(get("case-key"), std::nullopt);
}

TEST_F(SecretService, ItemsAreSharedWithOtherPrograms) {
  const std::string text = "p\xC3\xA4\xC3\x9F \xF0\x9F\x97\x9D \xC3\xA9";

  set("ours", text);
  const auto looked_up = shell("secret-tool lookup " + attributes("ours"));
  EXPECT_EQ(looked_up.status, 0);
  EXPECT_EQ(looked_up.out, text);

  foreign_store("theirs", text);
  EXPECT_EQ(get("theirs"), text);
  remove("theirs");
  EXPECT_EQ(items_for("theirs"), 0);
}

TEST_F(SecretService, SetOverAnotherProgramsItemLeavesOneItem) {
  foreign_store("shared", "old");
  set("shared", "new");
  EXPECT_EQ(items_for("shared"), 1);
  EXPECT_EQ(get("shared"), "new");
  EXPECT_EQ(shell("secret-tool lookup " + attributes("shared")).out, "new");
}

TEST_F(SecretService, ItemOfAnotherProgramThatIsNotUtf8FailsToRead) {
  foreign_store("not-utf8", "\xFF\xFE raw \x80"s);
  auto got = secure_get(*store, "not-utf8");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Could not read from the system keychain: Data is not UTF-8 encoded");
}

TEST_F(SecretService, KeyWithANulCharacterIsRefusedNotTruncated) {
  set("nul", "short key's value");
  const std::string key = "nul\0suffix"s;
  auto written = secure_set(*store, key, "other");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with(
      "Could not write to the system keychain: Platform secure storage failure: "))
      << written.error();
  EXPECT_EQ(get("nul"), "short key's value");
}

// Locks the default collection for one test and unlocks it again with the
// private keyring's password (the one scripts/with-keyring.sh sets), through
// gnome-keyring's own interface, so no prompt is involved either way. The
// unlock needs a session and the call on one connection, hence a script.
class LockedCollection {
 public:
  LockedCollection() {
    locked_ = run("lock") == "locked\n";
  }
  ~LockedCollection() {
    if (locked_) {
      EXPECT_EQ(run("unlock"), "unlocked\n") << "the default collection stays locked";
    }
  }
  bool locked() const { return locked_; }

 private:
  // Locks or unlocks the default collection; unlocking takes the private keyring's
  // password, which scripts/with-keyring.sh hands down in the environment.
  static std::string run(const std::string& action) {
    static constexpr std::string_view kScript = R"PY(
import os, sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
def call(path, interface, method, args, reply):
    return bus.call_sync("org.freedesktop.secrets", path, interface, method, args,
                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE, -1).unpack()
root = "/org/freedesktop/secrets"
(collection,) = call(root, "org.freedesktop.Secret.Service", "ReadAlias",
                     GLib.Variant("(s)", ("default",)), "(o)")
if sys.argv[1] == "lock":
    call(root, "org.freedesktop.Secret.Service", "Lock", GLib.Variant("(ao)", ([collection],)), "(aoo)")
else:
    _, session = call(root, "org.freedesktop.Secret.Service", "OpenSession",
                      GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")
    bus.call_sync("org.freedesktop.secrets", root,
                  "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                  "UnlockWithMasterPassword", GLib.Variant("(o(oayays))", (collection, (session, b"", os.environ["ORVANE_TEST_KEYRING_PASSWORD"].encode(), "text/plain"))),
                  None, Gio.DBusCallFlags.NONE, -1)
(locked,) = call(collection, "org.freedesktop.DBus.Properties", "Get",
                 GLib.Variant("(ss)", ("org.freedesktop.Secret.Collection", "Locked")), "(v)")
print("locked" if locked else "unlocked")
)PY";
    return shell("/usr/bin/python3 - " + action, std::string(kScript)).out;
  }

  bool locked_ = false;
};

// The read asks to unlock the item; without a way to show the prompt (or
// with the prompt dismissed) the item stays locked, which is a failure to
// reach the store, not a missing item.
TEST_F(SecretService, GetOfAnItemThatStaysLockedFailsInsteadOfAnsweringNull) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) {
    GTEST_SKIP() << "an unlock prompt would appear on the display";
  }
  set("locked", "value");
  {
    LockedCollection lock;
    ASSERT_TRUE(lock.locked());
    auto got = secure_get(*store, "locked");
    ASSERT_FALSE(got.has_value()) << "answered " << (got->has_value() ? "\"" + **got + "\"" : "null");
    EXPECT_TRUE(got.error().starts_with(
        "Could not read from the system keychain: Couldn't access platform secure storage: "))
        << got.error();
    // A key with no item at all is still just missing.
    auto missing = secure_get(*store, "never-written-while-locked");
    ASSERT_TRUE(missing.has_value()) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);
  }
  EXPECT_EQ(get("locked"), "value");
  remove("locked");
}

}  // namespace
}  // namespace orvane::storage

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // These tests create and delete items: never in the user's own keyring.
  if (const char* marker = std::getenv("ORVANE_PRIVATE_KEYRING"); !marker || *marker != '1') {
    std::fprintf(stderr, "run this through scripts/with-keyring.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
