#pragma once
// URL parsing and application/x-www-form-urlencoded handling after the
// WHATWG URL Standard (https://url.spec.whatwg.org/). Input is UTF-8; invalid
// UTF-8 sequences are read as U+FFFD, as a JavaScript string turns into a
// USVString. Failures are values; nothing here throws except std::bad_alloc.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::url {

struct ParseError {
  std::string description;  // short text, e.g. "relative URL without a base"
};

// The kinds of host a URL record can hold; `none` is the null host.
enum class HostType : std::uint8_t { none, domain, ipv4, ipv6, opaque, empty };

namespace detail {
struct Parser;
}

// The URL record, kept as its serialization plus the offsets of each component.
//
//   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
class Url {
 public:
  // (User-provided, so that a value-initialized Url does not zero its inline buffer first.)
  Url() noexcept {}

  // URL serializer.
  std::string href() const { return std::string(buffer_.view()); }
  std::string_view href_view() const noexcept { return buffer_.view(); }

  // Getters as the URL Standard's URL API exposes them.
  std::string protocol() const;
  std::string username() const;
  std::string password() const;
  std::string host() const;
  std::string hostname() const;
  std::string port() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
  std::string origin() const;  // ASCII serialization of the origin, "null" when opaque

  // The record's own fields.
  const std::string& scheme() const noexcept { return scheme_; }
  std::optional<std::string> query() const;     // without "?", nullopt when null
  std::optional<std::string> fragment() const;  // without "#", nullopt when null
  std::optional<std::uint16_t> port_number() const noexcept;
  HostType host_type() const noexcept { return host_type_; }
  bool has_opaque_path() const noexcept { return opaque_path_; }
  bool is_special() const noexcept { return special_; }

  // Replaces the query with an already percent-encoded string (or null).
  void set_query(std::optional<std::string> query);

 private:
  friend struct detail::Parser;
  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  // The serialization: kept inline up to kInline bytes, so that parsing a short
  // URL allocates nothing; longer ones go to the heap.
  class Buffer {
   public:
    Buffer() noexcept {}
    Buffer(const Buffer& other) { assign(other.view()); }
    Buffer(Buffer&& other) noexcept { take(other); }
    Buffer& operator=(const Buffer& other) {
      if (this != &other) assign(other.view());
      return *this;
    }
    Buffer& operator=(Buffer&& other) noexcept {
      if (this != &other) {
        std::free(heap_);
        take(other);
      }
      return *this;
    }
    ~Buffer() { std::free(heap_); }

    std::string_view view() const noexcept { return {heap_ ? heap_ : inline_, size_}; }
    std::uint32_t size() const noexcept { return size_; }
    // s may point into this buffer.
    void assign(std::string_view s) {
      char* old_heap = nullptr;
      char* target = inline_;
      if (s.size() > kInline) {
        if (s.size() > heap_capacity_) {
          old_heap = heap_;
          heap_ = static_cast<char*>(std::malloc(s.size()));
          if (heap_ == nullptr) {
            heap_ = old_heap;
            throw std::bad_alloc();
          }
          heap_capacity_ = static_cast<std::uint32_t>(s.size());
        }
        target = heap_;
      } else {
        old_heap = std::exchange(heap_, nullptr);
        heap_capacity_ = 0;
      }
      if (!s.empty()) std::memmove(target, s.data(), s.size());
      size_ = static_cast<std::uint32_t>(s.size());
      std::free(old_heap);
    }

   private:
    static constexpr std::size_t kInline = 128;
    void take(Buffer& other) noexcept {
      heap_ = std::exchange(other.heap_, nullptr);
      heap_capacity_ = std::exchange(other.heap_capacity_, 0);
      size_ = std::exchange(other.size_, 0);
      if (heap_ == nullptr && size_ != 0) std::memcpy(inline_, other.inline_, size_);
    }
    char* heap_ = nullptr;
    std::uint32_t heap_capacity_ = 0;
    std::uint32_t size_ = 0;
    char inline_[kInline];
  };

  std::string_view slice(std::uint32_t begin, std::uint32_t end) const noexcept {
    return buffer_.view().substr(begin, end - begin);
  }
  std::uint32_t query_end() const noexcept { return fragment_begin_ == npos ? buffer_.size() : fragment_begin_; }

  Buffer buffer_;
  std::string scheme_;
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0, path_end_ = 0;
  std::uint32_t query_begin_ = npos;     // index of '?'
  std::uint32_t fragment_begin_ = npos;  // index of '#'
  std::int32_t port_ = -1;               // -1: null port
  HostType host_type_ = HostType::none;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Basic URL parser.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);
// Parses `base` first; fails if the base fails.
std::expected<Url, ParseError> parse(std::string_view input, std::string_view base);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded parser: '+' to space, percent-decode,
// UTF-8 decode without BOM (invalid sequences become U+FFFD).
QueryPairs parse_form_urlencoded(std::string_view bytes);
// application/x-www-form-urlencoded serializer (UTF-8).
std::string serialize_form_urlencoded(const QueryPairs& pairs);
// What url.searchParams.append(name, value) does to the URL's query.
void append_search_param(Url& url, std::string_view name, std::string_view value);
// Percent-decode: bytes in, bytes out.
std::string percent_decode(std::string_view input);

}  // namespace orvane::url
