// Unpacking update packages: every entry stays inside the folder.
#include <gtest/gtest.h>

#include "support.hpp"
#include "update/package_archive.hpp"

namespace {

using namespace update_test;
using orvane::update::entry_path;
using orvane::update::find_unpacked_app;
using orvane::update::link_stays_inside;
using orvane::update::unpack_package;

TEST(PackageArchive, EntryPaths) {
  const struct {
    const char* name;
    const char* path;  // nullptr: refused
  } cases[] = {
      {"app/orvane-desktop", "app/orvane-desktop"}, {"./app//icons/./a.png", "app/icons/a.png"}, {"./", ""},
      {"/etc/passwd", nullptr}, {"../outside", nullptr}, {"app/../../outside", nullptr}, {"app/..", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto path = entry_path(c.name);
    if (c.path) {
      EXPECT_EQ(path.value_or("refused"), c.path) << c.name;
    } else {
      EXPECT_FALSE(path) << c.name;
    }
  }
}

TEST(PackageArchive, LinkTargets) {
  const struct {
    const char* link;
    const char* target;
    bool inside;
  } cases[] = {
      {"app/icons/current", "32x32.png", true},   {"app/bin/run", "../orvane-desktop", true},
      {"app/a/b/c", "../../x", true},             {"app/x", "..", true},
      {"app/x", "../..", false},                  {"app/x", "../../etc/passwd", false},
      {"top", "..", false},                       {"app/x", "/etc/passwd", false},
      {"app/x", "", false},                       {"app/a/x", "../../../x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

TEST(PackageArchive, UnpacksAnAppFolder) {
  TempDir dir;
  std::vector<Entry> entries = app_entries("orvane", "0.2.8");
  entries.push_back({"orvane/icons/current.png", Entry::Symlink, "32x32.png"});
  entries.push_back({"orvane/icons/copy.png", Entry::Hardlink, "orvane/icons/32x32.png"});
  entries.push_back({"orvane/setuid-tool", Entry::File, "x", 04777});
  const auto into = dir.path() / "unpacked";
  fs::create_directory(into);
  const auto done = unpack_package(bytes_of(tar_gz(entries)), into);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(into / "orvane/VERSION"), "0.2.8");
  EXPECT_EQ(fs::read_symlink(into / "orvane/icons/current.png"), "32x32.png");
  EXPECT_EQ(read_file(into / "orvane/icons/copy.png"), "png 0.2.8");
  EXPECT_EQ(fs::status(into / "orvane/setuid-tool").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(find_unpacked_app(into, "orvane-desktop").value_or(""), into / "orvane");
}

// Hostile archives are refused, nothing lands outside the folder.
TEST(PackageArchive, RefusesEntriesThatLeaveTheFolder) {
  const struct {
    const char* what;
    std::vector<Entry> entries;
    const char* text;
  } cases[] = {
      {"path traversal", {{"app/../../escaped", Entry::File, "x"}},
       "the update archive holds a path that leaves its folder: app/../../escaped"},
      {"absolute path", {{"/tmp/escaped-absolute", Entry::File, "x"}},
       "the update archive holds an absolute path: /tmp/escaped-absolute"},
      {"symlink out", {{"app", Entry::Dir}, {"app/link", Entry::Symlink, "../../.."}},
       "the update archive holds a link that leaves its folder: app/link -> ../../.."},
      {"absolute symlink", {{"app/link", Entry::Symlink, "/etc"}},
       "the update archive holds a link that leaves its folder: app/link -> /etc"},
      {"write through a link",
       {{"app", Entry::Dir}, {"app/inner", Entry::Dir}, {"app/link", Entry::Symlink, "inner"},
        {"app/link/file", Entry::File, "x"}},
       "could not unpack app/link/file: "},
      {"hard link out", {{"app/hard", Entry::Hardlink, "../../etc/passwd"}},
       "the update archive holds a link that leaves its folder: app/hard -> ../../etc/passwd"},
      {"device", {{"app/null", Entry::CharDevice}}, "the update archive holds a device or other special file: app/null"},
      {"fifo", {{"app/pipe", Entry::Fifo}}, "the update archive holds a device or other special file: app/pipe"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto into = dir.path() / "sandbox" / "unpacked";
    fs::create_directories(into);
    const auto done = unpack_package(bytes_of(tar_gz(c.entries)), into);
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.text)) << c.what << ": " << done.error();
    // Nothing beside the folder, and nothing where the escapes pointed.
    EXPECT_EQ(listing(dir.path() / "sandbox").find("escaped"), std::string::npos) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sandbox"), fs::directory_iterator()), 1) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/escaped-absolute")) << c.what;
  }
}

TEST(PackageArchive, RefusesBrokenAndOversizedArchives) {
  const std::string whole = tar_gz(app_entries("orvane", "0.2.8"));
  TempDir dir;
  const struct {
    const char* what;
    std::string bytes;
    orvane::update::UnpackLimits limits;
    const char* text;
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2), {}, "the update archive could not be read: "},
      {"not an archive", "just some text", {}, "the update archive could not be read: "},
      {"empty", "", {}, "the update archive could not be read: "},
      {"too many entries", whole, {1ull << 30, 3}, "the update archive holds more than 3 entries"},
      {"too large unpacked", tar_gz({{"app/big", Entry::File, std::string(4096, 'x')}}), {1000, 100},
       "the update archive unpacks to more than 1000 bytes"},
  };
  for (const auto& c : cases) {
    const auto into = dir.path() / c.what;
    fs::create_directories(into);
    const auto done = unpack_package(bytes_of(c.bytes), into, c.limits);
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.text)) << c.what << ": " << done.error();
  }
}

TEST(PackageArchive, FindsTheAppOrSaysItIsMissing) {
  TempDir dir;
  const struct {
    const char* what;
    std::vector<Entry> entries;
    const char* app;  // nullptr: missing
  } cases[] = {
      {"in a top folder", app_entries("Orvane Business Console", "1"), "Orvane Business Console"},
      {"at the top", app_entries("", "1"), ""},
      {"no executable", {{"app", Entry::Dir}, {"app/README", Entry::File, "x"}}, nullptr},
      {"not executable", {{"app/orvane-desktop", Entry::File, "x", 0644}}, nullptr},
      {"a link, not a file", {{"app/real", Entry::File, "x", 0755}, {"app/orvane-desktop", Entry::Symlink, "real"}},
       nullptr},
      {"too deep", {{"a/b/orvane-desktop", Entry::File, "x", 0755}}, nullptr},
  };
  for (const auto& c : cases) {
    const auto into = dir.path() / c.what;
    fs::create_directories(into);
    ASSERT_TRUE(unpack_package(bytes_of(tar_gz(c.entries)), into)) << c.what;
    const auto app = find_unpacked_app(into, "orvane-desktop");
    if (c.app) {
      EXPECT_EQ(app.value_or("missing"), *c.app ? into / c.app : into) << c.what;
    } else {
      EXPECT_EQ(app.error(), "binary for the current target not found in the archive") << c.what;
    }
  }
}

}  // namespace
