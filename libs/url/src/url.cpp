// The basic URL parser, the URL serializer and the URL API getters
// (WHATWG URL Standard, https://url.spec.whatwg.org/).
#include <charconv>
#include <cstring>

#include "url_internal.hpp"

namespace orvane::url {
namespace detail {

namespace {

constexpr int kEof = -1;

// Special schemes and their default ports (-1: none).
int special_scheme_default_port(std::string_view scheme, bool& special) {
  special = true;
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return 80;
      break;
    case 3:
      if (scheme == "ftp") return 21;
      if (scheme == "wss") return 443;
      break;
    case 4:
      if (scheme == "http") return 80;
      if (scheme == "file") return -1;
      break;
    case 5:
      if (scheme == "https") return 443;
      break;
    default:
      break;
  }
  special = false;
  return -1;
}

bool is_ascii_case_insensitive_2e(std::string_view s) {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e';
}
// Single-dot URL path segment: "." or an ASCII case-insensitive match for "%2e".
bool is_single_dot_url_path_segment(std::string_view s) {
  return s == "." || is_ascii_case_insensitive_2e(s);
}
// Double-dot URL path segment: "..", ".%2e", "%2e." or "%2e%2e", ASCII case-insensitively.
bool is_double_dot_url_path_segment(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_ascii_case_insensitive_2e(s.substr(1))) ||
             (s[3] == '.' && is_ascii_case_insensitive_2e(s.substr(0, 3)));
    case 6:
      return is_ascii_case_insensitive_2e(s.substr(0, 3)) && is_ascii_case_insensitive_2e(s.substr(3));
    default:
      return false;
  }
}

}  // namespace

// The states of the basic URL parser.
enum class State : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The offset of an absent query or fragment (Url::npos).
constexpr std::uint32_t kNoOffset = 0xFFFFFFFFu;

// The URL record while it is being parsed, kept as its serialization: the parser
// sets the components in the order the serializer writes them (scheme, "//"
// and authority, path, query, fragment), so each is appended to `out` as it is
// set, with its offsets. A component is only ever replaced or removed while it
// is the last one. The path is "/seg1/seg2" with its item count; an opaque path
// is kept as is.
struct Record {
  std::string out;
  bool special = false;
  bool is_file = false;
  int default_port = -1;
  // The delimiters that end the authority, host, port and a path segment: '/', '?',
  // '#', and '\' when special.
  unsigned delimiters = kSlashQuestionHash;
  std::uint32_t scheme_end = 0;  // index of the ':' after the scheme
  std::uint32_t username_begin = 0, username_end = 0;
  std::uint32_t password_begin = 0, password_end = 0;
  std::uint32_t host_begin = 0, host_end = 0;
  HostType host_type = HostType::none;
  std::int32_t port = -1;
  std::uint32_t path_begin = 0;
  std::size_t path_size = 0;
  bool opaque_path = false;
  std::uint32_t query_begin = kNoOffset;     // index of '?'
  std::uint32_t fragment_begin = kNoOffset;  // index of '#'

  std::uint32_t size() const { return static_cast<std::uint32_t>(out.size()); }
  std::string_view scheme() const { return std::string_view(out).substr(0, scheme_end); }
  std::string_view path() const { return std::string_view(out).substr(path_begin); }

  void reset() {
    out.clear();
    special = false;
    is_file = false;
    default_port = -1;
    delimiters = kSlashQuestionHash;
    scheme_end = username_begin = username_end = password_begin = password_end = 0;
    host_begin = host_end = path_begin = 0;
    host_type = HostType::none;
    port = -1;
    path_size = 0;
    opaque_path = false;
    query_begin = fragment_begin = kNoOffset;
  }
  // Everything up to here precedes the path.
  void authority_done() {
    path_begin = size();
  }
  void set_scheme(std::string_view s) {
    out.assign(s);
    out.push_back(':');
    scheme_end = static_cast<std::uint32_t>(s.size());
    default_port = special_scheme_default_port(s, special);
    is_file = special && s.size() == 4 && s[0] == 'f';
    delimiters = kSlashQuestionHash | (special ? unsigned{kBackslash} : 0u);
    username_begin = username_end = password_begin = password_end = host_begin = host_end = size();
    authority_done();
  }
  // The host becomes non-null (the empty host until set): "//" precedes the authority.
  void begin_authority() {
    out.append("//", 2);
    host_type = HostType::empty;
    username_begin = username_end = password_begin = password_end = host_begin = host_end = size();
    authority_done();
  }
  // The username and password have been appended (the password after a ':' when
  // password_token_seen): drop an empty password's ':' and close with '@'.
  void end_userinfo(bool password_token_seen) {
    if (!password_token_seen) {
      username_end = password_begin = password_end = size();
    } else {
      password_end = size();
      if (password_begin == password_end) {
        out.resize(username_end);
        password_begin = password_end = username_end;
      }
    }
    if (username_end != username_begin || password_end != password_begin) out.push_back('@');
    host_begin = host_end = size();
    authority_done();
  }
  // Host parsing of input, appended as the host; false (with error) on failure.
  bool set_host(std::string_view input, const char*& error) {
    out.resize(host_begin);
    host_type = parse_host(input, !special, out, error);
    host_end = size();
    authority_done();
    return host_type != HostType::none;
  }
  void set_empty_host() {
    out.resize(host_begin);
    host_type = HostType::empty;
    host_end = size();
    authority_done();
  }
  void set_port(std::int32_t value) {
    port = value;
    if (port >= 0) {
      char digits[8];
      const auto end = std::to_chars(digits, digits + sizeof digits, port).ptr;
      out.push_back(':');
      out.append(digits, end);
    }
    authority_done();
  }
  void append_segment(std::string_view segment) {
    out.push_back('/');
    out.append(segment);
    ++path_size;
  }
  std::string_view first_segment() const {
    if (path_size == 0) return {};
    const std::string_view p = path();
    const std::size_t next = p.find('/', 1);
    return p.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
  }
  // Shorten a URL's path (the path is the last component when this runs).
  void shorten_path() {
    // 1. Assert: url does not have an opaque path.
    // 2. If url's scheme is "file", path's size is 1, and path[0] is a normalized
    // Windows drive letter, then return.
    if (path_size == 1 && is_file && is_normalized_windows_drive_letter(first_segment())) return;
    // 3. Remove path's last item, if any.
    if (path_size > 0) {
      out.resize(out.rfind('/'));
      --path_size;
    }
  }
  // Query set to the empty string ('?' appended; the query is the last component).
  void start_query() {
    set_query_null();
    query_begin = size();
    out.push_back('?');
  }
  void set_query_null() {
    if (query_begin == kNoOffset) return;
    out.resize(query_begin);
    query_begin = kNoOffset;
  }
  // Fragment set to the empty string.
  void start_fragment() {
    fragment_begin = size();
    out.push_back('#');
  }
};

struct Scratch {
  Record record;
  std::string buffer;
  std::string cleaned;
  std::string decoded;
};

struct Parser {
  static std::expected<Url, ParseError> run(std::string_view input, const Url* base);

  static std::string_view base_host(const Url& b) { return b.slice(b.host_begin_, b.host_end_); }
  static std::string_view base_path(const Url& b) { return b.slice(b.path_begin_, b.path_end_); }

  // Copies username, password, host and port. url's scheme is base's scheme, so
  // the output so far is base's "scheme:" and the authority lands at base's offsets.
  static void copy_authority(Record& url, const Url& base) {
    url.host_type = base.host_type_;
    if (url.host_type != HostType::none)
      url.out.append(base.slice(url.size(), base.path_begin_));
    url.username_begin = base.username_begin_;
    url.username_end = base.username_end_;
    url.password_begin = base.password_begin_;
    url.password_end = base.password_end_;
    url.host_begin = base.host_begin_;
    url.host_end = base.host_end_;
    url.port = base.port_;
    url.authority_done();
  }
  // Copies the host of a "file" base into a "file" URL, whose host is non-null.
  static void copy_host(Record& url, const Url& base) {
    url.out.resize(url.host_begin);
    url.out.append(base_host(base));
    url.host_type = base.host_type_;
    url.host_end = url.size();
    url.authority_done();
  }
  static void copy_path(Record& url, const Url& base) {
    const std::string_view p = base_path(base);
    url.out.append(p);
    url.opaque_path = base.opaque_path_;
    url.path_size = 0;
    if (!url.opaque_path)
      for (char c : p) url.path_size += c == '/';
  }
  static void copy_query(Record& url, const Url& base) {
    if (base.query_begin_ != Url::npos) {
      url.query_begin = url.size();
      url.out.append(base.slice(base.query_begin_, base.query_end()));  // with its '?'
    }
  }

  static std::expected<Url, ParseError> assemble(Record& r);
};

namespace {
std::unexpected<ParseError> failure(const char* description) {
  return std::unexpected(ParseError{description});
}
}  // namespace

std::expected<Url, ParseError> Parser::run(std::string_view input, const Url* base) {
  thread_local Scratch scratch;
  // 1.1. Set url to a new URL.
  Record& url = scratch.record;
  url.reset();
  // 1.2-1.3. Remove any leading and trailing C0 control or space from input.
  {
    std::size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    input = input.substr(b, e - b);
  }
  bool has_tab_or_newline = false, has_non_ascii = false;
  {
    // Eight bytes at a time (the last word overlapping the one before, or padded
    // with spaces): any byte >= 0x80, and any byte < 0x0E (which holds TAB, LF, CR).
    constexpr std::uint64_t kHigh = 0x8080808080808080ull, kFourteen = 0x0E0E0E0E0E0E0E0Eull;
    std::uint64_t high = 0, below_fourteen = 0;
    auto scan = [&](const char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      high |= w;
      below_fourteen |= (w - kFourteen) & ~w;
    };
    if (input.size() >= 8) {
      for (std::size_t i = 0; i + 8 <= input.size(); i += 8) scan(input.data() + i);
      scan(input.data() + input.size() - 8);
    } else {
      char word[8];
      std::memset(word, ' ', 8);
      if (!input.empty()) std::memcpy(word, input.data(), input.size());
      scan(word);
    }
    has_non_ascii = (high & kHigh) != 0;
    if ((below_fourteen & kHigh) != 0) has_tab_or_newline = input.find_first_of("\t\n\r") != std::string_view::npos;
  }
  // 2-3. Remove all ASCII tab or newline from input.
  if (has_tab_or_newline) {
    std::string& cleaned = scratch.cleaned;
    cleaned.clear();
    for (char c : input)
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    input = cleaned;
  }
  // The input is a string of scalar values: read invalid UTF-8 as U+FFFD.
  if (has_non_ascii && !is_valid_utf8(input)) {
    std::string& decoded = scratch.decoded;
    decoded.clear();
    utf8_decode_without_bom_into(decoded, input);
    input = decoded;
  }
  // 4. Let state be scheme start state.
  State state = State::scheme_start;
  // 6. Let buffer be the empty string.
  std::string& buffer = scratch.buffer;
  buffer.clear();
  // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The path segment being read sits at the end of the output, after its '/',
  // from segment_begin on (kNoSegment: none open).
  constexpr std::size_t kNoSegment = std::string::npos;
  std::size_t segment_begin = kNoSegment;
  std::string& out = url.out;
  // 8. Let pointer be a pointer for input.
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  std::ptrdiff_t pointer = 0;
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining_starts_with = [&](char ch) { return at(pointer + 1) == static_cast<unsigned char>(ch); };
  auto rest = [&]() { return input.substr(static_cast<std::size_t>(pointer)); };
  const char* error = nullptr;

  // 9. Keep running the state machine; after a run, terminate if pointer points to
  // the EOF code point, else increase pointer by 1.
  for (;;) {
    const int c = at(pointer);
    switch (state) {
      case State::scheme_start:
        // 1. If c is an ASCII alpha, append c, lowercased, to buffer; state = scheme state.
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          // 2. Otherwise: state = no scheme state, decrease pointer by 1.
          state = State::no_scheme;
          --pointer;
        }
        break;

      case State::scheme:
        // 1. If c is an ASCII alphanumeric, '+', '-', or '.', append c, lowercased, to buffer.
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          std::ptrdiff_t end = pointer;
          for (int ch = c; is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.'; ch = at(++end)) {
          }
          const std::size_t appended = buffer.size();
          buffer.append(input.data() + pointer, static_cast<std::size_t>(end - pointer));
          for (std::size_t i = appended; i < buffer.size(); ++i) buffer[i] = ascii_lower(buffer[i]);
          pointer = end - 1;
        } else if (c == ':') {
          // 2.2. Set url's scheme to buffer. 2.4. Set buffer to the empty string.
          url.set_scheme(buffer);
          buffer.clear();
          if (url.is_file) {
            // 2.5. If url's scheme is "file": state = file state.
            state = State::file;
          } else if (url.special && base != nullptr && base->scheme_ == url.scheme()) {
            // 2.6. Special, base with the same scheme: special relative or authority state.
            state = State::special_relative_or_authority;
          } else if (url.special) {
            // 2.7. Otherwise, if url is special: special authority slashes state.
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            // 2.8. Remaining starts with '/': path or authority state, increase pointer by 1.
            state = State::path_or_authority;
            ++pointer;
          } else {
            // 2.9. Otherwise: url's path is the empty string; opaque path state.
            url.opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          // 3. Otherwise: buffer = "", state = no scheme state, start over.
          buffer.clear();
          state = State::no_scheme;
          pointer = -1;
        }
        break;

      case State::no_scheme:
        // 1. If base is null, or base has an opaque path and c is not '#': failure.
        if (base == nullptr) return failure("relative URL without a base");
        if (base->opaque_path_ && c != '#') return failure("relative URL with an opaque-path base");
        if (base->opaque_path_ && c == '#') {
          // 2. Base has an opaque path and c is '#': copy scheme, path, query; fragment = "".
          url.set_scheme(base->scheme_);
          copy_path(url, *base);
          copy_query(url, *base);
          url.start_fragment();
          state = State::fragment;
        } else if (base->scheme_ != "file") {
          // 3. Otherwise, if base's scheme is not "file": relative state, decrease pointer by 1.
          state = State::relative;
          --pointer;
        } else {
          // 4. Otherwise: file state, decrease pointer by 1.
          state = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        // 1. If c is '/' and remaining starts with '/': special authority ignore slashes
        // state, increase pointer by 1.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          // 2. Otherwise: relative state, decrease pointer by 1.
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        // 1. If c is '/', authority state. 2. Otherwise path state, decrease pointer by 1.
        if (c == '/') {
          url.begin_authority();
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:
        // 1. Assert: base's scheme is not "file". 2. Set url's scheme to base's scheme.
        url.set_scheme(base->scheme_);
        // 3. If c is '/', relative slash state.
        // 4. Otherwise, if url is special and c is '\', relative slash state.
        if (c == '/' || (url.special && c == '\\')) {
          state = State::relative_slash;
        } else {
          // 5.1. Copy username, password, host, port, path and query from base.
          copy_authority(url, *base);
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            // 5.2. If c is '?': query = "", query state.
            url.start_query();
            state = State::query;
          } else if (c == '#') {
            // 5.3. If c is '#': fragment = "", fragment state.
            url.start_fragment();
            state = State::fragment;
          } else if (c != kEof) {
            // 5.4. Otherwise, if c is not EOF: query = null, shorten url's path,
            // path state, decrease pointer by 1.
            url.set_query_null();
            url.shorten_path();
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        // 1. If url is special and c is '/' or '\': special authority ignore slashes state.
        if (url.special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          // 2. Otherwise, if c is '/': authority state.
          url.begin_authority();
          state = State::authority;
        } else {
          // 3. Otherwise: copy username, password, host and port from base; path
          // state, decrease pointer by 1.
          copy_authority(url, *base);
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        // 1. If c is '/' and remaining starts with '/': special authority ignore slashes
        // state, increase pointer by 1.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          // 2. Otherwise: special authority ignore slashes state, decrease pointer by 1.
          state = State::special_authority_ignore_slashes;
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        // 1. If c is neither '/' nor '\': authority state, decrease pointer by 1.
        // 2. Otherwise: validation error.
        if (c != '/' && c != '\\') {
          url.begin_authority();
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // 1.2. If atSignSeen, prepend "%40" to buffer. 1.3. atSignSeen = true.
          // (The username, then ':' and the password, are appended to the output as read.)
          if (at_sign_seen) out.append("%40", 3);
          at_sign_seen = true;
          // 1.4. For each codePoint in buffer: the first ':' switches to the password;
          // the rest is UTF-8 percent-encoded with the userinfo percent-encode set.
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              url.username_end = url.size();
              out.push_back(':');
              url.password_begin = url.size();
              continue;
            }
            percent_encode_byte(out, static_cast<unsigned char>(ch), userinfo_percent_encode_set);
          }
          // 1.5. Set buffer to the empty string.
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 2.1. If atSignSeen is true and buffer is the empty string: host-missing, failure.
          if (at_sign_seen && buffer.empty()) return failure("missing host");
          url.end_userinfo(password_token_seen);
          // 2.2. Decrease pointer by buffer's code point length + 1, buffer = "", host state.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          // 3. Otherwise, append c to buffer (with the code points up to the next
          // one that this state acts on).
          const auto end = static_cast<std::ptrdiff_t>(
              find_delimiter(input, static_cast<std::size_t>(pointer) + 1, url.delimiters | kAtSign));
          buffer.append(input.data() + pointer, static_cast<std::size_t>(end - pointer));
          pointer = end - 1;
        }
        break;

      case State::host:
      case State::hostname:
        if (c == ':' && !inside_brackets) {
          // 2.1. If buffer is the empty string, host-missing validation error, failure.
          if (buffer.empty()) return failure("missing host");
          // 2.3-2.5. host = host parsing buffer with url is not special; failure fails.
          if (!url.set_host(buffer, error)) return failure(error);
          // 2.6. buffer = "", port state.
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 3. Decrease pointer by 1; special with an empty buffer: failure.
          --pointer;
          if (url.special && buffer.empty()) return failure("missing host");
          // 3.3-3.5. host = host parsing buffer with url is not special; failure fails.
          if (!url.set_host(buffer, error)) return failure(error);
          // 3.6. buffer = "", path start state.
          buffer.clear();
          state = State::path_start;
        } else {
          // 4. '[' sets insideBrackets, ']' clears it; append c to buffer (with the
          // code points up to the next one that this state acts on).
          std::size_t end = static_cast<std::size_t>(pointer);
          for (;;) {
            end = find_delimiter(input, end, url.delimiters | kBracket | (inside_brackets ? 0u : unsigned{kColon}));
            if (end == input.size() || (delimiter_bits[static_cast<unsigned char>(input[end])] & kBracket) == 0) break;
            inside_brackets = input[end] == '[';
            ++end;
          }
          buffer.append(input.data() + pointer, end - static_cast<std::size_t>(pointer));
          pointer = end - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          // 1. If c is an ASCII digit, append c to buffer.
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 2.1. If buffer is not the empty string:
          if (!buffer.empty()) {
            // 2.1.1. Let port be the decimal integer value of buffer.
            std::int64_t port = 0;
            for (char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) break;
            }
            // 2.1.2. If port is greater than 2^16 - 1, port-out-of-range, failure.
            if (port > 65535) return failure("port out of range");
            // 2.1.3. Set url's port to null if port is url's scheme's default port; otherwise port.
            url.set_port(port == url.default_port ? -1 : static_cast<std::int32_t>(port));
            // 2.1.4. Set buffer to the empty string.
            buffer.clear();
          }
          // 2.3. Path start state, decrease pointer by 1.
          state = State::path_start;
          --pointer;
        } else {
          // 3. Otherwise, port-invalid validation error, return failure.
          return failure("invalid port number");
        }
        break;

      case State::file:
        // 1. Set url's scheme to "file". 2. Set url's host to the empty string.
        url.set_scheme("file");
        url.begin_authority();
        if (c == '/' || c == '\\') {
          // 3. If c is '/' or '\': file slash state.
          state = State::file_slash;
        } else if (base != nullptr && base->scheme_ == "file") {
          // 4.1. Copy host, path and query from base.
          copy_host(url, *base);
          copy_path(url, *base);
          copy_query(url, *base);
          if (c == '?') {
            // 4.2. If c is '?': query = "", query state.
            url.start_query();
            state = State::query;
          } else if (c == '#') {
            // 4.3. If c is '#': fragment = "", fragment state.
            url.start_fragment();
            state = State::fragment;
          } else if (c != kEof) {
            // 4.4.1. Set url's query to null.
            url.set_query_null();
            // 4.4.2. If the rest does not start with a Windows drive letter, shorten url's path.
            if (!starts_with_windows_drive_letter(rest())) {
              url.shorten_path();
            } else {
              // 4.4.3. Otherwise: set url's path to « ».
              out.resize(url.path_begin);
              url.path_size = 0;
            }
            // 4.4.4. Path state, decrease pointer by 1.
            state = State::path;
            --pointer;
          }
        } else {
          // 5. Otherwise: path state, decrease pointer by 1.
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          // 1. If c is '/' or '\': file host state.
          state = State::file_host;
        } else {
          // 2.1. If base is non-null and base's scheme is "file":
          if (base != nullptr && base->scheme_ == "file") {
            // 2.1.1. Set url's host to base's host.
            copy_host(url, *base);
            // 2.1.2. If the rest does not start with a Windows drive letter and base's
            // path[0] is a normalized Windows drive letter, append base's path[0] to url's path.
            if (!starts_with_windows_drive_letter(rest())) {
              const std::string_view bp = base_path(*base);
              const std::size_t next = bp.find('/', 1);
              const std::string_view first =
                  bp.empty() ? std::string_view() : bp.substr(1, next == std::string_view::npos ? bp.npos : next - 1);
              if (!bp.empty() && is_normalized_windows_drive_letter(first)) url.append_segment(first);
            }
          }
          // 2.2. Path state, decrease pointer by 1.
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          // 1.1. Decrease pointer by 1.
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // 1.2. If buffer is a Windows drive letter: path state (buffer is kept
            // and used by the path state: it opens the path's first segment).
            out.push_back('/');
            segment_begin = out.size();
            out.append(buffer);
            buffer.clear();
            state = State::path;
          } else if (buffer.empty()) {
            // 1.3. If buffer is the empty string: url's host = "", path start state.
            url.set_empty_host();
            state = State::path_start;
          } else {
            // 1.4.1-1.4.2. host = host parsing buffer with url is not special; failure fails.
            if (!url.set_host(buffer, error)) return failure(error);
            // 1.4.3. If host is "localhost", set host to the empty string.
            if (url.host_type == HostType::domain && std::string_view(out).substr(url.host_begin) == "localhost")
              url.set_empty_host();
            // 1.4.6. buffer = "", path start state.
            buffer.clear();
            state = State::path_start;
          }
        } else {
          // 2. Otherwise, append c to buffer.
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (url.special) {
          // 1. If url is special: path state; if c is neither '/' nor '\', decrease pointer by 1.
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          // 2. If c is '?': query = "", query state.
          url.start_query();
          state = State::query;
        } else if (c == '#') {
          // 3. If c is '#': fragment = "", fragment state.
          url.start_fragment();
          state = State::fragment;
        } else if (c != kEof) {
          // 4. If c is not EOF: path state; if c is not '/', decrease pointer by 1.
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path: {
        // The buffer of this state is the open segment at the end of the output.
        if (segment_begin == kNoSegment) {
          out.push_back('/');
          segment_begin = out.size();
        }
        const bool slash = c == '/' || (url.special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          const std::string_view segment = std::string_view(out).substr(segment_begin);
          if (is_double_dot_url_path_segment(segment)) {
            // 1.2. Double-dot segment: shorten url's path; if c is not a slash, append "".
            out.resize(segment_begin - 1);
            url.shorten_path();
            if (!slash) url.append_segment("");
          } else if (is_single_dot_url_path_segment(segment)) {
            // 1.3. Single-dot segment and c is not a slash: append "".
            out.resize(segment_begin - 1);
            if (!slash) url.append_segment("");
          } else {
            // 1.4.1. File scheme, empty path, buffer a Windows drive letter: its second
            // code point becomes ':'.
            if (url.path_size == 0 && url.is_file && is_windows_drive_letter(segment)) out[segment_begin + 1] = ':';
            // 1.4.2. Append buffer to url's path (it is there already).
            ++url.path_size;
          }
          // 1.5. Set buffer to the empty string.
          segment_begin = kNoSegment;
          if (c == '?') {
            // 1.6. If c is '?': query = "", query state.
            url.start_query();
            state = State::query;
          } else if (c == '#') {
            // 1.7. If c is '#': fragment = "", fragment state.
            url.start_fragment();
            state = State::fragment;
          }
        } else {
          // 2.3. UTF-8 percent-encode c using the path percent-encode set, append to buffer.
          // Runs of bytes up to the next delimiter are handled together.
          const std::size_t end =
              percent_encode_until(out, input, static_cast<std::size_t>(pointer), url.delimiters, path_percent_encode_set);
          pointer = static_cast<std::ptrdiff_t>(end) - 1;
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          // 1. If c is '?': query = "", query state.
          url.start_query();
          state = State::query;
        } else if (c == '#') {
          // 2. If c is '#': fragment = "", fragment state.
          url.start_fragment();
          state = State::fragment;
        } else if (c == ' ') {
          // 3. If c is U+0020 SPACE: if remaining starts with '?' or '#', append "%20"
          // to url's path; otherwise append U+0020 SPACE.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            out.append("%20", 3);
          } else {
            out.push_back(' ');
          }
        } else if (c != kEof) {
          // 4. Otherwise, if c is not EOF: UTF-8 percent-encode c using the C0 control
          // percent-encode set and append the result to url's path.
          percent_encode_byte(out, static_cast<unsigned char>(c), c0_control_percent_encode_set);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // 3. If c is '#' or EOF: the buffer has been percent-encoded into url's query
          // already (UTF-8 encoding is per code point). If c is '#': fragment = "".
          if (c == '#') {
            url.start_fragment();
            state = State::fragment;
          }
        } else {
          // 4. Append c: percent-encoded with the special-query percent-encode set when url is
          // special, the query percent-encode set otherwise.
          const PercentEncodeSet& set = url.special ? special_query_percent_encode_set : query_percent_encode_set;
          const std::size_t hash = input.find('#', static_cast<std::size_t>(pointer));
          const std::ptrdiff_t end = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
          percent_encode_run(out, input.substr(static_cast<std::size_t>(pointer), static_cast<std::size_t>(end - pointer)),
                             set);
          pointer = end - 1;
        }
        break;

      case State::fragment:
        // 1. If c is not EOF: UTF-8 percent-encode c using the fragment percent-encode
        // set and append the result to url's fragment.
        if (c != kEof) {
          percent_encode_run(out, input.substr(static_cast<std::size_t>(pointer)), fragment_percent_encode_set);
          pointer = n - 1;
        }
        break;
    }
    if (pointer >= n) break;
    ++pointer;
  }
  // 10. Return url.
  return assemble(url);
}

std::expected<Url, ParseError> Parser::assemble(Record& r) {
  // The output is the URL serializer's: 1. scheme ":"; 2. if the host is non-null,
  // "//", credentials and "@", host, ":" port; 4. the path; 5. "?" query;
  // 6. "#" fragment. What is left is step 3: host null, no opaque path, path
  // size > 1 and path[0] empty: "/." before the path, so that it does not read
  // as an authority.
  if (r.host_type == HostType::none && !r.opaque_path && r.path_size > 1 && r.out[r.path_begin + 1] == '/') {
    r.out.insert(r.path_begin, "/.", 2);
    r.path_begin += 2;
    if (r.query_begin != Url::npos) r.query_begin += 2;
    if (r.fragment_begin != Url::npos) r.fragment_begin += 2;
  }
  std::expected<Url, ParseError> result(std::in_place);
  Url& u = *result;
  u.buffer_.assign(r.out);
  u.scheme_.assign(r.scheme());
  u.special_ = r.special;
  u.host_type_ = r.host_type;
  u.port_ = r.port;
  u.opaque_path_ = r.opaque_path;
  u.username_begin_ = r.username_begin;
  u.username_end_ = r.username_end;
  u.password_begin_ = r.password_begin;
  u.password_end_ = r.password_end;
  u.host_begin_ = r.host_begin;
  u.host_end_ = r.host_end;
  u.path_begin_ = r.path_begin;
  u.path_end_ = r.query_begin != Url::npos ? r.query_begin : r.fragment_begin != Url::npos ? r.fragment_begin : r.size();
  u.query_begin_ = r.query_begin;
  u.fragment_begin_ = r.fragment_begin;
  return result;
}

}  // namespace detail

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  if (input.size() >= 0x7FFFFFF0u) return std::unexpected(ParseError{"input too long"});
  return detail::Parser::run(input, base);
}

std::expected<Url, ParseError> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base, static_cast<const Url*>(nullptr));
  if (!parsed_base) return std::unexpected(ParseError{"invalid base URL"});
  return parse(input, &*parsed_base);
}

std::string Url::protocol() const { return std::string(slice(0, static_cast<std::uint32_t>(scheme_.size()) + 1)); }
std::string Url::username() const { return std::string(slice(username_begin_, username_end_)); }
std::string Url::password() const { return std::string(slice(password_begin_, password_end_)); }
std::string Url::hostname() const { return std::string(slice(host_begin_, host_end_)); }

std::string Url::host() const {
  // Host null: "". Port null: the serialized host. Otherwise host ":" port.
  if (host_type_ == HostType::none) return {};
  std::string out(slice(host_begin_, host_end_));
  if (port_ >= 0) {
    out.push_back(':');
    out.append(std::to_string(port_));
  }
  return out;
}

std::string Url::port() const { return port_ < 0 ? std::string() : std::to_string(port_); }
std::string Url::pathname() const { return std::string(slice(path_begin_, path_end_)); }

std::string Url::search() const {
  // Query null or empty: "". Otherwise "?" and the query.
  if (query_begin_ == npos || query_end() - query_begin_ == 1) return {};
  return std::string(slice(query_begin_, query_end()));
}

std::string Url::hash() const {
  // Fragment null or empty: "". Otherwise "#" and the fragment.
  if (fragment_begin_ == npos || buffer_.size() - fragment_begin_ == 1) return {};
  return std::string(slice(fragment_begin_, buffer_.size()));
}

std::optional<std::string> Url::query() const {
  if (query_begin_ == npos) return std::nullopt;
  return std::string(slice(query_begin_ + 1, query_end()));
}

std::optional<std::string> Url::fragment() const {
  if (fragment_begin_ == npos) return std::nullopt;
  return std::string(slice(fragment_begin_ + 1, buffer_.size()));
}

std::optional<std::uint16_t> Url::port_number() const noexcept {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string Url::origin() const {
  // "blob": the origin of the URL parsed from the path when it is http(s); opaque otherwise.
  if (scheme_ == "blob") {
    const auto path_url = parse(slice(path_begin_, path_end_));
    if (path_url && (path_url->scheme_ == "http" || path_url->scheme_ == "https")) return path_url->origin();
    return "null";
  }
  // "ftp", "http", "https", "ws", "wss": the tuple origin (scheme, host, port).
  if (special_ && scheme_ != "file") {
    std::string out = scheme_;
    out.append("://");
    out.append(slice(host_begin_, host_end_));
    if (port_ >= 0) {
      out.push_back(':');
      out.append(std::to_string(port_));
    }
    return out;
  }
  // "file" and every other scheme: an opaque origin, serialized as "null".
  return "null";
}

void Url::set_query(std::optional<std::string> query) {
  std::string out(slice(0, path_end_));
  query_begin_ = npos;
  if (query) {
    query_begin_ = static_cast<std::uint32_t>(out.size());
    out.push_back('?');
    out.append(*query);
  }
  if (fragment_begin_ != npos) {
    const std::string_view fragment_part = slice(fragment_begin_, buffer_.size());
    fragment_begin_ = static_cast<std::uint32_t>(out.size());
    out.append(fragment_part);
  }
  buffer_.assign(out);
}

}  // namespace orvane::url
