// Unpacking update packages: every entry stays inside the folder, and every
// link of the app resolves inside the app folder.
#include <gtest/gtest.h>

#include "support.hpp"
#include "update/package_archive.hpp"

namespace {

using namespace update_test;
using orvane::update::check_links;
using orvane::update::entry_path;
using orvane::update::find_unpacked_app;
using orvane::update::unpack_package;

// Unpacks `archive` into `into` (made if missing).
orvane::Result<std::monostate> unpack(const std::string& archive, const fs::path& into,
                                      const orvane::update::UnpackLimits& limits = {}) {
  // Unpacking works on an open folder, not on a path, so the folder has to exist before it can be
  // opened. The temporaries behind both `get()` calls live until the return statement ends, which
  // covers the whole unpacking.
  fs::create_directories(into);
  return unpack_package(file_with(archive).get(), folder_fd(into).get(), limits);
}

// Names are normalised by dropping "." and empty parts, but ".." is refused outright, even in
// "app/.." which would still end inside the folder. "./" is the folder itself and gives an empty
// path, while an empty name is refused.
TEST(PackageArchive, EntryPaths) {
  std::string deep;
  // Makes 65 folder names of two characters each. With the "f" added that is 66 parts; cutting two
  // characters leaves 65, still refused, and cutting four leaves 64, which is accepted. The table
  // thus pins the deepest allowed path at 64 parts.
  for (int i = 0; i < 65; ++i) deep += "d/";
  const struct {
    std::string name;
    std::optional<std::string> path;  // none: refused
  } cases[] = {
      {"app/orvane-desktop", "app/orvane-desktop"}, {"./app//icons/./a.png", "app/icons/a.png"}, {"./", ""},
      {"/etc/passwd", std::nullopt}, {"../outside", std::nullopt}, {"app/../../outside", std::nullopt},
      {"app/..", std::nullopt}, {"", std::nullopt}, {deep + "f", std::nullopt}, {deep.substr(2) + "f", std::nullopt},
      {deep.substr(4) + "f", deep.substr(4) + "f"},
  };
  for (const auto& c : cases) {
    const auto path = entry_path(c.name);
    if (c.path) {
      EXPECT_EQ(path.value_or("refused"), *c.path) << c.name;
    } else {
      EXPECT_FALSE(path) << c.name;
    }
  }
}

TEST(PackageArchive, UnpacksAnAppFolder) {
  TempDir dir;
  std::vector<Entry> entries = app_entries("orvane", "0.2.8");
  // A symlink's target is relative to the link's own folder, but the hard link below names its
  // target from the top of the archive.
  entries.push_back({"orvane/icons/current.png", Entry::Symlink, "32x32.png"});
  entries.push_back({"orvane/icons/copy.png", Entry::Hardlink, "orvane/icons/32x32.png"});
  // Expected to come out as 0755: the setuid bit and the write permission for group and others are
  // not taken over from the archive.
  entries.push_back({"orvane/setuid-tool", Entry::File, "x", 04777});
  // An ordinary user can't create files in a 0555 folder, yet the next entry goes into it. The
  // final mode therefore has to wait until the folder's contents are there.
  entries.push_back({"orvane/read-only", Entry::Dir, "", 0555});
  entries.push_back({"orvane/read-only/inside", Entry::File, "y", 0444});
  // No entry announces `implied` or `implied/folder`, so the parents must be made on the way.
  entries.push_back({"orvane/implied/folder/file", Entry::File, "z", 0644});
  const auto into = dir.path() / "unpacked";
  const auto done = unpack(tar_gz(entries), into);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(into / "orvane/VERSION"), "0.2.8");
  EXPECT_EQ(fs::read_symlink(into / "orvane/icons/current.png"), "32x32.png");
  EXPECT_EQ(read_file(into / "orvane/icons/copy.png"), "png 0.2.8");
  // Equal contents would also be true of a copy; being the same file proves a real hard link.
  EXPECT_TRUE(fs::equivalent(into / "orvane/icons/copy.png", into / "orvane/icons/32x32.png"));
  EXPECT_EQ(fs::status(into / "orvane/setuid-tool").permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(into / "orvane/read-only").permissions(), static_cast<fs::perms>(0555));
  EXPECT_EQ(read_file(into / "orvane/read-only/inside"), "y");
  EXPECT_EQ(read_file(into / "orvane/implied/folder/file"), "z");
  // The answer is the app's path relative to the unpacking folder, in the form `check_links` takes
  // as its second argument.
  const auto app = find_unpacked_app(folder_fd(into).get(), "orvane-desktop");
  EXPECT_EQ(app.value_or("missing"), "orvane");
  EXPECT_TRUE(check_links(folder_fd(into).get(), "orvane"));
}

// Hostile archives are refused while unpacking, and nothing lands outside the folder.
TEST(PackageArchive, RefusesEntriesThatLeaveTheFolder) {
  const struct {
    const char* what;
    std::vector<Entry> entries;
    // A prefix of the expected error, since the system's own message may follow it. With nullptr
    // either outcome of the unpacking is accepted, and just the checks on the surroundings count.
    const char* text;
  } cases[] = {
      {"path traversal", {{"app/../../escaped", Entry::File, "x"}},
       "the update archive holds a path that leaves its folder: app/../../escaped"},
      {"absolute path", {{"/tmp/escaped-absolute", Entry::File, "x"}},
       "the update archive holds an absolute path: /tmp/escaped-absolute"},
      {"write through a link",
       {{"app", Entry::Dir}, {"app/link", Entry::Symlink, "../.."}, {"app/link/escaped", Entry::File, "x"}},
       "could not unpack app/link/escaped: "},
      {"write through a link inside",
       {{"app", Entry::Dir}, {"app/inner", Entry::Dir}, {"app/link", Entry::Symlink, "inner"},
        {"app/link/file", Entry::File, "x"}},
       "could not unpack app/link/file: "},
      {"replace a link's target",
       {{"app", Entry::Dir}, {"app/link", Entry::Symlink, "../../escaped"}, {"app/link", Entry::File, "x"}}, nullptr},
      {"hard link out", {{"app/hard", Entry::Hardlink, "../../etc/passwd"}},
       "the update archive holds a link that leaves its folder: app/hard -> ../../etc/passwd"},
      {"hard link through a link",
       {{"app", Entry::Dir}, {"app/up", Entry::Symlink, "../.."}, {"app/hard", Entry::Hardlink, "app/up/escaped"}},
       "the update archive holds a hard link to no file unpacked before it: app/hard -> app/up/escaped"},
      {"device", {{"app/null", Entry::CharDevice}}, "the update archive holds a device or other special file: app/null"},
      {"fifo", {{"app/pipe", Entry::Fifo}}, "the update archive holds a device or other special file: app/pipe"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path() / "escaped", "outside");
    // Two levels down, so that a step out of `unpacked` lands in `sandbox`, a folder with nothing
    // else in it. "app/../../escaped" would become `sandbox/escaped`.
    const auto into = dir.path() / "sandbox" / "unpacked";
    const auto done = unpack(tar_gz(c.entries), into);
    if (c.text) {
      ASSERT_FALSE(done) << c.what;
      EXPECT_TRUE(done.error().starts_with(c.text)) << c.what << ": " << done.error();
    }
    // Nothing beside the folder, the file the links point at untouched.
    EXPECT_EQ(read_file(dir.path() / "escaped"), "outside") << c.what;
    // Counts the entries of `sandbox`: one is `unpacked` itself, and a second would be something
    // that got out.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "sandbox"), fs::directory_iterator()), 1) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/escaped-absolute")) << c.what;
  }
}

// Links are resolved as the system resolves them, through other links, with
// the app folder (here "app") as the top.
TEST(PackageArchive, LinksMustResolveInsideTheAppFolder) {
  // Wraps the case's entries in a complete app, so that the link is the one thing that can be
  // wrong. The nested folders `app/lib/a/b` give links some depth to climb from, and they come
  // before the links in the archive.
  const auto app = [](std::vector<Entry> more) {
    std::vector<Entry> entries = app_entries("app", "0.2.8");
    entries.push_back({"app/lib", Entry::Dir, "", 0755});
    entries.push_back({"app/lib/a/b", Entry::Dir, "", 0755});
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  // Counting parts of the text is not enough. "x/x/x/../etc" looks as if it stayed inside, but
  // with `x` pointing at "." each step remains in `app`, and the ".." then leaves it. Likewise
  // `here` adds no depth in `app/lib/a/b`, so the fourth ".." is already outside. Reaching the app
  // folder itself is allowed: "../../.." from `app/lib/a/b` ends exactly there.
  const struct {
    const char* what;
    std::vector<Entry> entries;
    // Searched for within the error. The circular case gives just the ending, because either of
    // its two links may be the one reported.
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"a file beside it", app({{"app/icons/current", Entry::Symlink, "32x32.png"}}), nullptr},
      {"up and down again", app({{"app/lib/run", Entry::Symlink, "../orvane-desktop"}}), nullptr},
      {"a folder", app({{"app/lib/a/b/top", Entry::Symlink, "../../.."}}), nullptr},
      {"a chain inside", app({{"app/one", Entry::Symlink, "lib/two"}, {"app/lib/two", Entry::Symlink, "../VERSION"}}),
       nullptr},
      {"through a link to itself and back", app({{"app/x", Entry::Symlink, "."}, {"app/y", Entry::Symlink, "x/x/VERSION"}}),
       nullptr},
      {"up -> .. at the top", app({{"app/up", Entry::Symlink, ".."}}), "app/up -> .."},
      {"out by ..", app({{"app/lib/out", Entry::Symlink, "../../outside"}}), "app/lib/out -> ../../outside"},
      {"absolute", app({{"app/lib/etc", Entry::Symlink, "/etc"}}), "app/lib/etc -> /etc"},
      {"x -> . repeated, then out",
       app({{"app/x", Entry::Symlink, "."}, {"app/escape", Entry::Symlink, "x/x/x/../etc"}}), "app/escape -> x/x/x/../etc"},
      {"a chain whose links each stay inside",
       app({{"app/lib/a/b/here", Entry::Symlink, "."},
            {"app/lib/a/b/deep", Entry::Symlink, "here/here/../../../../.."}}),
       "app/lib/a/b/deep -> here/here/../../../../.."},
      {"through a link to the top, then up",
       app({{"app/lib/a/top", Entry::Symlink, "../.."}, {"app/via", Entry::Symlink, "lib/a/top/.."}}),
       "app/via -> lib/a/top/.."},
      {"through a link to the top, then into its parent",
       app({{"app/lib/parent", Entry::Symlink, ".."}, {"app/into", Entry::Symlink, "lib/parent/../etc"}}),
       "app/into -> lib/parent/../etc"},
      {"nowhere", app({{"app/gone", Entry::Symlink, "missing/file"}}), "app/gone -> missing/file (it leads nowhere)"},
      {"a file taken for a folder", app({{"app/bad", Entry::Symlink, "VERSION/x"}}), "app/bad -> VERSION/x (it leads nowhere)"},
      {"round in circles", app({{"app/a", Entry::Symlink, "b"}, {"app/b", Entry::Symlink, "a"}}),
       "(it goes round in circles)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto into = dir.path() / "unpacked";
    // Unpacking accepts even the bad links here. They are judged afterwards, when everything they
    // might pass through is on disk, so an update must not use the folder before `check_links` has
    // agreed.
    ASSERT_TRUE(unpack(tar_gz(c.entries), into)) << c.what;
    const auto found = find_unpacked_app(folder_fd(into).get(), "orvane-desktop");
    ASSERT_EQ(found.value_or("missing"), "app") << c.what;
    const auto checked = check_links(folder_fd(into).get(), *found);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << c.what << ": " << checked.error();
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    EXPECT_TRUE(checked.error().starts_with("the update archive holds a link that leaves its folder: ")) << checked.error();
    EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << c.what << ": " << checked.error();
  }
}

// An app at the top of the archive has the unpacking folder as its top.
TEST(PackageArchive, AnAppAtTheTopHasNothingAboveIt) {
  TempDir dir;
  std::vector<Entry> entries = app_entries("", "0.2.8");
  entries.push_back({"up", Entry::Symlink, ".."});
  ASSERT_TRUE(unpack(tar_gz(entries), dir.path() / "unpacked"));
  const auto fd = folder_fd(dir.path() / "unpacked");
  // An empty path is a found app, which is why the fallback is a word that can't be mistaken for
  // it.
  ASSERT_EQ(find_unpacked_app(fd.get(), "orvane-desktop").value_or("missing"), "");
  EXPECT_FALSE(check_links(fd.get(), ""));
}

TEST(PackageArchive, RefusesBrokenAndOversizedArchives) {
  const std::string whole = tar_gz(app_entries("orvane", "0.2.8"));
  TempDir dir;
  const struct {
    const char* what;
    std::string bytes;
    // Total unpacked bytes first, then the number of entries; empty braces take the defaults. The
    // byte limit holds for the sum: two files of 600 bytes each pass alone, but their 1200 exceed
    // 1000.
    orvane::update::UnpackLimits limits;
    const char* text;
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2), {}, "the update archive could not be read: "},
      {"not an archive", "just some text", {}, "the update archive could not be read: "},
      {"empty", "", {}, "the update archive could not be read: "},
      {"too many entries", whole, {1ull << 30, 3}, "the update archive holds more than 3 entries"},
      {"too large unpacked", tar_gz({{"app/big", Entry::File, std::string(4096, 'x')}}), {1000, 100},
       "the update archive unpacks to more than 1000 bytes"},
      {"too large in small files",
       tar_gz({{"app/a", Entry::File, std::string(600, 'x')}, {"app/b", Entry::File, std::string(600, 'x')}}),
       {1000, 100}, "the update archive unpacks to more than 1000 bytes"},
  };
  for (const auto& c : cases) {
    // Each case unpacks into a folder of its own name, so what a failed case leaves behind can't
    // affect the next one.
    const auto done = unpack(c.bytes, dir.path() / c.what, c.limits);
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.text)) << c.what << ": " << done.error();
  }
}

// The executable must be a regular file with an execute permission, at the top or exactly one
// folder down. Links don't count, neither for the file nor for its folder: with `app` linking to
// `real`, the answer is `real`.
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
      {"a top folder that is a link", {{"real/orvane-desktop", Entry::File, "x", 0755}, {"app", Entry::Symlink, "real"}},
       "real"},
      {"too deep", {{"a/b/orvane-desktop", Entry::File, "x", 0755}}, nullptr},
  };
  for (const auto& c : cases) {
    const auto into = dir.path() / c.what;
    ASSERT_TRUE(unpack(tar_gz(c.entries), into)) << c.what;
    const auto app = find_unpacked_app(folder_fd(into).get(), "orvane-desktop");
    if (c.app) {
      EXPECT_EQ(app.value_or("missing"), c.app) << c.what;
    } else {
      // Every reason for not finding the app gives this one text, so it doesn't tell a missing
      // file from one that isn't executable.
      EXPECT_EQ(app.error(), "binary for the current target not found in the archive") << c.what;
    }
  }
}

}  // namespace
