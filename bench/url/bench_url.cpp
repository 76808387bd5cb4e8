// URL parsing throughput, allocations per parse, and growth with input size.
//   bench-url URLS_FILE [--ms N]
// Prints "ours_ns_per_url <x>", "allocs_per_parse <x>" and, for 0.25/0.5/1 MB
// inputs, the time of one parse and the growth ratios.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "orvane/url.hpp"

// Counts every heap allocation made by this program.
static std::size_t g_allocations = 0;
// A zero-byte request is passed to malloc as one byte, because malloc(0) may return null and that
// would be mistaken for running out of memory.
void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the operator above, so an array allocation is counted exactly once.
void* operator new[](std::size_t n) { return operator new(n); }
// The replaced operator new takes its memory from malloc, so every delete form here has to hand it
// back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs fn repeatedly for about `budget` seconds; returns seconds per call.
template <class F>
double time_per_call(F&& fn, double budget) {
  // The body runs before the budget is tested, so even a budget of 0 makes one call and the
  // division below never sees zero calls. The clock is read after every call and that cost is part
  // of the result, so fn should take much longer than a clock read.
  std::size_t calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    fn();
    ++calls;
    elapsed = seconds_since(start);
  } while (elapsed < budget);
  return elapsed / static_cast<double>(calls);
}

// Takes something from every parse result so that the optimizer cannot drop the work being timed;
// main also derives its exit code from it.
std::size_t g_sink = 0;

// Returns the fastest of five parses, the one least disturbed by other load on the machine. The
// time is taken before url is destroyed, so freeing the result is not included, whereas the
// throughput pass does include it.
double parse_once(const std::string& input) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    auto url = orvane::url::parse(input);
    best = std::min(best, seconds_since(start));
    g_sink += url ? url->href_view().size() : 1;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench-url URLS_FILE [--ms N]\n");
    return 2;
  }
  double budget = 2.0;
  // The option is recognized only directly after the file name: `--ms 500` gives a budget of 0.5
  // seconds.
  if (argc >= 4 && std::string(argv[2]) == "--ms") budget = std::atof(argv[3]) / 1000.0;
  std::vector<std::string> urls;
  {
    std::ifstream in(argv[1]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) urls.push_back(line);
  }
  // The figures below divide by the number of URLs, so an empty list has to stop here.
  if (urls.empty()) {
    std::fprintf(stderr, "no URLs in %s\n", argv[1]);
    return 2;
  }

  // Throughput over the URL list.
  auto pass = [&] {
    for (const auto& u : urls) {
      auto url = orvane::url::parse(u);
      g_sink += url ? url->href_view().size() : 1;
    }
  };
  for (int i = 0; i < 50; ++i) pass();  // warm up
  const double per_pass = time_per_call(pass, budget);
  // Seconds per pass become nanoseconds per URL: a pass of 0.002 s over 1000 URLs prints 2000.0.
  std::printf("ours_ns_per_url %.1f\n", per_pass * 1e9 / static_cast<double>(urls.size()));

  // Allocations per parse, over the whole list and for a short ASCII URL.
  std::size_t before = g_allocations;
  pass();
  std::printf("allocs_per_parse %.2f\n",
              static_cast<double>(g_allocations - before) / static_cast<double>(urls.size()));
  const std::string short_url = "https://example.com/a?b=c";
  before = g_allocations;
  for (int i = 0; i < 1000; ++i) {
    auto url = orvane::url::parse(short_url);
    // The result is used without a check, so short_url must stay a URL that parses.
    g_sink += url->href_view().size();
  }
  std::printf("allocs_per_parse_short_ascii %.2f  (%s)\n", static_cast<double>(g_allocations - before) / 1000.0,
              short_url.c_str());

  // Growth with input size: 0.25, 0.5 and 1 MB.
  struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
  } shapes[] = {
      {"dots", [](std::size_t n) { std::string s = "http://h/"; while (s.size() < n) s += "./"; return s; }},
      {"dot-dot", [](std::size_t n) { std::string s = "http://h/"; while (s.size() < n) s += "a/../"; return s; }},
      {"percent", [](std::size_t n) { return "http://h/?" + std::string(n, '%') + "#" + std::string(n / 4, '%'); }},
      {"long-path", [](std::size_t n) { std::string s = "http://h"; while (s.size() < n) s += "/seg%41"; return s; }},
      {"host-dots", [](std::size_t n) { return "http://" + std::string(n, '.') + "/"; }},
      {"userinfo-at", [](std::size_t n) { return "http://" + std::string(n, '@') + "h/"; }},
  };
  const std::size_t mb = 1 << 20;
  for (const auto& shape : shapes) {
    // Each size doubles the one before, so linear parsing shows ratios near 2 and 4, while
    // quadratic parsing would show about 4 and 16.
    const double t1 = parse_once(shape.make(mb / 4));
    const double t2 = parse_once(shape.make(mb / 2));
    const double t4 = parse_once(shape.make(mb));
    std::printf("large %-12s 0.25MB %8.3f ms  0.5MB %8.3f ms  1MB %8.3f ms  ratio 0.5/0.25 %.2f  1/0.25 %.2f\n",
                shape.name, t1 * 1e3, t2 * 1e3, t4 * 1e3, t2 / t1, t4 / t1);
  }
  return g_sink == 0 ? 1 : 0;
}
