// orvane-dump-pages DIR: writes the result pages and the page icon, byte for
// byte as the callback listener serves them, to DIR/success.html,
// DIR/issue.html and DIR/favicon.ico, for tests that load them in a browser.
#include <cstdio>
#include <fstream>
#include <string>

#include "bridge/result_pages.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orvane-dump-pages DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::pair<const char*, std::string_view> files[] = {
      {"success.html", orvane::bridge::success_page()},
      {"issue.html", orvane::bridge::issue_page()},
      {"favicon.ico", orvane::bridge::page_icon()},
  };
  for (const auto& [name, bytes] : files) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "orvane-dump-pages: cannot write %s/%s\n", dir.c_str(), name);
      return 1;
    }
    std::printf("%s %zu\n", name, bytes.size());
  }
  return 0;
}
