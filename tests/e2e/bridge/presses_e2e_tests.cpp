// What stands behind a hand-off or a print dialog, in velun itself under Xvfb with real X input:
// one real press is one press, Escape and lone modifiers are none, the program's own calls into a
// page lend it none, a press ages, a server page's menu hook gets the user's menu choice, and a
// page that keeps printing gets one dialog per press.
#include "handoff_fixture.hpp"

namespace velun::e2e {
namespace {

// The hand-offs started after the first `before`, without the closing mark.
std::vector<std::string> since(const std::vector<std::string>& lines, std::size_t before) {
  if (lines.size() <= before + 1) return {};
  return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end() - 1};
}

// Every key press asks three times: on keydown, 150 ms later, and on keyup. Each tells the site.
constexpr const char* kEveryKeyAsks =
    "let n = 0;"
    "addEventListener('keydown', function (e) { const k = ++n;"
    " window.open('mailto:down-' + k + '@example.com'); report({event: 'keydown', key: e.key});"
    " setTimeout(function () { window.open('mailto:timer-' + k + '@example.com');"
    " report({event: 'timer'}); }, 150); }, true);"
    "addEventListener('keyup', function () { window.open('mailto:up-' + n + '@example.com');"
    " report({event: 'keyup'}); }, true);";

struct KeyCase {
  const char* name;
  const char* key;  // as xdotool names it
  bool in_a_field;
  int presses;
  std::size_t handed;
};
void PrintTo(const KeyCase& row, std::ostream* out) { *out << row.name; }

class KeyPressE2eTest : public HandOffE2eTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyPressE2eTest, OneRealPressHandsOverOneAddressAtMost) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const KeyCase& row = GetParam();
  const std::string page =
      site().page(std::string(row.name) + ".html",
                  hostile_page(std::string(kEveryKeyAsks) +
                                   (row.in_a_field ? "const f = document.createElement('input');"
                                                     " document.body.appendChild(f); f.focus();"
                                                   : "") +
                                   "report({event: 'ready'});",
                               "<style>input{position:fixed;inset:0}</style>"));
  const auto before = opened().size();
  const auto window = show(base, page);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for([&] { return !site().events("ready").empty(); }, 60s));
  // Over a second apart, so that the program-wide ceiling does not decide.
  (void)run({"xdotool", "windowfocus", "--sync", window});
  for (int i = 0; i < row.presses; ++i) {
    (void)run({"xdotool", "key", row.key});
    ASSERT_TRUE(wait_for(
        [&] {
          return site().events("timer").size() == static_cast<std::size_t>(i + 1) &&
                 site().events("keyup").size() == static_cast<std::size_t>(i + 1);
        },
        30s))
        << "the page did not see press " << i + 1;
    std::this_thread::sleep_for(1100ms);
  }
  const auto handed = since(after_a_users_click(base), before);
  EXPECT_EQ(handed.size(), row.handed) << ::testing::PrintToString(handed);
  for (const auto& address : handed) EXPECT_TRUE(address.starts_with("mailto:down-")) << address;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPressE2eTest,
                         ::testing::Values(KeyCase{"letter", "x", false, 4, 4},
                                           KeyCase{"letter_in_a_field", "x", true, 2, 2},
                                           KeyCase{"shift_in_a_field", "shift", true, 1, 0},
                                           KeyCase{"escape_in_a_field", "Escape", true, 1, 0},
                                           KeyCase{"f2_in_a_field", "F2", true, 1, 1}),
                         [](const ::testing::TestParamInfo<KeyCase>& row) {
                           return std::string(row.param.name);
                         });

// The other site's page, reached by the user's click on a server page's link (a press it has not
// spent), answers every call the program makes into it by asking for an address.
constexpr const char* kListensToTheProgram =
    "function ask(what) { window.open('mailto:' + what + '@example.com');"
    " report({event: 'heard', what: what}); }"
    "addEventListener('velun-update', function () { ask('update'); });"
    "window.velunMenu = function (id) { ask('menu-' + id); };"
    "report({event: 'arrived'});";

struct CallCase {
  const char* name;
  // The program's call: a control-socket line, or keys for the menu.
  std::optional<Json> line;
  const char* keys;
  const char* heard;
};
void PrintTo(const CallCase& row, std::ostream* out) { *out << row.name; }

class ProgramCallE2eTest : public HandOffE2eTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(ProgramCallE2eTest, TheProgramsCallsLendThePageNoPress) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const CallCase& row = GetParam();
  const std::string page = site().page("listens.html", hostile_page(kListensToTheProgram));
  const auto before = opened().size();
  const auto window = open_through_control(velun(), base + "/test/link?href=" + query_value(page));
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for([&] { return !loads_of("/test/link").empty(); }, 30s));
  click(window);
  ASSERT_TRUE(wait_for([&] { return !site().events("arrived").empty(); }, 30s));
  if (row.line) {
    EXPECT_NE(control(*row.line).find("\"phase\""), std::string::npos);
  } else {
    press(window, row.keys);
  }
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& heard : site().events("heard"))
          if (heard.value("what", "") == row.heard) return true;
        return false;
      },
      60s));
  EXPECT_EQ(since(after_a_users_click(base), before), std::vector<std::string>{});
  EXPECT_NE(os::read_file(os::join_path(work(), "velun.log"))
                .value_or("")
                .find("the user did not ask for it"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ProgramCallE2eTest,
    ::testing::Values(CallCase{"update_event", Json{{"update", "check"}}, "", "update"},
                      CallCase{"search_menu_hook", std::nullopt, "ctrl+k", "menu-find"},
                      CallCase{"new_conversation_menu_hook", std::nullopt, "ctrl+n",
                               "menu-new-conversation"},
                      CallCase{"next_tab_menu_hook", std::nullopt, "ctrl+Tab", "menu-next-tab"}),
    [](const ::testing::TestParamInfo<CallCase>& row) { return std::string(row.param.name); });

// The user's click hands nothing over; the page keeps the engine's gesture alive by messages to
// itself and asks once the press is older than a press counts.
TEST_F(HandOffE2eTest, APressCountsForAFewSecondsOnly) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  // A press counts for 5 seconds.
  constexpr int age_ms = 6000;
  const std::string page = site().page(
      "late.html",
      hostile_page("let start = 0;"
                   "addEventListener('message', function () {"
                   " if (Date.now() - start < " +
                   std::to_string(age_ms) +
                   ") { postMessage('again', '*'); return; }"
                   " window.open('mailto:late@example.com'); report({event: 'late'}); });"
                   "addEventListener('click', function () { start = Date.now();"
                   " postMessage('again', '*'); report({event: 'clicked'}); });"));
  const auto before = opened().size();
  const auto window = show(base, page);
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for(
      [&] {
        click(window);
        return !site().events("clicked").empty();
      },
      30s));
  ASSERT_TRUE(wait_for([&] { return !site().events("late").empty(); }, 60s));
  EXPECT_EQ(since(after_a_users_click(base), before), std::vector<std::string>{});
  // The engine still counted the request as the user's doing: the press's age refused it.
  EXPECT_NE(os::read_file(os::join_path(work(), "velun.log"))
                .value_or("")
                .find("the user's press is too old"),
            std::string::npos);
}

// A server page's menu hook that opens an outside address for the item the user chose: handed
// over, once per choice.
TEST_F(HandOffE2eTest, AServerPagesMenuHookGetsTheUsersChoice) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const std::string address = "mailto:menu@example.com";
  const auto before = opened().size();
  const auto window =
      open_through_control(velun(), base + "/d/menu?menuOpens=" + query_value(address));
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for([&] { return !loads_of("/d/menu").empty(); }, 30s));
  std::size_t menus = 0;
  for (int choice = 1; choice <= 2; ++choice) {
    press(window, "ctrl+k");
    ASSERT_TRUE(wait_for(
        [&] {
          menus = 0;
          for (const auto& report : reports())
            if (report.value("event", "") == "menu") ++menus;
          return menus == static_cast<std::size_t>(choice);
        },
        30s));
    std::this_thread::sleep_for(1100ms);  // apart, so that the ceiling does not decide
  }
  EXPECT_EQ(since(after_a_users_click(base), before), (std::vector<std::string>{address, address}));
}

// A page that prints without end: no dialog without a press, one for each press.
TEST_F(HandOffE2eTest, APageThatKeepsPrintingGetsOneDialogPerPress) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const std::string page =
      site().page("print.html", hostile_page("let n = 0; setInterval(function () { window.print();"
                                             " report({event: 'printed', n: ++n}); }, 50);"));
  const auto window = show(base, page);
  ASSERT_FALSE(window.empty());
  // Printing goes on, with no dialog in the way.
  auto prints_go_on = [&] {
    const auto now = site().events("printed").size();
    return wait_for([&] { return site().events("printed").size() >= now + 20; }, 60s) &&
           windows_named("Print").empty();
  };
  EXPECT_TRUE(prints_go_on()) << "a dialog came without a press";
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    std::vector<std::string> dialogs;
    ASSERT_TRUE(click_view(window));
    ASSERT_TRUE(wait_for(
        [&] {
          dialogs = windows_named("Print");
          return !dialogs.empty();
        },
        30s))
        << "the user's press brought no dialog";
    EXPECT_EQ(dialogs.size(), 1U);
    for (const auto& dialog : dialogs) {
      (void)run({"xdotool", "windowfocus", "--sync", dialog});
      (void)run({"xdotool", "key", "--window", dialog, "Escape"});
    }
    ASSERT_TRUE(wait_for([&] { return windows_named("Print").empty(); }, 30s));
    EXPECT_TRUE(prints_go_on()) << "the dialog came back for the same press";
  }
  EXPECT_TRUE(velun().running());
}

}  // namespace
}  // namespace velun::e2e
