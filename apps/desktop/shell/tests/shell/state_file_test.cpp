/*
 * Checks how saved window state is turned back into usable geometry and how window state and
 * preferences share one file on disk. The first tests feed literal key-file text to
 * restore_window_state with a made-up screen layout, so they touch no disk. The later ones let a
 * StateFile write into a per-test temporary folder and read the result back, sometimes passing its
 * text through restore_window_state again. In those tests the folder is declared before the
 * StateFile, so it is deleted after the StateFile is gone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "platform/state_file.hpp"

using orvane::log::Level;
using orvane::platform::Rect;
using orvane::platform::StateFile;
using orvane::platform::WindowState;

namespace {

// Width, then height. A saved size below either one is raised to it, so 300x200 comes back as
// 440x500.
constexpr std::pair kMinimum{440, 500};
// Width, height, position, maximized, zoom. Unreadable input must give exactly this value, not a
// mix of saved and default fields.
const WindowState kDefaults{920, 700, std::nullopt, false, 1.0};

// One 1280x900 monitor whose top 30 pixels are a panel, and a 1920x1080 one
// to its right: the work area is that of the monitor at (or nearest to) the
// position, the left one when there is none.
Rect two_monitors(std::optional<std::pair<int, int>> position) {
  // The result is x, y, width, height, so this monitor spans x 1280 to 3200. Only x picks the
  // monitor, which is why x=9000 lands here, too.
  if (position && position->first >= 1280) return {1280, 0, 1920, 1080};
  return {0, 30, 1280, 870};
}

// Positions are clamped so that the whole window fits the work area. With a 1000x720 window at
// x=2800, y=500, the right monitor allows at most x = 3200 - 1000 = 2200 and y = 1080 - 720 = 360.
// On the left one the lowest y is 30 + 870 - 720 = 180.
TEST(WindowState, RestoresWhatFitsTheScreen) {
  const struct {
    const char* name;
    // Empty means that there is no file at all, which differs from a file that cannot be parsed:
    // the first is logged at Debug, the second at Warn.
    std::optional<std::string> file;
    WindowState expected;
    Level level;  // of the log line, when there is one
    // A fragment that the note must contain. An empty string demands an empty note, and the level
    // of that row is then not compared.
    const char* note;
  } cases[] = {
      {"no file", std::nullopt, kDefaults, Level::Debug, "no saved window state"},
      {"not a key file", "this is [not a key file", kDefaults, Level::Warn, "not a key file"},
      {"no window group", "[console]\nentities.sort=code\n", kDefaults, Level::Debug, "no saved window state"},
      {"a size that is not a number", "[window]\nwidth=wide\nheight=700\n", kDefaults, Level::Warn, "not readable"},
      {"no height", "[window]\nwidth=1000\n", kDefaults, Level::Warn, "not readable"},
      {"x without y", "[window]\nwidth=1000\nheight=700\nx=10\n", kDefaults, Level::Warn, "not readable"},
      {"a zoom that is not a number", "[window]\nwidth=1000\nheight=700\nzoom=nan\n", kDefaults, Level::Warn,
       "not readable"},
      {"as it was left", "[window]\nwidth=1000\nheight=720\nx=100\ny=80\nmaximized=true\nzoom=1.25\n",
       {1000, 720, std::pair{100, 80}, true, 1.25}, Level::Debug, ""},
      {"left without a position (Wayland)", "[window]\nwidth=1000\nheight=720\nmaximized=false\nzoom=1\n",
       {1000, 720, std::nullopt, false, 1.0}, Level::Debug, ""},
      {"off the screen to the bottom left", "[window]\nwidth=1000\nheight=720\nx=-400\ny=3000\n",
       {1000, 720, std::pair{0, 180}, false, 1.0}, Level::Debug, ""},
      {"under the panel", "[window]\nwidth=1000\nheight=720\nx=100\ny=0\n", {1000, 720, std::pair{100, 30}, false, 1.0},
       Level::Debug, ""},
      {"partly off the second monitor", "[window]\nwidth=1000\nheight=720\nx=2800\ny=500\n",
       {1000, 720, std::pair{2200, 360}, false, 1.0}, Level::Debug, ""},
      {"on a monitor that is gone", "[window]\nwidth=800\nheight=600\nx=9000\ny=9000\n",
       {800, 600, std::pair{2400, 480}, false, 1.0}, Level::Debug, ""},
      {"below the minimum", "[window]\nwidth=300\nheight=200\n", {440, 500, std::nullopt, false, 1.0}, Level::Debug,
       ""},
      {"a negative size", "[window]\nwidth=-5\nheight=-5\n", {440, 500, std::nullopt, false, 1.0}, Level::Debug, ""},
      {"larger than the work area", "[window]\nwidth=3000\nheight=2000\nx=10\ny=10\n",
       {1280, 870, std::pair{0, 30}, false, 1.0}, Level::Debug, ""},
      {"zoomed beyond 200 %", "[window]\nwidth=1000\nheight=700\nzoom=5\n", {1000, 700, std::nullopt, false, 2.0},
       Level::Debug, ""},
      {"zoomed below 50 %", "[window]\nwidth=1000\nheight=700\nzoom=0.1\n", {1000, 700, std::nullopt, false, 0.5},
       Level::Debug, ""},
  };
  for (const auto& c : cases) {
    // The view points into the string held by the table row, which outlives the call.
    const auto restored = orvane::platform::restore_window_state(
        c.file ? std::optional<std::string_view>(*c.file) : std::nullopt, two_monitors, kMinimum, kDefaults);
    EXPECT_EQ(restored.state, c.expected) << c.name;
    if (*c.note) {
      EXPECT_NE(restored.note.find(c.note), std::string::npos) << c.name << ": " << restored.note;
      EXPECT_EQ(restored.level, c.level) << c.name;
    } else {
      EXPECT_EQ(restored.note, "") << c.name;
    }
  }
}

// The work area is 400x300, less than the 440x500 minimum, so the window has to stick out. The
// largest x that fits would be 400 - 440 = -40, yet the expected position is the area's origin,
// keeping the top left corner visible.
TEST(WindowState, TheMinimumWinsOnAScreenSmallerThanIt) {
  const auto tiny = [](std::optional<std::pair<int, int>>) { return Rect{0, 0, 400, 300}; };
  const std::string file = "[window]\nwidth=1000\nheight=700\nx=50\ny=50\n";
  const auto restored = orvane::platform::restore_window_state(file, tiny, kMinimum, kDefaults);
  EXPECT_EQ(restored.state, (WindowState{440, 500, std::pair{0, 0}, false, 1.0}));
}

// A state file in a folder of its own, removed afterwards.
struct Folder {
  // The process id keeps parallel runs apart and the test name keeps tests apart.
  // current_test_info() is null outside a running test, so create a Folder only inside a test
  // body, and one per test, since a second would get the same path.
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("orvane-state-test-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  ~Folder() { std::filesystem::remove_all(path); }
  // The file sits one directory below the folder, and neither directory exists until something
  // creates it.
  std::filesystem::path file() const { return path / "orvane-business-console" / "state.ini"; }
};

TEST(StateFile, KeepsTheWindowAndThePreferencesApart) {
  Folder folder;
  StateFile state(folder.file());
  EXPECT_EQ(state.read(), std::nullopt);

  // The calls below alternate between the two kinds of data, so a write that dropped the other
  // kind would show up in the final reads. The save without a position in between must not disturb
  // the last one.
  const WindowState left{1111, 777, std::pair{12, 34}, true, 1.5};
  ASSERT_TRUE(state.save_window(left));
  ASSERT_TRUE(state.set_preference("entities.sort", "code:descending"));
  ASSERT_TRUE(state.save_window({900, 600, std::nullopt, false, 0.8}));
  ASSERT_TRUE(state.save_window(left));
  // Quotes, an equals sign and non-ASCII letters have to survive the key-file syntax unchanged.
  ASSERT_TRUE(state.set_preference("entities.columns", "code name \"type\" = ünïcode"));

  // The folder is made on the first write, the file is the user's alone.
  struct stat info {};
  ASSERT_EQ(::stat(folder.file().c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto text = state.read();
  ASSERT_TRUE(text);
  // Large enough that no clamping alters the saved geometry, so the comparison sees what was
  // stored.
  const auto anywhere = [](std::optional<std::pair<int, int>>) { return Rect{0, 0, 4000, 4000}; };
  EXPECT_EQ(orvane::platform::restore_window_state(*text, anywhere, kMinimum, kDefaults).state, left);
  // The outer value() unwraps success or failure; the optional inside tells whether the preference
  // is set.
  EXPECT_EQ(state.preference("entities.sort").value(), "code:descending");
  EXPECT_EQ(state.preference("entities.columns").value(), "code name \"type\" = ünïcode");
  EXPECT_EQ(state.preference("entities.filter").value(), std::nullopt);

  // Setting an empty optional removes the preference, and removing one that was never set succeeds
  // as well.
  ASSERT_TRUE(state.set_preference("entities.sort", std::nullopt));
  ASSERT_TRUE(state.set_preference("never.set", std::nullopt));
  EXPECT_EQ(state.preference("entities.sort").value(), std::nullopt);
  EXPECT_EQ(state.preference("entities.columns").value(), "code name \"type\" = ünïcode");
}

TEST(StateFile, ACorruptFileIsWrittenAnew) {
  Folder folder;
  std::filesystem::create_directories(folder.file().parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the StateFile reads them.
  std::ofstream(folder.file()) << "\x01\x02 not [ a key file\n";
  StateFile state(folder.file());
  EXPECT_EQ(state.preference("entities.sort").value(), std::nullopt);
  ASSERT_TRUE(state.set_preference("entities.sort", "name"));
  ASSERT_TRUE(state.save_window(kDefaults));
  EXPECT_EQ(state.preference("entities.sort").value(), "name");
}

TEST(StateFile, RefusesKeysAndValuesItCannotKeep) {
  Folder folder;
  StateFile state(folder.file());
  const struct {
    std::string key;
    std::optional<std::string> value;
    const char* error;
  } cases[] = {
      {"", "x", "A preference key is 1 to 64 characters"},
      {"Entities.Sort", "x", "A preference key is 1 to 64 characters"},
      {"entities sort", "x", "A preference key is 1 to 64 characters"},
      {"[window]", "x", "A preference key is 1 to 64 characters"},
      {std::string(65, 'k'), "x", "A preference key is 1 to 64 characters"},
      {"entities.sort", "two\nlines", "A preference value cannot hold control characters."},
      {"entities.sort", "nel\xc2\x85", "A preference value cannot hold control characters."},
      {"entities.sort", "bad \xff byte", "A preference value must be text."},
      {"entities.sort", std::string(4097, 'v'), "A preference value is at most 4096 bytes."},
  };
  for (const auto& c : cases) {
    const auto kept = state.set_preference(c.key, c.value);
    ASSERT_FALSE(kept) << c.key;
    // rfind from position 0 matches only at the start, so the message may go on after the expected
    // text.
    EXPECT_EQ(kept.error().rfind(c.error, 0), 0u) << c.key << ": " << kept.error();
  }
  EXPECT_FALSE(state.preference("Entities.Sort"));
  EXPECT_EQ(state.read(), std::nullopt);  // nothing was written
  // Both limits are inclusive: 64 and 4096 pass where 65 and 4097 were refused above.
  EXPECT_TRUE(state.set_preference(std::string(64, 'k'), std::string(4096, 'v')));
}

TEST(StateFile, KeepsAtMost64Preferences) {
  Folder folder;
  StateFile state(folder.file());
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(state.set_preference("key" + std::to_string(i), "v")) << i;
  const auto refused = state.set_preference("key64", "v");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The console keeps at most 64 preferences.");
  EXPECT_TRUE(state.set_preference("key63", "changed"));  // a kept key may change
  // Removing a preference frees its place, so the key refused before now fits.
  EXPECT_TRUE(state.set_preference("key0", std::nullopt));
  EXPECT_TRUE(state.set_preference("key64", "v"));
}

// All threads share one StateFile and one file, but each has its own key. If two writes overlapped
// and one worked from old contents, a key could fall back to an earlier number or vanish.
TEST(StateFile, WritersFromSeveralThreadsLoseNothing) {
  Folder folder;
  StateFile state(folder.file());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&state, t] {
      for (int i = 0; i < 25; ++i) {
        // A failed ASSERT in this lambda leaves just the lambda, ending that thread's loop; the
        // test body goes on to the joins.
        ASSERT_TRUE(state.set_preference("thread" + std::to_string(t), std::to_string(i)));
        if (t == 0) {
          ASSERT_TRUE(state.save_window({1000 + i, 700, std::nullopt, false, 1.0}));
        }
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // Each loop ends at i = 24, so that is the last value written under every key.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(state.preference("thread" + std::to_string(t)).value(), "24");
  const auto anywhere = [](std::optional<std::pair<int, int>>) { return Rect{0, 0, 4000, 4000}; };
  // The last width saved is 1000 + 24 = 1024, well inside the 4000 wide area.
  EXPECT_EQ(orvane::platform::restore_window_state(*state.read(), anywhere, kMinimum, kDefaults).state.width, 1024);
}

}  // namespace
