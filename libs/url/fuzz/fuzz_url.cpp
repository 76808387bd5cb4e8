// libFuzzer target for the URL parser and the form-urlencoded codec.
//
// Input layout: the first byte picks the mode; the rest is split on the first
// '\n' into input and base where a base is used. Beyond not crashing, each
// mode checks a property that must hold for every input:
//  - a parsed URL's href parses back to the same href;
//  - a form-urlencoded list serializes and parses back to the same list;
//  - append_search_param leaves a URL whose href parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "orvane/url.hpp"

namespace {

void check(bool ok, const char* what, std::string_view data) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s for %zu bytes\n", what, data.size());
  std::abort();
}

void check_round_trip(const orvane::url::Url& url, std::string_view data) {
  // Every getter must work on any URL.
  (void)url.protocol(), (void)url.username(), (void)url.password(), (void)url.host(), (void)url.hostname();
  (void)url.port(), (void)url.pathname(), (void)url.search(), (void)url.hash(), (void)url.origin();
  const auto again = orvane::url::parse(url.href());
  check(again.has_value(), "href parses", data);
  check(again->href() == url.href(), "href round-trips", data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes + 1), size - 1);
  const std::size_t newline = data.find('\n');
  const std::string_view first = data.substr(0, newline);
  const std::string_view second = newline == std::string_view::npos ? std::string_view() : data.substr(newline + 1);

  switch (bytes[0] % 4) {
    case 0: {  // URL without a base
      if (auto url = orvane::url::parse(data)) check_round_trip(*url, data);
      break;
    }
    case 1: {  // URL against a base
      auto base = orvane::url::parse(second);
      if (!base) break;
      if (auto url = orvane::url::parse(first, &*base)) check_round_trip(*url, data);
      break;
    }
    case 2: {  // form-urlencoded
      const auto pairs = orvane::url::parse_form_urlencoded(data);
      const auto serialized = orvane::url::serialize_form_urlencoded(pairs);
      check(orvane::url::parse_form_urlencoded(serialized) == pairs, "form round-trips", data);
      (void)orvane::url::percent_decode(data);
      break;
    }
    default: {  // append a pair to a URL's query
      auto url = orvane::url::parse(first);
      if (!url) break;
      const std::size_t eq = second.find('=');
      orvane::url::append_search_param(*url, second.substr(0, eq),
                                       eq == std::string_view::npos ? std::string_view() : second.substr(eq + 1));
      check_round_trip(*url, data);
      check(url->query().has_value(), "query set after append", data);
      break;
    }
  }
  return 0;
}
