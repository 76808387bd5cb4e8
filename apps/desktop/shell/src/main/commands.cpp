#include "main/commands.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

namespace orvane::commands {
namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// For key "url" of `open_url` this gives: invalid args `url` for command `open_url`: command
// open_url missing required key url.
std::string missing_key(std::string_view key, std::string_view command) {
  return invalid_args(key, command,
                      "command " + std::string(command) + " missing required key " + std::string(key));
}

// A member of the request record that is of the wrong type is named, so the
// message says which one to mend.
std::string in_field(std::string reason, std::string_view field) {
  return reason + " for field `" + std::string(field) + "`";
}

// Null stands both for an absent key and for an `object` that is no JSON object, so arguments sent
// as an array read as a missing key. A key holding JSON null is found. The pointer points into
// `object` and must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A `redirectPort` member: absent or null means the default; otherwise an
// integer that fits a port.
Result<std::optional<std::uint16_t>> decode_port(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  // This test comes first because is_number_integer() also holds for unsigned values, and one
  // above the int64 range would turn negative when read as signed. 65535 passes, 65536 is refused,
  // and 0 is accepted.
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint16_t>::max())
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected u16");
    return static_cast<std::uint16_t>(n);
  }
  // Parsed text lands here only for negative integers, as the parser stores the others as
  // unsigned; a Json built from a signed C++ integer may still be positive. A float such as 8976.0
  // is no integer and falls through to the type error.
  if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n < 0 || n > std::numeric_limits<std::uint16_t>::max())
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected u16");
    return static_cast<std::uint16_t>(n);
  }
  return fail(invalid_type(*value, "u16"));
}

// A reply that passes on only its first answer: a blocking job that answered
// and then threw must not answer the page twice.
Reply once(Reply reply) {
  // The flag is shared because copying a std::function copies its captures: each copy of the
  // wrapped reply must see the same answer. The exchange lets one caller through even when two
  // threads answer together.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [reply = std::move(reply), answered](Result<Json> outcome) {
    if (!answered->exchange(true)) reply(std::move(outcome));
  };
}

// Runs `body` (given the reply) on the blocking pool. When no thread can run
// it, the reply gets `failure` followed by the reason, so the call settles.
template <class Body>
void run_blocking(Runtime& runtime, Reply reply, std::string failure, Body body) {
  // Wrapped before the two lambdas below copy it, so that the job and the failure handler share
  // one flag.
  reply = once(std::move(reply));
  runtime.spawn_blocking([reply, body = std::move(body)]() mutable { body(reply); },
                         [reply, failure = std::move(failure)](std::string why) { reply(fail(failure + why)); });
}

// Runs a storage body in its place in the storage lane.
template <class Body>
void run_in_lane(Lane::Place& place, Reply reply, Body body) {
  place.submit([reply = std::move(reply), body = std::move(body)] { reply(body()); });
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    // The dump adds quotes and escapes. The replace handler substitutes invalid UTF-8, where the
    // default one would throw while the error text is being built.
    case Json::value_t::string: found = "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace); break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    // Binary and discarded values, which successfully parsed JSON text does not produce.
    default: found = "unit"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

// An empty string passes. JSON null counts as the wrong type, not as a missing key.
Result<std::string> decode_string(const Json& args, std::string_view key, std::string_view command) {
  const Json* value = member(args, key);
  if (!value) return fail(missing_key(key, command));
  if (!value->is_string()) return fail(invalid_args(key, command, invalid_type(*value, "a string")));
  return value->get<std::string>();
}

// Stops at the first member that fails, and ignores members it does not know.
Result<SignInArgs> decode_sign_in(const Json& args, std::string_view command) {
  constexpr std::string_view key = "request";
  const Json* request = member(args, key);
  if (!request) return fail(missing_key(key, command));
  if (!request->is_object()) {
    return fail(invalid_args(key, command, invalid_type(*request, "struct BrowserAuthRequest")));
  }
  SignInArgs out;
  // Members in declaration order, so the first offending one is named.
  const Json* url = member(*request, "signInUrl");
  if (!url) return fail(invalid_args(key, command, "missing field `signInUrl`"));
  if (!url->is_string()) return fail(invalid_args(key, command, in_field(invalid_type(*url, "a string"), "signInUrl")));
  out.sign_in_url = url->get<std::string>();
  auto port = decode_port(member(*request, "redirectPort"));
  if (!port) return fail(invalid_args(key, command, in_field(port.error(), "redirectPort")));
  // `port` is a Result around an optional: the check above dealt with failure, and an empty
  // optional passes through here so that the default is chosen later.
  out.redirect_port = *port;
  const Json* state = member(*request, "expectedState");
  if (!state) return fail(invalid_args(key, command, "missing field `expectedState`"));
  if (!state->is_string()) {
    return fail(invalid_args(key, command, in_field(invalid_type(*state, "a string"), "expectedState")));
  }
  out.expected_state = state->get<std::string>();
  return out;
}

Result<ExportArgs> decode_export(const Json& args, std::string_view command) {
  auto file_name = decode_string(args, "fileName", command);
  if (!file_name) return fail(file_name.error());
  const std::string& name = *file_name;
  const bool plain = !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
                     std::none_of(name.begin(), name.end(), [](char c) {
                       const auto byte = static_cast<unsigned char>(c);
                       return c == '/' || byte < 0x20 || byte == 0x7f;
                     });
  if (!plain) {
    return fail(invalid_args("fileName", command,
                             "a file name of 1 to 255 bytes, without \"/\" or control characters, not \".\" or \"..\""));
  }
  auto contents = decode_string(args, "contents", command);
  if (!contents) return fail(contents.error());
  return ExportArgs{std::move(*file_name), std::move(*contents)};
}

bool dispatch(std::string_view name, const Json& args, Reply reply, const Bodies& bodies, Runtime& runtime,
              Lane::Place storage_place) {
  if (name == "login_with_clerk_browser") {
    auto request = decode_sign_in(args, name);
    if (!request) {
      reply(fail(request.error()));
      return true;
    }
    run_blocking(runtime, std::move(reply), "Callback listener task failed: ",
                 [body = bodies.login_with_clerk_browser, request = std::move(*request)](Reply& reply) mutable {
                   body(std::move(request), std::move(reply));
                 });
    return true;
  }
  if (name == "cancel_sign_in") {
    reply(bodies.cancel_sign_in());
    return true;
  }
  if (name == "export_csv") {
    auto request = decode_export(args, name);
    if (!request) {
      reply(fail(request.error()));
      return true;
    }
    bodies.export_csv(std::move(*request), once(std::move(reply)));
    return true;
  }
  if (name == "open_url") {
    auto url = decode_string(args, "url", name);
    if (!url) {
      reply(fail(url.error()));
      return true;
    }
    run_blocking(runtime, std::move(reply), "Could not open browser: ",
                 [body = bodies.open_url, url = std::move(*url)](Reply& reply) { reply(body(url)); });
    return true;
  }
  if (name == "secure_get" || name == "secure_delete") {
    auto key = decode_string(args, "key", name);
    if (!key) {
      reply(fail(key.error()));
      return true;
    }
    const auto& body = name == "secure_get" ? bodies.secure_get : bodies.secure_delete;
    run_in_lane(storage_place, std::move(reply), [body, key = std::move(*key)] { return body(key); });
    return true;
  }
  if (name == "secure_set") {
    auto key = decode_string(args, "key", name);
    if (!key) {
      reply(fail(key.error()));
      return true;
    }
    auto value = decode_string(args, "value", name);
    if (!value) {
      reply(fail(value.error()));
      return true;
    }
    run_in_lane(storage_place, std::move(reply),
                [body = bodies.secure_set, key = std::move(*key), value = std::move(*value)] { return body(key, value); });
    return true;
  }
  return false;
}

}  // namespace orvane::commands
