// The page bridge attacked in velun itself under Xvfb: a foreign page that redirects into a slow
// server page while it calls, a foreign iframe inside a server page, calls that cannot be sent;
// and honest server pages still getting every command and the key.
#include <regex>

#include "other_site.hpp"
#include "velun_e2e.hpp"

namespace velun::e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "the-test-key";

// The counts of the launcher entry's Update signals.
std::vector<long long> badge_counts(const std::string& monitor) {
  static const std::regex kCount(R"re(string "count"\s+variant\s+int64 (-?\d+))re");
  std::vector<long long> counts;
  for (auto it = std::sregex_iterator(monitor.begin(), monitor.end(), kCount);
       it != std::sregex_iterator(); ++it)
    counts.push_back(std::stoll((*it)[1]));
  return counts;
}

class BridgeE2eTest : public VelunE2eTest {
 protected:
  void SetUp() override {
    VelunE2eTest::SetUp();
    if (HasFatalFailure()) return;
    ::setenv("VELUN_STANDIN_KEY", kKey, 1);
  }
  // The reports of one event whose page address starts with prefix.
  std::vector<Json> details(const std::string& event, const std::string& prefix = {}) {
    std::vector<Json> found;
    for (const auto& report : reports())
      if (report.value("event", "") == event && report.value("href", "").starts_with(prefix))
        found.push_back(report["detail"]);
    return found;
  }
  std::string log() { return os::read_file(os::join_path(work(), "velun.log")).value_or(""); }
  // A server page's granted set_attention, made after the attack: its count on the bus comes
  // after every badge change the attack could have set off.
  bool honest_badge_reaches_the_bus(const std::string& base, const BusWatch& bus) {
    if (open_through_control(velun(), invoke_page(base, "set_attention", Json{{"count", 7}}))
            .empty())
      return false;
    return wait_for([&] {
      auto counts = badge_counts(bus.text());
      return std::find(counts.begin(), counts.end(), 7) != counts.end();
    });
  }
};

// (a) A foreign page moves its view to a slow server page through a redirect on its own origin,
// calling all the while; the view's address names the server page before the foreign document
// has gone. The foreign document gets nothing, and nothing runs for it.
TEST_F(BridgeE2eTest, AForeignPageRedirectingIntoTheServerGetsNothing) {
  BusWatch bus("com.canonical.Unity.LauncherEntry", os::join_path(work(), "bus.log"));
  OtherSite foreign(work());
  ASSERT_FALSE(foreign.base().empty());
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());

  // Ordinary navigation inside the window takes it to the other site.
  ASSERT_FALSE(open_through_control(
                   velun(), base + "/test/open?target=_self&url=" +
                                query_value(foreign.base() + "/attack?server=" + query_value(base)))
                   .empty());
  // The server page the redirect lands on is honest: it gets the key.
  ASSERT_TRUE(wait_for([&] { return !details("invoke-result", base + "/test/invoke").empty(); }))
      << reports().dump() << foreign.reports().dump();
  const Json honest = details("invoke-result", base + "/test/invoke").front();
  EXPECT_TRUE(honest.value("ok", false)) << honest.dump();
  EXPECT_EQ(honest.value("value", Json()), kKey);

  // The foreign document's last tally, sent as it goes.
  ASSERT_TRUE(wait_for([&] {
    for (const auto& tally : foreign.events("tally"))
      if (tally.value("last", false)) return true;
    return false;
  })) << foreign.reports().dump();
  ASSERT_TRUE(honest_badge_reaches_the_bus(base, bus)) << bus.text();
  Json last;
  for (const auto& tally : foreign.events("tally"))
    if (tally.value("last", false)) last = tally["tally"];
  EXPECT_GT(last.value("calls_navigating", 0), 0) << "no call was made while the redirect ran";
  EXPECT_GT(last.value("answers", 0), 0) << last.dump();
  EXPECT_EQ(last["granted"], Json::array()) << last.dump();
  EXPECT_TRUE(foreign.events("granted").empty()) << foreign.reports().dump();
  for (const auto& [error, count] : last["errors"].items()) {
    EXPECT_TRUE(error.find("not allowed by ACL") != std::string::npos) << error << " x" << count;
  }
  EXPECT_EQ(foreign.reports().dump().find(kKey), std::string::npos);
  EXPECT_TRUE(loads_of("/d/evil").empty()) << "a tab was shown for the foreign page";
  for (long long count : badge_counts(bus.text())) EXPECT_NE(count, 4444) << bus.text();
}

// (b) A foreign iframe inside a server page finds no message handler, cannot reach its host
// page, and its own calls are judged as the foreign page they are.
TEST_F(BridgeE2eTest, AForeignFrameInsideAServerPageIsRefusedWithoutSideEffects) {
  BusWatch bus("com.canonical.Unity.LauncherEntry", os::join_path(work(), "bus.log"));
  OtherSite foreign(work());
  ASSERT_FALSE(foreign.base().empty());
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());

  const std::string frame = foreign.base() + "/frame?server=" + query_value(base);
  ASSERT_FALSE(
      open_through_control(velun(), base + "/test/frame?src=" + query_value(frame)).empty());
  ASSERT_TRUE(wait_for([&] { return foreign.events("invoke").size() == 4; }))
      << foreign.reports().dump();
  ASSERT_TRUE(wait_for([&] { return !details("invoke-result", base + "/test/frame").empty(); }));
  ASSERT_TRUE(honest_badge_reaches_the_bus(base, bus)) << bus.text();

  const auto handler = foreign.events("handler");
  ASSERT_EQ(handler.size(), 1U);
  EXPECT_FALSE(handler[0].value("present", true)) << "the frame's page world sees the handler";
  const auto parent = foreign.events("parent");
  ASSERT_EQ(parent.size(), 1U);
  EXPECT_FALSE(parent[0].value("reached", true)) << parent[0].dump();
  for (const auto& result : foreign.events("invoke")) {
    EXPECT_FALSE(result.value("ok", true)) << result.dump();
    EXPECT_EQ(result.value("error", ""),
              "Command " + result.value("cmd", "") + " not allowed by ACL");
  }
  EXPECT_EQ(foreign.reports().dump().find(kKey), std::string::npos);
  // The host page itself is honest and gets the key next to the frame.
  const Json host = details("invoke-result", base + "/test/frame").front();
  EXPECT_EQ(host.value("value", Json()), kKey) << host.dump();
  EXPECT_TRUE(loads_of("/d/evil").empty()) << "a tab was shown for the frame";
  EXPECT_EQ(badge_counts(bus.text()), std::vector<long long>{7}) << bus.text();
  EXPECT_EQ(log().find("invoke key"), std::string::npos) << log();
}

// (c) Calls that are not Unicode text, or too large to carry, reject with a text.
TEST_F(BridgeE2eTest, CallsThatCannotBeCarriedRejectWithAText) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  struct Case {
    std::string address;
    std::string error;
  };
  const std::string lone = "the page call holds a lone UTF-16 surrogate, which is not Unicode text";
  const Case cases[] = {
      {base + "/test/invoke?cmd=tab_view_close&args=" + query_value(R"({"tab":"a\ud800"})"), lone},
      {base + "/test/invoke?cmdjson=" + query_value(R"("tab_view_close\ud800")") + "&args=%7B%7D",
       lone},
      {base + "/test/invoke?cmd=set_attention&args=" + query_value(R"({"count":1})") +
           "&pad=" + std::to_string(9 << 20),
       "the page call is larger than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 200));
    const auto before = details("invoke-result").size();
    ASSERT_FALSE(open_through_control(velun(), c.address).empty());
    ASSERT_TRUE(wait_for([&] { return details("invoke-result").size() > before; }, 60s))
        << reports().dump();
    const Json result = details("invoke-result").back();
    EXPECT_FALSE(result.value("ok", true)) << result.dump();
    EXPECT_EQ(result.value("error", ""), c.error) << result.dump();
  }
  EXPECT_TRUE(velun().running());
}

// (d) A server page gets every command its origin is granted, and the key.
TEST_F(BridgeE2eTest, HonestServerPagesGetEveryCommandAndTheKey) {
  const auto base = start_with_server();
  ASSERT_FALSE(base.empty());
  const Json calls = Json::array({
      Json::array({"app_key", Json::object()}),
      Json::array({"update_state", Json::object()}),
      Json::array({"set_attention", {{"count", 0}}}),
      Json::array({"window_full_screen", Json::object()}),
      Json::array({"tab_view_own", {{"tab", "honest"}}}),
      Json::array({"tab_view_front", Json::object()}),
      Json::array({"tab_view_close", {{"tab", "none"}}}),
      Json::array({"update_dismiss", Json::object()}),
      Json::array({"update_close", Json::object()}),
      Json::array({"server_retry", Json::object()}),
  });
  ASSERT_FALSE(open_through_control(velun(), base + "/test/each?calls=" + query_value(calls.dump()))
                   .empty());
  ASSERT_TRUE(wait_for([&] { return details("each-result").size() == calls.size(); }))
      << reports().dump();
  std::map<std::string, Json> results;
  for (const auto& result : details("each-result")) results[result.value("cmd", "")] = result;
  EXPECT_EQ(results["app_key"].value("value", Json()), kKey) << results["app_key"].dump();
  // The status record is reported by its members (it is larger than a report may be).
  const Json members = results["update_state"]["value"].value("members", Json::array());
  EXPECT_NE(std::find(members.begin(), members.end(), "phase"), members.end())
      << results["update_state"].dump();
  EXPECT_EQ(results["window_full_screen"].value("value", Json()), false);
  EXPECT_EQ(results["update_close"].value("value", Json()), false);
  for (const char* cmd :
       {"set_attention", "tab_view_own", "tab_view_front", "tab_view_close", "update_dismiss"}) {
    EXPECT_TRUE(results[cmd].value("ok", false)) << results[cmd].dump();
    EXPECT_EQ(results[cmd].value("value", Json(1)), nullptr) << results[cmd].dump();
  }
  // The start page's own command stays the start page's.
  EXPECT_EQ(results["server_retry"].value("error", ""), "Command server_retry not allowed by ACL");
}

}  // namespace
}  // namespace velun::e2e
