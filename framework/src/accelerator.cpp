/*
 * Turns accelerator text such as "CmdOrCtrl+Shift+S" into an Accelerator. The text is split on
 * "+", and each part before the last sets one modifier flag. The last part must be a single
 * printable character or a named key. An empty part, an unknown word, or any part after the key
 * makes the whole parse fail.
 */
#include <cctype>
#include <string>

#include "framework/menu.hpp"

namespace velun::fw {

namespace {

bool is_named_key(std::string_view key) {
  static constexpr std::string_view kNames[] = {"Tab",       "Enter",  "Escape", "Space",
                                                "Backspace", "Delete", "Up",     "Down",
                                                "Left",      "Right",  "Plus"};
  for (auto name : kNames)
    if (key == name) return true;
  // Function keys run from F1 to F24; the leading-zero check rejects "F01", and "F0" fails the
  // range check.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int number = 0;
    for (char c : key.substr(1)) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
    }
    return key[1] != '0' && number >= 1 && number <= 24;
  }
  return false;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator out;
  bool have_key = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // An empty part comes from a leading, trailing or doubled "+", so "Ctrl++" and "Ctrl+" both
    // fail; the plus key itself must be spelled "Plus".
    if (part.empty()) return std::nullopt;
    if (have_key) return std::nullopt;  // the key comes last, after every modifier
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Cmd" || part == "Command" ||
        part == "Ctrl" || part == "Control") {
      out.ctrl = true;
    } else if (part == "Shift") {
      out.shift = true;
    } else if (part == "Alt" || part == "Option") {
      out.alt = true;
    } else if (part == "Super" || part == "Meta") {
      out.super = true;
    } else if (part.size() == 1 && std::isgraph(static_cast<unsigned char>(part[0]))) {
      // Single characters are upper-cased, so "Ctrl+s" and "Ctrl+S" parse to the same key.
      out.key =
          std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
      have_key = true;
    } else if (is_named_key(part)) {
      out.key = std::string(part);
      have_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!have_key) return std::nullopt;
  return out;
}

}  // namespace velun::fw
