#pragma once
// The command registry: the commands the console may call, their argument
// decoding, and the dispatcher that starts each body where its waiting holds
// up nothing else.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <orvane/lane.hpp>
#include <orvane/result.hpp>
#include <orvane/runtime.hpp>

namespace orvane::commands {

using Json = nlohmann::json;
using Reply = std::function<void(Result<Json>)>;

// The decoded argument of `login_with_clerk_browser`.
struct SignInArgs {
  std::string sign_in_url;
  std::optional<std::uint16_t> redirect_port;
  std::string expected_state;
};

// The decoded arguments of `export_csv`.
struct ExportArgs {
  std::string file_name;
  std::string contents;
};

// The bodies behind the registry. Every one but `cancel_sign_in` and
// `export_csv` may block: the storage bodies on the credential store (an
// unlock prompt included), `open_url` and the sign-in's preparation on the
// browser launcher. The sign-in body answers through its reply exactly once.
// `cancel_sign_in` ends the sign-ins under way and returns at once.
// `export_csv` hands its dialog to the event loop and its write to the
// blocking pool, returns at once and answers through its reply later.
struct Bodies {
  std::function<void(SignInArgs, Reply)> login_with_clerk_browser;
  std::function<Result<Json>()> cancel_sign_in;
  std::function<Result<Json>(const std::string& key)> secure_get;
  std::function<Result<Json>(const std::string& key, const std::string& value)> secure_set;
  std::function<Result<Json>(const std::string& key)> secure_delete;
  std::function<Result<Json>(const std::string& url)> open_url;
  std::function<void(ExportArgs, Reply)> export_csv;
};

// Matches the name byte for byte; answers false when no command has this name.
// On a match the arguments are decoded (a failure answers the reply at once)
// and the body is started off the run time's workers:
//  - a storage command fills `storage_place`, the call's place in the storage
//    lane, taken when the call arrived; so the credential store sees the
//    storage commands one at a time in the order the page sent them (a
//    sign-out right after a sign-in's save must stay signed out);
//  - `open_url` and the sign-in run on the blocking pool;
//  - `cancel_sign_in` (no arguments) and `export_csv` run where the call was
//    parsed (the latter only starts its dialog there).
// Any other call lets `storage_place` go.
bool dispatch(std::string_view name, const Json& args, Reply reply, const Bodies& bodies, Runtime& runtime,
              Lane::Place storage_place);

// Decoders, exposed for tests. Their failures are the invalid-arguments message.
Result<std::string> decode_string(const Json& args, std::string_view key, std::string_view command);
Result<SignInArgs> decode_sign_in(const Json& args, std::string_view command);
// `fileName`: a plain name of 1 to 255 bytes (no folder, no "/", no control
// characters, not "." or ".."); `contents`: any text.
Result<ExportArgs> decode_export(const Json& args, std::string_view command);

// The JSON reader's description of a value that is not of the expected type.
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace orvane::commands
