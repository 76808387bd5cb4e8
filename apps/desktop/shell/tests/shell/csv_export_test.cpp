#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "files/csv_export.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// A save dialog as the desktop's behaves: it answers later, from another
// thread than the caller's (the event loop), with what the person chose.
struct ScriptedDialog final : orvane::platform::SaveDialog {
  orvane::platform::SaveChoice answer;
  orvane::platform::SaveRequest asked;
  std::vector<std::thread> loop;
  explicit ScriptedDialog(orvane::platform::SaveChoice a) : answer(std::move(a)) {}
  ~ScriptedDialog() override {
    for (auto& t : loop) t.join();
  }
  void choose(orvane::platform::SaveRequest request, std::function<void(orvane::platform::SaveChoice)> done) override {
    asked = std::move(request);
    loop.emplace_back([this, done = std::move(done)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done(answer);
    });
  }
};

struct Folder {
  fs::path path = fs::temp_directory_path() / ("orvane-export-test-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Folder() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

orvane::Result<Json> run_export(orvane::platform::SaveChoice choice, const std::string& contents,
                                orvane::platform::SaveRequest* asked = nullptr) {
  static orvane::Runtime& runtime = *new orvane::Runtime(2);  // lives as the app's does
  std::promise<orvane::Result<Json>> answer;
  {
    ScriptedDialog dialog(std::move(choice));
    orvane::files::export_csv({"orvane-entities-2025-03-07.csv", contents}, dialog, runtime,
                              [&](orvane::Result<Json> r) { answer.set_value(std::move(r)); });
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return orvane::fail("no answer");
    if (asked) *asked = dialog.asked;
    return future.get();
  }
}

const std::string kCsv = "\xEF\xBB\xBFName,Code\r\n\"Smith, Jones\",F1\r\nФонд,F2\r\n";

TEST(CsvExport, TheDialogOffersTheFileNameAndTheKind) {
  Folder folder;
  orvane::platform::SaveRequest asked;
  run_export(std::nullopt, kCsv, &asked);
  EXPECT_EQ(asked.title, "Export CSV");
  EXPECT_EQ(asked.suggested_name, "orvane-entities-2025-03-07.csv");
  EXPECT_EQ(asked.filter_name, "CSV files");
  EXPECT_EQ(asked.filter_pattern, "*.csv");
}

TEST(CsvExport, AnswersAndWritesAsThePersonChose) {
  Folder folder;
  const fs::path target = folder.path / "funds.csv";
  const struct {
    const char* what;
    orvane::platform::SaveChoice choice;
    orvane::Result<Json> answer;
    std::vector<std::string> files;
  } cases[] = {
      {"saved: the file holds the bytes given, nothing else is left", target.string(), Json(target.string()),
       {"funds.csv"}},
      {"cancelled: nothing written", std::nullopt, Json(nullptr), {}},
      {"no dialog: its reason", orvane::fail("a save dialog is already open."),
       orvane::fail("Could not save the file: a save dialog is already open."), {}},
      {"a folder that is not there", (folder.path / "gone" / "funds.csv").string(),
       orvane::fail("Could not save the file: No such file or directory"), {}},
      {"a folder in the file's place", folder.path.string(), orvane::fail("Could not save the file: Is a directory"), {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder.path);
    fs::create_directories(folder.path);
    EXPECT_EQ(run_export(c.choice, kCsv), c.answer) << c.what;
    EXPECT_EQ(folder.names(), c.files) << c.what;
    if (!c.files.empty()) {
      EXPECT_EQ(read(target), kCsv) << c.what;
    }
  }
}

TEST(CsvExport, AReplacedFileIsSwappedWholeAndKeepsItsPermissions) {
  Folder folder;
  const fs::path target = folder.path / "funds.csv";
  write(target, "old rows\r\n");
  ::chmod(target.c_str(), 0640);
  // A reader that opened the old file goes on reading the old file: the new
  // one was written beside it and renamed over it, not written into it.
  const int reader = ::open(target.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(run_export(target.string(), kCsv), Json(target.string()));
  char seen[32] = {};
  EXPECT_EQ(::pread(reader, seen, sizeof seen - 1, 0), 10);
  EXPECT_STREQ(seen, "old rows\r\n");
  ::close(reader);
  EXPECT_EQ(read(target), kCsv);
  struct stat now;
  ASSERT_EQ(::stat(target.c_str(), &now), 0);
  EXPECT_EQ(now.st_mode & 07777, 0640u);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"funds.csv"});
}

TEST(CsvExport, ALinkChosenReplacesTheFileItNamesAndStaysALink) {
  Folder folder;
  fs::create_directories(folder.path / "real");
  write(folder.path / "real" / "funds.csv", "old");
  fs::create_symlink(folder.path / "real" / "funds.csv", folder.path / "link.csv");
  EXPECT_EQ(run_export((folder.path / "link.csv").string(), kCsv), Json((folder.path / "link.csv").string()));
  EXPECT_TRUE(fs::is_symlink(folder.path / "link.csv"));
  EXPECT_EQ(read(folder.path / "real" / "funds.csv"), kCsv);
}

// The disk refuses the write halfway (here: the process may write files of at
// most 64 KiB, as a full disk or a quota would stop it): the old file stays
// as it was and the half-written one is gone.
TEST(CsvExport, AWriteThatFailsLeavesTheOldFileAndNoTemporaryOne) {
  Folder folder;
  const fs::path target = folder.path / "funds.csv";
  write(target, "old rows\r\n");
  struct rlimit before;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto answer = run_export(target.string(), std::string(1024 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(answer, orvane::fail("Could not save the file: File too large"));
  EXPECT_EQ(read(target), "old rows\r\n");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"funds.csv"});
}

}  // namespace
