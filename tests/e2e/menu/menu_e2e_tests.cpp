// velun itself under Xvfb: the menu shortcuts acting on the tab views of the focused window and
// from the update window, Undo and Redo in a page's text field, and the control socket of the
// running program.
#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

using namespace std::chrono_literals;

class MenuE2eTest : public VelunE2eTest {
 protected:
  // The menu hook calls that the page at `path` reported.
  std::vector<std::string> menu_calls_of(const std::string& path) {
    std::vector<std::string> ids;
    for (const auto& report : reports()) {
      if (report.value("event", "") != "menu") continue;
      auto href = report.value("href", "");
      if (href.find(path) != std::string::npos) ids.push_back(report["detail"].get<std::string>());
    }
    return ids;
  }

  // Opens the update window from a server page; its window id, or "" when none showed.
  std::string open_update_window(const std::string& base) {
    if (open_through_control(velun(), invoke_page(base, "update_open", Json{{"whatsNew", false}}))
            .empty())
      return {};
    std::string window;
    (void)wait_for(
        [&] {
          auto found = windows_named("Update velun");
          if (found.size() == 1) window = found.front();
          return !window.empty();
        },
        30s);
    return window;
  }

  // What the text page at `address` reported: its keydowns of Ctrl+Z and Ctrl+Shift+Z, and the
  // field's value after the last input or keydown.
  struct TextField {
    std::size_t keydowns = 0;
    std::string value;
  };
  TextField text_field(const std::string& address) {
    TextField field;
    int last = 0;
    for (const auto& report : reports()) {
      if (report.value("href", "") != address) continue;
      const auto event = report.value("event", "");
      if (event != "text-input" && event != "text-keydown") continue;
      if (event == "text-keydown") ++field.keydowns;
      // The page numbers its reports; they may arrive in another order.
      const int n = report["detail"].value("n", 0);
      if (n > last) {
        last = n;
        field.value = report["detail"].value("value", "");
      }
    }
    return field;
  }
};

TEST_F(MenuE2eTest, ReloadReachesEveryTabViewAndSearchReachesTheVisibleOne) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  // The window's first page stays as a hidden tab view behind /d/shown.
  const auto first = invoke_page(
      base, "tab_view_show", Json{{"tab", "s"}, {"address", base + "/d/shown"}, {"close", false}});
  const auto window = open_through_control(velun(), first);
  ASSERT_FALSE(window.empty()) << "no window opened";
  ASSERT_TRUE(wait_for([&] { return loads_of("/d/shown").size() == 1; }, 30s)) << reports().dump();
  ASSERT_EQ(loads_of("/test/invoke").size(), 1u);

  press(window, "ctrl+r");
  EXPECT_TRUE(wait_for(
      [&] { return loads_of("/d/shown").size() == 2 && loads_of("/test/invoke").size() == 2; },
      30s))
      << "Ctrl+R did not reload both tab views: " << reports().dump();
  // The other window, at /welcome, was not reloaded.
  EXPECT_EQ(loads_of("/welcome").size(), 1u);

  press(window, "ctrl+k");
  EXPECT_TRUE(wait_for([&] { return !menu_calls_of("/d/shown").empty(); }, 30s))
      << "Ctrl+K never reached the page: " << reports().dump();
  EXPECT_EQ(menu_calls_of("/d/shown"), std::vector<std::string>{"find"});
  EXPECT_TRUE(menu_calls_of("/test/invoke").empty()) << "the hidden tab view got the menu";
}

TEST_F(MenuE2eTest, CloseTabAsksThePageBeforeClosingTheWindow) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const auto keeps = open_through_control(velun(), base + "/d/keeps?closeTab=true");
  const auto closes = open_through_control(velun(), base + "/d/closes");
  ASSERT_FALSE(keeps.empty());
  ASSERT_FALSE(closes.empty());
  ASSERT_TRUE(wait_for(
      [&] { return !loads_of("/d/keeps").empty() && !loads_of("/d/closes").empty(); }, 30s));

  // The page answers true: it closed a tab of its own, so the window stays.
  press(keeps, "ctrl+w");
  ASSERT_TRUE(wait_for([&] { return !menu_calls_of("/d/keeps").empty(); }, 30s))
      << reports().dump();
  EXPECT_EQ(menu_calls_of("/d/keeps"), std::vector<std::string>{"close-tab"});
  // A shortcut pressed next still reaches the page: the answer closed nothing before it.
  press(keeps, "ctrl+k");
  ASSERT_TRUE(wait_for([&] { return menu_calls_of("/d/keeps").size() == 2; }, 30s))
      << "the window closed although its page handled Close Tab: " << reports().dump();
  EXPECT_EQ(menu_calls_of("/d/keeps"), (std::vector<std::string>{"close-tab", "find"}));
  auto windows = velun().windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), keeps), windows.end())
      << "the window closed although its page handled Close Tab";

  // The page answers false: the window closes and the program runs on.
  press(closes, "ctrl+w");
  EXPECT_TRUE(wait_for(
      [&] {
        auto now = velun().windows();
        return std::find(now.begin(), now.end(), closes) == now.end();
      },
      30s))
      << "Ctrl+W left the window open";
  EXPECT_EQ(menu_calls_of("/d/closes"), std::vector<std::string>{"close-tab"});
  EXPECT_EQ(velun().windows().size(), 2u);
  EXPECT_TRUE(velun().running());
}

TEST_F(MenuE2eTest, TheMenuKeysWorkWhileTheUpdateWindowHasTheFocus) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  auto update = open_update_window(base);
  ASSERT_FALSE(update.empty()) << "no update window";
  auto open_windows = [&] { return velun().windows().size(); };
  const auto before = open_windows();

  press(update, "ctrl+shift+n");
  EXPECT_TRUE(wait_for([&] { return open_windows() == before + 1; }, 30s))
      << "Ctrl+Shift+N in the update window opened no window";

  // Search goes to the last focused main window's page, not to the update window.
  const auto searched = menu_calls_of("/").size();
  press(update, "ctrl+k");
  EXPECT_TRUE(wait_for([&] { return menu_calls_of("/").size() > searched; }, 30s))
      << "Ctrl+K in the update window reached no page: " << reports().dump();
  EXPECT_TRUE(menu_calls_of("/update.html").empty());

  // Close Tab and Close Window both close the update window, which is the key window.
  for (const char* keys : {"ctrl+w", "ctrl+shift+w"}) {
    SCOPED_TRACE(keys);
    const auto windows = open_windows();
    press(update, keys);
    EXPECT_TRUE(wait_for([&] { return windows_named("Update velun").empty(); }, 30s))
        << keys << " left the update window open";
    EXPECT_EQ(open_windows(), windows - 1) << "another window closed too";
    update = open_update_window(base);
    ASSERT_FALSE(update.empty()) << "the update window did not open again";
  }

  press(update, "ctrl+q");
  EXPECT_TRUE(wait_for([&] { return !velun().running(); }, 30s))
      << "Ctrl+Q in the update window did not quit";
}

TEST_F(MenuE2eTest, UndoAndRedoKeysActInATextFieldThePageLeftThemTo) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  struct Case {
    const char* query;
    const char* after_undo;
    const char* after_redo;
  };
  // With cancel=1 the page handles the keys itself and the field keeps its text.
  const Case cases[] = {{"", "", "abc"}, {"?cancel=1", "abc", "abc"}};
  for (const auto& c : cases) {
    const std::string address = base + "/test/text" + c.query;
    SCOPED_TRACE(address);
    const auto loads = loads_of("/test/text").size();
    const auto window = open_through_control(velun(), address);
    ASSERT_FALSE(window.empty()) << "no window opened";
    ASSERT_TRUE(wait_for([&] { return loads_of("/test/text").size() == loads + 1; }, 30s));
    (void)run({"xdotool", "windowfocus", "--sync", window});
    (void)run({"xdotool", "type", "--delay", "60", "abc"});
    ASSERT_TRUE(wait_for([&] { return text_field(address).value == "abc"; }, 30s))
        << reports().dump();

    // The page sees each key first, then the field shows what the key did.
    press(window, "ctrl+z");
    ASSERT_TRUE(wait_for([&] { return text_field(address).keydowns == 1; }, 30s));
    EXPECT_TRUE(wait_for([&] { return text_field(address).value == c.after_undo; }, 10s))
        << "after Ctrl+Z: " << text_field(address).value;
    press(window, "ctrl+shift+z");
    ASSERT_TRUE(wait_for([&] { return text_field(address).keydowns == 2; }, 30s));
    EXPECT_TRUE(wait_for([&] { return text_field(address).value == c.after_redo; }, 10s))
        << "after Ctrl+Shift+Z: " << text_field(address).value;
    // A key typed next lands on what the redo left: nothing else changed the field before it.
    (void)run({"xdotool", "type", "d"});
    EXPECT_TRUE(wait_for([&] { return text_field(address).value.ends_with("d"); }, 30s))
        << reports().dump();
    EXPECT_EQ(text_field(address).value, std::string(c.after_redo) + "d") << reports().dump();
    EXPECT_EQ(text_field(address).keydowns, 2U);
  }
}

TEST_F(MenuE2eTest, ControlSocketAnswersEachRequest) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());

  struct Case {
    const char* request;
    const char* reply;
  };
  const Case cases[] = {
      {R"({"raise":true})", R"({"ok":true})"},
      {R"({"info":false})", R"({"error":"expected open or raise","ok":false})"},
      {R"({"update":1,"raise":true})", R"({"ok":true})"},
      {R"({"update":"State"})",
       R"({"error":"expected update check, install or state","ok":false})"},
      {R"({"open":"/d/x"})", R"({"error":"/d/x: relative URL without a base","ok":false})"},
      {R"({"open":"/d/x)", nullptr},  // not JSON: an error reply that names the fault
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto reply = run({VELUN_STAND_IN_PATH, "control", c.request});
    if (c.reply) {
      EXPECT_EQ(reply, std::string(c.reply) + "\n");
    } else {
      auto parsed = Json::parse(reply, nullptr, false);
      ASSERT_TRUE(parsed.is_object()) << reply;
      EXPECT_EQ(parsed.value("ok", true), false);
      EXPECT_EQ(parsed.value("error", "").rfind("not JSON: ", 0), 0u) << reply;
    }
  }

  auto info = Json::parse(control(Json{{"info", true}}), nullptr, false);
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info.value("ok", false), true);
  ASSERT_TRUE(info.contains("cli") && info["cli"].is_string()) << info.dump();
  EXPECT_EQ(std::filesystem::path(info["cli"].get<std::string>()),
            std::filesystem::path(VELUN_APP_PATH).parent_path() / "velun");

  // An address on another site opens the server's page with the same path, query and fragment.
  const auto window = open_through_control(velun(), "http://elsewhere.example/d/abc?x=1#top");
  ASSERT_FALSE(window.empty()) << "no window opened";
  ASSERT_TRUE(wait_for([&] { return !loads_of("/d/abc").empty(); }, 30s)) << reports().dump();
  EXPECT_EQ(loads_of("/d/abc").front().value("href", ""), base + "/d/abc?x=1#top");
  EXPECT_TRUE(velun().running());
}

}  // namespace
}  // namespace velun::e2e
