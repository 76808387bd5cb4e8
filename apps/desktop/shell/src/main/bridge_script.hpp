#pragma once
#include <string_view>

namespace orvane::bridge_script {

// Injected at document start into the main window's top frame. It exposes
// window.__orvane.invoke(name, args): a promise of the command's JSON result,
// rejected with the command's message text. Calls travel over the webview's
// script-message channel "orvane", so no extra scheme is needed in connect-src.
//
// Event channels carry messages from the shell to the page while a call runs
// (the update download's progress): window.__orvane.channel(callback) answers
// a channel number to pass as an argument; the shell sends each message with
// window.__orvane.deliver(number, message); closeChannel(number) ends it.
inline constexpr std::string_view kSource = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvane;
  if (!channel || window.__orvane) return;
  const post = channel.postMessage.bind(channel);
  const invoke = (name, args) => {
    let payload;
    try {
      payload = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(`invalid args for command \`${name}\`: ${error && error.message}`);
    }
    return post(payload).then((text) => {
      const outcome = JSON.parse(text);
      if (outcome.ok) return outcome.value;
      throw outcome.error;
    });
  };
  const channels = new Map();
  let nextChannel = 1;
  const openChannel = (callback) => {
    const number = nextChannel++;
    channels.set(number, callback);
    return number;
  };
  const closeChannel = (number) => {
    channels.delete(number);
  };
  const deliver = (number, message) => {
    const callback = channels.get(number);
    if (callback) callback(message);
  };
  Object.defineProperty(window, "__orvane", {
    value: Object.freeze({ invoke, channel: openChannel, closeChannel, deliver }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();)JS";

}  // namespace orvane::bridge_script
