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

// The URL record while it is being parsed. The path is kept as "/seg1/seg2"
// with its item count; an opaque path is kept as is.
struct Record {
  std::string scheme;
  bool special = false;
  bool is_file = false;
  int default_port = -1;
  std::string username, password;
  HostType host_type = HostType::none;
  std::string host;  // serialized
  std::int32_t port = -1;
  std::string path;
  std::size_t path_size = 0;
  bool opaque_path = false;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  void reset() {
    scheme.clear();
    special = false;
    is_file = false;
    default_port = -1;
    username.clear();
    password.clear();
    host_type = HostType::none;
    host.clear();
    port = -1;
    path.clear();
    path_size = 0;
    opaque_path = false;
    has_query = false;
    query.clear();
    has_fragment = false;
    fragment.clear();
  }
  void set_scheme(std::string_view s) {
    scheme.assign(s);
    default_port = special_scheme_default_port(scheme, special);
    is_file = special && scheme.size() == 4 && scheme[0] == 'f';
  }
  void append_segment(std::string_view segment) {
    path.push_back('/');
    path.append(segment);
    ++path_size;
  }
  std::string_view first_segment() const {
    if (path_size == 0) return {};
    const std::string_view p(path);
    const std::size_t next = p.find('/', 1);
    return p.substr(1, next == std::string_view::npos ? std::string_view::npos : next - 1);
  }
  // Shorten a URL's path.
  void shorten_path() {
    // 1. Assert: url does not have an opaque path.
    // 2. If url's scheme is "file", path's size is 1, and path[0] is a normalized
    // Windows drive letter, then return.
    if (path_size == 1 && is_file && is_normalized_windows_drive_letter(first_segment())) return;
    // 3. Remove path's last item, if any.
    if (path_size > 0) {
      path.resize(path.rfind('/'));
      --path_size;
    }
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

  static std::string_view base_username(const Url& b) { return b.slice(b.username_begin_, b.username_end_); }
  static std::string_view base_password(const Url& b) { return b.slice(b.password_begin_, b.password_end_); }
  static std::string_view base_host(const Url& b) { return b.slice(b.host_begin_, b.host_end_); }
  static std::string_view base_path(const Url& b) { return b.slice(b.path_begin_, b.path_end_); }

  static void copy_authority(Record& url, const Url& base) {
    url.username.assign(base_username(base));
    url.password.assign(base_password(base));
    copy_host(url, base);
    url.port = base.port_;
  }
  static void copy_host(Record& url, const Url& base) {
    url.host_type = base.host_type_;
    url.host.assign(base_host(base));
  }
  static void copy_path(Record& url, const Url& base) {
    const std::string_view p = base_path(base);
    url.path.assign(p);
    url.opaque_path = base.opaque_path_;
    url.path_size = 0;
    if (!url.opaque_path)
      for (char c : p) url.path_size += c == '/';
  }
  static void copy_query(Record& url, const Url& base) {
    url.has_query = base.query_begin_ != Url::npos;
    if (url.has_query) {
      url.query.assign(base.slice(base.query_begin_ + 1, base.query_end()));
    } else {
      url.query.clear();
    }
  }

  static Url assemble(const Record& r);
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
    // Eight bytes at a time: any byte >= 0x80, and any byte < 0x0E (which holds TAB, LF, CR).
    constexpr std::uint64_t kHigh = 0x8080808080808080ull, kFourteen = 0x0E0E0E0E0E0E0E0Eull;
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, input.data() + i, 8);
      has_non_ascii |= (w & kHigh) != 0;
      if (((w - kFourteen) & ~w & kHigh) != 0) {
        for (std::size_t k = i; k < i + 8; ++k) {
          const char ch = input[k];
          has_tab_or_newline |= ch == '\t' || ch == '\n' || ch == '\r';
        }
      }
    }
    for (; i < input.size(); ++i) {
      const auto b = static_cast<unsigned char>(input[i]);
      has_non_ascii |= b >= 0x80;
      has_tab_or_newline |= b == '\t' || b == '\n' || b == '\r';
    }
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
          for (int ch = c; is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.'; ch = at(++end))
            buffer.push_back(ascii_lower(static_cast<char>(ch)));
          pointer = end - 1;
        } else if (c == ':') {
          // 2.2. Set url's scheme to buffer. 2.4. Set buffer to the empty string.
          url.set_scheme(buffer);
          buffer.clear();
          if (url.is_file) {
            // 2.5. If url's scheme is "file": state = file state.
            state = State::file;
          } else if (url.special && base != nullptr && base->scheme_ == url.scheme) {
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
            url.path.clear();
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
          url.has_fragment = true;
          url.fragment.clear();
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
            url.has_query = true;
            url.query.clear();
            state = State::query;
          } else if (c == '#') {
            // 5.3. If c is '#': fragment = "", fragment state.
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          } else if (c != kEof) {
            // 5.4. Otherwise, if c is not EOF: query = null, shorten url's path,
            // path state, decrease pointer by 1.
            url.has_query = false;
            url.query.clear();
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
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // 1.2. If atSignSeen, prepend "%40" to buffer. 1.3. atSignSeen = true.
          std::string* target = password_token_seen ? &url.password : &url.username;
          if (at_sign_seen) target->append("%40");
          at_sign_seen = true;
          // 1.4. For each codePoint in buffer: the first ':' switches to the password;
          // the rest is UTF-8 percent-encoded with the userinfo percent-encode set.
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              target = &url.password;
              continue;
            }
            percent_encode_byte(*target, static_cast<unsigned char>(ch), userinfo_percent_encode_set);
          }
          // 1.5. Set buffer to the empty string.
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 2.1. If atSignSeen is true and buffer is the empty string: host-missing, failure.
          if (at_sign_seen && buffer.empty()) return failure("missing host");
          // 2.2. Decrease pointer by buffer's code point length + 1, buffer = "", host state.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          // 3. Otherwise, append c to buffer (with the code points up to the next
          // one that this state acts on).
          std::ptrdiff_t end = pointer + 1;
          while (end < n) {
            const char ch = input[static_cast<std::size_t>(end)];
            if (ch == '@' || ch == '/' || ch == '?' || ch == '#' || (url.special && ch == '\\')) break;
            ++end;
          }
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
          url.host.clear();
          url.host_type = parse_host(buffer, !url.special, url.host, error);
          if (url.host_type == HostType::none) return failure(error);
          // 2.6. buffer = "", port state.
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          // 3. Decrease pointer by 1; special with an empty buffer: failure.
          --pointer;
          if (url.special && buffer.empty()) return failure("missing host");
          // 3.3-3.5. host = host parsing buffer with url is not special; failure fails.
          url.host.clear();
          url.host_type = parse_host(buffer, !url.special, url.host, error);
          if (url.host_type == HostType::none) return failure(error);
          // 3.6. buffer = "", path start state.
          buffer.clear();
          state = State::path_start;
        } else {
          // 4. '[' sets insideBrackets, ']' clears it; append c to buffer (with the
          // code points up to the next one that this state acts on).
          std::ptrdiff_t end = pointer;
          while (end < n) {
            const char ch = input[static_cast<std::size_t>(end)];
            if ((ch == ':' && !inside_brackets) || ch == '/' || ch == '?' || ch == '#' ||
                (url.special && ch == '\\'))
              break;
            if (ch == '[') inside_brackets = true;
            if (ch == ']') inside_brackets = false;
            ++end;
          }
          buffer.append(input.data() + pointer, static_cast<std::size_t>(end - pointer));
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
            url.port = port == url.default_port ? -1 : static_cast<std::int32_t>(port);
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
        url.host_type = HostType::empty;
        url.host.clear();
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
            url.has_query = true;
            url.query.clear();
            state = State::query;
          } else if (c == '#') {
            // 4.3. If c is '#': fragment = "", fragment state.
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          } else if (c != kEof) {
            // 4.4.1. Set url's query to null.
            url.has_query = false;
            url.query.clear();
            // 4.4.2. If the rest does not start with a Windows drive letter, shorten url's path.
            if (!starts_with_windows_drive_letter(rest())) {
              url.shorten_path();
            } else {
              // 4.4.3. Otherwise: set url's path to « ».
              url.path.clear();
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
            // and used by the path state).
            state = State::path;
          } else if (buffer.empty()) {
            // 1.3. If buffer is the empty string: url's host = "", path start state.
            url.host_type = HostType::empty;
            url.host.clear();
            state = State::path_start;
          } else {
            // 1.4.1-1.4.2. host = host parsing buffer with url is not special; failure fails.
            url.host.clear();
            url.host_type = parse_host(buffer, !url.special, url.host, error);
            if (url.host_type == HostType::none) return failure(error);
            // 1.4.3. If host is "localhost", set host to the empty string.
            if (url.host_type == HostType::domain && url.host == "localhost") {
              url.host_type = HostType::empty;
              url.host.clear();
            }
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
          url.has_query = true;
          url.query.clear();
          state = State::query;
        } else if (c == '#') {
          // 3. If c is '#': fragment = "", fragment state.
          url.has_fragment = true;
          url.fragment.clear();
          state = State::fragment;
        } else if (c != kEof) {
          // 4. If c is not EOF: path state; if c is not '/', decrease pointer by 1.
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (url.special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot_url_path_segment(buffer)) {
            // 1.2. Double-dot segment: shorten url's path; if c is not a slash, append "".
            url.shorten_path();
            if (!slash) url.append_segment("");
          } else if (is_single_dot_url_path_segment(buffer)) {
            // 1.3. Single-dot segment and c is not a slash: append "".
            if (!slash) url.append_segment("");
          } else {
            // 1.4.1. File scheme, empty path, buffer a Windows drive letter: its second
            // code point becomes ':'.
            if (url.path_size == 0 && url.is_file && is_windows_drive_letter(buffer)) buffer[1] = ':';
            // 1.4.2. Append buffer to url's path.
            url.append_segment(buffer);
          }
          // 1.5. Set buffer to the empty string.
          buffer.clear();
          if (c == '?') {
            // 1.6. If c is '?': query = "", query state.
            url.has_query = true;
            url.query.clear();
            state = State::query;
          } else if (c == '#') {
            // 1.7. If c is '#': fragment = "", fragment state.
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          }
        } else {
          // 2.3. UTF-8 percent-encode c using the path percent-encode set, append to buffer.
          // Runs of bytes up to the next delimiter are handled together.
          std::ptrdiff_t end = pointer;
          while (end < n) {
            const char ch = input[static_cast<std::size_t>(end)];
            if (ch == '/' || ch == '?' || ch == '#' || (url.special && ch == '\\')) break;
            ++end;
          }
          percent_encode_run(buffer, input.substr(static_cast<std::size_t>(pointer), static_cast<std::size_t>(end - pointer)),
                             path_percent_encode_set);
          pointer = end - 1;
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          // 1. If c is '?': query = "", query state.
          url.has_query = true;
          url.query.clear();
          state = State::query;
        } else if (c == '#') {
          // 2. If c is '#': fragment = "", fragment state.
          url.has_fragment = true;
          url.fragment.clear();
          state = State::fragment;
        } else if (c == ' ') {
          // 3. If c is U+0020 SPACE: if remaining starts with '?' or '#', append "%20"
          // to url's path; otherwise append U+0020 SPACE.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            url.path.append("%20");
          } else {
            url.path.push_back(' ');
          }
        } else if (c != kEof) {
          // 4. Otherwise, if c is not EOF: UTF-8 percent-encode c using the C0 control
          // percent-encode set and append the result to url's path.
          percent_encode_byte(url.path, static_cast<unsigned char>(c), c0_control_percent_encode_set);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // 3. If c is '#' or EOF: the buffer has been percent-encoded into url's query
          // already (UTF-8 encoding is per code point). If c is '#': fragment = "".
          if (c == '#') {
            url.has_fragment = true;
            url.fragment.clear();
            state = State::fragment;
          }
        } else {
          // 4. Append c: percent-encoded with the special-query percent-encode set when url is
          // special, the query percent-encode set otherwise.
          const PercentEncodeSet& set = url.special ? special_query_percent_encode_set : query_percent_encode_set;
          const std::size_t hash = input.find('#', static_cast<std::size_t>(pointer));
          const std::ptrdiff_t end = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
          percent_encode_run(url.query, input.substr(static_cast<std::size_t>(pointer), static_cast<std::size_t>(end - pointer)),
                             set);
          pointer = end - 1;
        }
        break;

      case State::fragment:
        // 1. If c is not EOF: UTF-8 percent-encode c using the fragment percent-encode
        // set and append the result to url's fragment.
        if (c != kEof) {
          percent_encode_run(url.fragment, input.substr(static_cast<std::size_t>(pointer)), fragment_percent_encode_set);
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

Url Parser::assemble(const Record& r) {
  Url u;
  u.scheme_ = r.scheme;
  u.special_ = r.special;
  u.host_type_ = r.host_type;
  u.port_ = r.port;
  u.opaque_path_ = r.opaque_path;

  char port_digits[8];
  std::size_t port_len = 0;
  if (r.port >= 0) port_len = static_cast<std::size_t>(std::to_chars(port_digits, port_digits + 8, r.port).ptr - port_digits);
  const bool credentials = !r.username.empty() || !r.password.empty();
  // "/." keeps a host-less path that starts with an empty segment from reading as an authority.
  const bool dot_prefix = r.host_type == HostType::none && !r.opaque_path && r.path_size > 1 &&
                          r.path.size() >= 2 && r.path[1] == '/';
  std::size_t size = r.scheme.size() + 1 + r.path.size();
  if (r.host_type != HostType::none)
    size += 2 + r.username.size() + 1 + r.password.size() + 1 + r.host.size() + 1 + port_len;
  if (dot_prefix) size += 2;
  if (r.has_query) size += 1 + r.query.size();
  if (r.has_fragment) size += 1 + r.fragment.size();

  std::string& out = u.buffer_;
  out.reserve(size);
  auto pos = [&out] { return static_cast<std::uint32_t>(out.size()); };
  // 1. Let output be url's scheme and ':' concatenated.
  out.append(r.scheme);
  out.push_back(':');
  u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = u.host_begin_ = u.host_end_ = pos();
  // 2. If url's host is non-null:
  if (r.host_type != HostType::none) {
    // 2.1. Append "//".
    out.append("//");
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = pos();
    // 2.2. If url includes credentials: username, then ":" password when non-empty, then "@".
    if (credentials) {
      out.append(r.username);
      u.username_end_ = u.password_begin_ = u.password_end_ = pos();
      if (!r.password.empty()) {
        out.push_back(':');
        u.password_begin_ = pos();
        out.append(r.password);
        u.password_end_ = pos();
      }
      out.push_back('@');
    }
    // 2.3. Append url's host, serialized.
    u.host_begin_ = pos();
    out.append(r.host);
    u.host_end_ = pos();
    // 2.4. If url's port is non-null, append ':' and the port serialized.
    if (r.port >= 0) {
      out.push_back(':');
      out.append(port_digits, port_len);
    }
  }
  // 3. Host null, no opaque path, path size > 1 and path[0] empty: append "/.".
  if (dot_prefix) out.append("/.");
  // 4. Append the result of URL path serializing url.
  u.path_begin_ = pos();
  out.append(r.path);
  u.path_end_ = pos();
  // 5. If url's query is non-null, append '?' and the query.
  if (r.has_query) {
    u.query_begin_ = pos();
    out.push_back('?');
    out.append(r.query);
  }
  // 6. If url's fragment is non-null, append '#' and the fragment.
  if (r.has_fragment) {
    u.fragment_begin_ = pos();
    out.push_back('#');
    out.append(r.fragment);
  }
  return u;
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

std::string Url::protocol() const { return buffer_.substr(0, scheme_.size() + 1); }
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
  return buffer_.substr(fragment_begin_);
}

std::optional<std::string> Url::query() const {
  if (query_begin_ == npos) return std::nullopt;
  return std::string(slice(query_begin_ + 1, query_end()));
}

std::optional<std::string> Url::fragment() const {
  if (fragment_begin_ == npos) return std::nullopt;
  return buffer_.substr(fragment_begin_ + 1);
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
  std::string fragment_part;
  if (fragment_begin_ != npos) fragment_part = buffer_.substr(fragment_begin_);
  buffer_.resize(path_end_);
  query_begin_ = npos;
  fragment_begin_ = npos;
  if (query) {
    query_begin_ = static_cast<std::uint32_t>(buffer_.size());
    buffer_.push_back('?');
    buffer_.append(*query);
  }
  if (!fragment_part.empty()) {
    fragment_begin_ = static_cast<std::uint32_t>(buffer_.size());
    buffer_.append(fragment_part);
  }
}

}  // namespace orvane::url
