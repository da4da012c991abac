#include <gtest/gtest.h>

#include "framework/menu.hpp"

namespace velun::fw {
namespace {

TEST(Accelerator, Parses) {
  struct Case {
    const char* text;
    std::optional<Accelerator> expected;
  };
  auto acc = [](bool ctrl, bool shift, bool alt, bool super, const char* key) {
    return std::optional(Accelerator{ctrl, shift, alt, super, key});
  };
  const Case cases[] = {
      {"CmdOrCtrl+N", acc(true, false, false, false, "N")},
      {"CommandOrControl+Shift+n", acc(true, true, false, false, "N")},
      {"Cmd+W", acc(true, false, false, false, "W")},
      {"Command+Q", acc(true, false, false, false, "Q")},
      {"Ctrl+Tab", acc(true, false, false, false, "Tab")},
      {"Control+Shift+Tab", acc(true, true, false, false, "Tab")},
      {"Alt+Left", acc(false, false, true, false, "Left")},
      {"Option+Right", acc(false, false, true, false, "Right")},
      {"Super+Up", acc(false, false, false, true, "Up")},
      {"Meta+Down", acc(false, false, false, true, "Down")},
      {"CmdOrCtrl+,", acc(true, false, false, false, ",")},
      {"CmdOrCtrl+Plus", acc(true, false, false, false, "Plus")},
      {"CmdOrCtrl+1", acc(true, false, false, false, "1")},
      {"F5", acc(false, false, false, false, "F5")},
      {"Shift+F24", acc(false, true, false, false, "F24")},
      {"Enter", acc(false, false, false, false, "Enter")},
      {"Escape", acc(false, false, false, false, "Escape")},
      {"Ctrl+Space", acc(true, false, false, false, "Space")},
      {"Backspace", acc(false, false, false, false, "Backspace")},
      {"Delete", acc(false, false, false, false, "Delete")},
      {"", std::nullopt},
      {"Ctrl", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"+N", std::nullopt},
      {"Ctrl++", std::nullopt},
      {"N+Ctrl", std::nullopt},
      {"Ctrl+N+M", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+F01", std::nullopt},
      {"Ctrl+PageUp", std::nullopt},
      {"Ctrl+ ", std::nullopt},
      {"ctrl+N", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_accelerator(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->ctrl, c.expected->ctrl);
    EXPECT_EQ(parsed->shift, c.expected->shift);
    EXPECT_EQ(parsed->alt, c.expected->alt);
    EXPECT_EQ(parsed->super, c.expected->super);
    EXPECT_EQ(parsed->key, c.expected->key);
  }
}

}  // namespace
}  // namespace velun::fw
