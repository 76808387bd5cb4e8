// The Linux URL opener against a scripted default browser (see
// fake-browser-env.sh, which the ctest entry sources before running this).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/outbound_link.hpp"

namespace orvane::bridge {
namespace {

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class XdgOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::getenv("FAKE_BROWSER_LOG");
    if (!log_) GTEST_SKIP() << "run through ctest: needs fake-browser-env.sh";
    std::remove(log_);
  }
  const char* log_ = nullptr;
};

TEST_F(XdgOpener, HandsTheNormalisedUrlToTheDefaultBrowser) {
  ASSERT_TRUE(open_url(" HTTPS://Orvane.Example/account?tab=a%20b&x=\"q\" ").has_value());
  ASSERT_TRUE(open_url("http://localhost:5173/class/callback").has_value());
  EXPECT_EQ(read_file(log_),
            "https://orvane.example/account?tab=a%20b&x=%22q%22\n"
            "http://localhost:5173/class/callback\n");
}

TEST_F(XdgOpener, ReportsAnOpenerThatFails) {
  const std::string saved_path = std::getenv("PATH");
  // The browser fails, and BROWSER=false keeps xdg-open from trying others.
  setenv("FAKE_BROWSER_EXIT", "1", 1);
  setenv("BROWSER", "false", 1);
  EXPECT_EQ(open_url("https://orvane.example/terms").error(), "Could not open browser for sign-in.");
  EXPECT_EQ(read_file(log_), "https://orvane.example/terms\n");
  unsetenv("FAKE_BROWSER_EXIT");
  unsetenv("BROWSER");

  // With no xdg-open on the search path the opener cannot start at all.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(open_url("https://orvane.example/terms").error(),
            "Could not open browser: No such file or directory");
  setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace orvane::bridge
