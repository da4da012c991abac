// The texts of the page bridge. A page call travels in three steps:
//
//   page world:     window.__VELUN_BRIDGE__.invoke(cmd, args) writes {"cmd","payload"} as JSON
//                   text and hands it, with a call id, to the bridge world in a DOM event;
//   bridge world:   a script world that page scripts cannot reach, in every frame; it alone
//                   holds the invoke key and the "velun" message handler, and posts
//                   key "\n" origin "\n" call-text, the origin being its own document's;
//   host:           answers each message exactly once with "1" or "0" and the value as JSON
//                   text; the engine hands the answer to the document that posted, and the
//                   bridge world passes it to the page world's promise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/json.hpp"

namespace velun::fw {

// The script world of the bridge's trusted half and the message handler registered in it.
inline constexpr std::string_view kBridgeWorld = "velun-bridge";
inline constexpr std::string_view kBridgeHandler = "velun";
// Far above any call a page of this program makes, far below what would hurt to parse.
inline constexpr std::size_t kMaxCallBytes = std::size_t{8} << 20;

// Runs in the page's own world of every frame: defines the bridge global.
std::string page_bridge_script();
// Runs in the bridge world of every frame: carries calls to the host and answers back.
std::string world_bridge_script(const std::string& invoke_key);

// One message as the bridge world posts it.
struct BridgeMessage {
  std::string_view key;
  std::string_view origin;  // the posting document's serialized origin ("null" when opaque)
  // Its ancestors' origins, nearest first, separated by single spaces; empty at the top.
  std::string_view ancestors;
  std::string_view call;  // {"cmd": ..., "payload": ...} as the page wrote it
};
// None when the text does not have the three parts.
std::optional<BridgeMessage> split_bridge_message(std::string_view body);

// The answer text: "1" and the value, or "0" and the error value, as JSON text.
std::string answer_text(bool ok, const Json& value);
std::string answer_text_for_json(std::string_view json_text);

struct ParsedAnswer {
  bool ok;
  Json value;
};
// What the page makes of an answer text; none when it is not one.
std::optional<ParsedAnswer> parse_answer_text(std::string_view text);

// Error texts a page can get from the bridge itself.
inline constexpr std::string_view kCallTooLarge = "the page call is larger than 8388608 bytes";
inline constexpr std::string_view kWrongKey = "the page call carried a wrong invoke key";
inline constexpr std::string_view kLoneSurrogate =
    "the page call holds a lone UTF-16 surrogate, which is not Unicode text";

}  // namespace velun::fw
