// velun itself under Xvfb: the update window's two views and their titles, closing it from a page,
// and the message shown instead of it before the server has answered.
#include <cctype>

#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

using namespace std::chrono_literals;

class UpdatesE2eTest : public VelunE2eTest {
 protected:
  std::string base() {
    auto state = os::read_file(os::join_path(home, "standin-server.json"));
    auto parsed = state ? Json::parse(*state, nullptr, false) : Json();
    return parsed.is_object() && parsed.contains("port")
               ? "http://127.0.0.1:" + parsed["port"].dump()
               : std::string();
  }
  static std::string control(const Json& request) {
    return run({VELUN_STAND_IN_PATH, "control", request.dump()});
  }
  // Opens a server page that invokes cmd with args, and answers what the page got.
  Json invoke(const std::string& cmd, const Json& args) {
    const auto before = results().size();
    control({{"open", base() + "/test/invoke?cmd=" + cmd + "&args=" + query_value(args.dump())}});
    if (!wait_for([&] { return results().size() > before; })) return Json();
    return results()[before];
  }
  std::vector<Json> results() {
    std::vector<Json> found;
    for (const auto& report : reports())
      if (report.value("page", "") == "test-invoke" && report.value("event", "") == "invoke-result")
        found.push_back(report["detail"]);
    return found;
  }
};

TEST_F(UpdatesE2eTest, UpdateOpenShowsEitherViewAndUpdateCloseClosesIt) {
  start_velun();
  ASSERT_TRUE(wait_for([&] { return !loads_of("/welcome").empty(); })) << reports().dump();
  const std::string whats_new = "What's new in velun";

  auto opened = invoke("update_open", {{"whatsNew", true}});
  EXPECT_TRUE(opened.value("ok", false)) << opened.dump();
  EXPECT_TRUE(opened.contains("value") && opened["value"].is_null()) << opened.dump();
  ASSERT_TRUE(wait_for([&] { return !loads_of("/update.html").empty(); })) << reports().dump();
  EXPECT_EQ(loads_of("/update.html").front().value("href", ""),
            base() + "/update.html?view=whats-new");
  ASSERT_TRUE(wait_for([&] { return windows_named(whats_new).size() == 1; }))
      << "no window titled " << whats_new;

  opened = invoke("update_open", {{"whatsNew", false}});
  EXPECT_TRUE(opened.value("ok", false)) << opened.dump();
  ASSERT_TRUE(wait_for([&] { return loads_of("/update.html").size() == 2; })) << reports().dump();
  EXPECT_EQ(loads_of("/update.html").back().value("href", ""), base() + "/update.html");
  // The window keeps the title it was built with, and stays the only one: a page's command
  // answered next ran on the main thread after the second open and its page's title.
  EXPECT_TRUE(invoke("tab_view_front", Json::object()).value("ok", false));
  EXPECT_EQ(windows_named(whats_new).size(), 1u);
  EXPECT_TRUE(windows_named("Update velun").empty());

  auto closed = invoke("update_close", Json::object());
  EXPECT_EQ(closed.value("value", Json()), true) << closed.dump();
  EXPECT_TRUE(wait_for([&] { return windows_named(whats_new).empty(); }, 30s))
      << "the update window stayed open";
  closed = invoke("update_close", Json::object());
  EXPECT_EQ(closed.value("value", Json()), false) << closed.dump();
}

TEST_F(UpdatesE2eTest, BeforeTheServerAnsweredAnInstallRequestShowsAMessageInstead) {
  // The tool's status waits for a gate file, so the server has not answered until the test opens
  // it.
  const std::string gate = hold_server_until_gate();

  auto& velun = start_velun();
  ASSERT_TRUE(wait_for([&] { return velun.windows().size() == 1; })) << "window-1 never showed";
  // Nothing is pending, so the install request starts a check that asks for the update window.
  std::string reply;
  ASSERT_TRUE(wait_for(
      [&] {
        reply = control({{"update", "install"}});
        return reply.find("\"ok\":true") != std::string::npos;
      },
      30s))
      << reply;
  // The dialog is shown by the very call that would otherwise build the update window, and
  // requests reach the X server in order: once the dialog shows, so would that window.
  ASSERT_TRUE(wait_for([&] { return windows_named("velun is starting").size() == 1; }, 30s))
      << "no message dialog";
  EXPECT_TRUE(windows_named("What's new in velun").empty());
  EXPECT_TRUE(windows_named("Update velun").empty());
  EXPECT_TRUE(loads_of("/update.html").empty());

  // Let the server answer, so that the stand-in server is up for the fixture to stop.
  ASSERT_TRUE(os::write_file(gate, ""));
  EXPECT_TRUE(wait_for([&] { return !loads_of("/welcome").empty(); })) << reports().dump();
  EXPECT_TRUE(loads_of("/update.html").empty()) << "the update window opened after all";
}

}  // namespace
}  // namespace velun::e2e
