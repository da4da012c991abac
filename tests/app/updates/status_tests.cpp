/*
 * Tests how an UpdateStatus becomes JSON and reaches the pages. serialize_update_status gives text
 * in the declared member order, or no value when a string is not valid UTF-8.
 * serialize_update_status_value gives a JSON value whose dump lists members in byte order and
 * replaces bad bytes. The broadcast tests run on the UpdatesTest fixture: they open pages,
 * announce a status and drain the mock backend before events_of reads the scripts. The mark
 * functions change the phase and, for a failure, the error.
 */
#include "updates_fixture.hpp"

namespace velun::testing {
namespace {

// Sets every optional member so the serialized forms show each one with a value. The changelog and
// whats_new objects are given with their keys out of byte order, which shows that they get
// reordered.
UpdateStatus full_status() {
  UpdateStatus status =
      idle_status(fw::Json::parse(R"([{"version":"0.8.0","date":"2026-12-01"}])"));
  status.phase = "available";
  status.version = "0.8.0";
  status.notes = "Notes";
  status.downloaded = 1234;
  status.total = 5678;
  status.error = "boom";
  status.whats_new = fw::Json::parse(R"({"version":"0.7.1","from":"0.7.0","changelog":[]})");
  return status;
}

TEST(SerializeUpdateStatus, DeclaredOrderWithNullsForAbsentFields) {
  // installed comes from idle_status. Unset optionals appear as null and downloaded appears as 0.
  auto text = serialize_update_status(idle_status());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"phase":"idle","installed":"0.7.1","version":null,"changelog":[],"notes":null,)"
            R"("downloaded":0,"total":null,"error":null,"whats_new":null})");
}

TEST(SerializeUpdateStatus, NestedObjectsKeepTheirKeysInByteOrder) {
  auto text = serialize_update_status(full_status());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"phase":"available","installed":"0.7.1","version":"0.8.0",)"
                   R"("changelog":[{"date":"2026-12-01","version":"0.8.0"}],"notes":"Notes",)"
                   R"("downloaded":1234,"total":5678,"error":"boom",)"
                   R"("whats_new":{"changelog":[],"from":"0.7.0","version":"0.7.1"}})");
}

TEST(SerializeUpdateStatus, ValueFormListsMembersInByteOrder) {
  EXPECT_EQ(serialize_update_status_value(idle_status()).dump(),
            R"({"changelog":[],"downloaded":0,"error":null,"installed":"0.7.1","notes":null,)"
            R"("phase":"idle","total":null,"version":null,"whats_new":null})");
  EXPECT_EQ(serialize_update_status_value(full_status()).dump(),
            R"({"changelog":[{"date":"2026-12-01","version":"0.8.0"}],"downloaded":1234,)"
            R"("error":"boom","installed":"0.7.1","notes":"Notes","phase":"available",)"
            R"("total":5678,"version":"0.8.0",)"
            R"("whats_new":{"changelog":[],"from":"0.7.0","version":"0.7.1"}})");
}

TEST(SerializeUpdateStatus, BothFormsHoldTheSameMembers) {
  // Comparing parsed JSON ignores member order, so this only checks that both forms agree on names
  // and values.
  EXPECT_EQ(fw::Json::parse(*serialize_update_status(full_status())),
            serialize_update_status_value(full_status()));
}

TEST(SerializeUpdateStatus, TextThatIsNotUtf8IsAnErrorNotACrash) {
  UpdateStatus status = idle_status();
  // The byte 0xff never occurs in UTF-8, so the text form gives no value.
  status.error = std::string("bad \xff byte");
  EXPECT_FALSE(serialize_update_status(status).has_value());
  // The generic form, which answers instead, replaces it as the JSON writer does.
  EXPECT_EQ(serialize_update_status_value(status)["error"], "bad \uFFFD byte");
}

TEST(UpdateEventScript, WrapsTheJsonAsAnObjectLiteral) {
  // The JSON goes into detail without quotes, so the page receives an object rather than a string.
  EXPECT_EQ(
      update_event_script(R"({"phase":"idle"})"),
      R"(window.dispatchEvent(new CustomEvent('velun-update', { detail: {"phase":"idle"} })))");
}

using BroadcastTest = UpdatesTest;

TEST_F(BroadcastTest, OneAnnouncementReachesEveryWebView) {
  open_page("window-1", "http://127.0.0.1:4321/");
  open_page("window-2", "app://localhost/index.html");
  fw::WebviewOptions tab;
  tab.label = "window-2-tab-1";
  tab.url = fw::WebviewUrl::external("http://127.0.0.1:4321/d/x");
  // The child web view inside window-2 must receive the announcement as well as the two windows'
  // own views.
  auto child = fw::Window(app, "window-2").add_child_webview(std::move(tab), {0, 0, 100, 100});
  ASSERT_TRUE(child.has_value());
  // Runs the work queued by the creation calls before anything is announced.
  mock->drain();

  mark_update_failed(app, Error{"it broke"});
  mock->drain();
  // The expected script is built from the stored status, so the check covers every member and not
  // only the phase.
  UpdateStatus expected = status();
  EXPECT_EQ(expected.phase, "failed");
  for (const char* view : {"window-1", "window-2", "window-2-tab-1"}) {
    EXPECT_EQ(events_of(view), std::vector<std::string>{event_script(expected)}) << view;
  }
}

TEST_F(BroadcastTest, AnnouncementFromAWorkerThreadReachesThePages) {
  open_page("window-1", "http://127.0.0.1:4321/");
  mock->drain();
  // The mark is made off the main thread. The page sees the event after the join and the drain
  // that follows it.
  std::thread worker([&] { mark_update_installing(app); });
  worker.join();
  mock->drain();
  EXPECT_EQ(phases_of("window-1"), std::vector<std::string>{"installing"});
}

TEST_F(BroadcastTest, StatusThatCannotBeSerializedIsNotAnnounced) {
  open_page("window-1", "http://127.0.0.1:4321/");
  mock->drain();
  broadcast_update_status(app, [] {
    UpdateStatus status = idle_status();
    // A lone 0xc3 lead byte with nothing after it is not valid UTF-8, so serialization fails and
    // nothing reaches the page.
    status.notes = std::string("\xc3");
    return status;
  }());
  mock->drain();
  EXPECT_TRUE(events_of("window-1").empty());
}

TEST_F(BroadcastTest, PhaseMarksChangeOnlyWhatTheySay) {
  edit([](UpdatesData& data) {
    data.update_status.phase = "downloading";
    data.update_status.downloaded = 10;
    data.update_status.total = 20;
    data.update_status.error = "earlier";
  });
  mark_update_installing(app);
  EXPECT_EQ(status().phase, "installing");
  EXPECT_EQ(status().downloaded, 10u);
  EXPECT_EQ(status().total, 20u);
  EXPECT_EQ(status().error, "earlier");
  mark_update_restarting(app);
  EXPECT_EQ(status().phase, "restarting");
  EXPECT_EQ(status().error, "earlier");
  // Only the failure mark replaces the error. downloaded and total stay as they were through all
  // three marks.
  mark_update_failed(app, Error{"later"});
  EXPECT_EQ(status().phase, "failed");
  EXPECT_EQ(status().error, "later");
  EXPECT_EQ(status().downloaded, 10u);
  // With no web view open the announcements go nowhere.
  EXPECT_TRUE(mock->requests().empty());
}

TEST_F(BroadcastTest, SnapshotIsACopyTakenUnderTheLock) {
  // The copy is taken before the edit, so it still holds the fixture's idle phase while a fresh
  // snapshot sees checking.
  UpdateStatus copy = snapshot_update_status(app);
  edit([](UpdatesData& data) { data.update_status.phase = "checking"; });
  EXPECT_EQ(copy.phase, "idle");
  EXPECT_EQ(snapshot_update_status(app).phase, "checking");
}

}  // namespace
}  // namespace velun::testing
