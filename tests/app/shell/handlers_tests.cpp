/*
 * Tests how the shell treats navigations, new-window requests and addresses it hands to the system
 * opener. HandlersTest puts an executable named xdg-open first on PATH. That program logs its
 * argument count and arguments, so opened() sees exactly one invocation's argument vector. The
 * cases cover which schemes load in the view, how hand_to_system gates hand-offs on a recent user
 * press, per-press and overall limits, and the origins of the documents involved. They also cover
 * the occasional stderr line, new windows from server pages, a pending menu action and the
 * single-view title.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "os/fs.hpp"
#include "shell_fixture.hpp"
#include "webviews/hand_off.hpp"
#include "webviews/handlers.hpp"

namespace velun::testing {
namespace {

using namespace std::chrono_literals;

using ::velun::testing::PrintTo;

// Puts a stand-in "xdg-open" first on PATH that writes its argument count and arguments, one
// per line, to a log, so a test sees exactly the argument vector the program started.
class HandlersTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::string bin = os::join_path(tools.path(), "bin");
    ASSERT_TRUE(os::create_folders(bin));
    m_log = os::join_path(tools.path(), "xdg-open.log");
    // The script writes to a .part file and then renames it, so the log appears only once all its
    // lines are written. The log path is single-quoted inside the script.
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + m_log + ".part'\nmv '" +
                         m_log + ".part' '" + m_log + "'\n";
    std::string program = os::join_path(bin, "xdg-open");
    ASSERT_TRUE(os::write_file(program, script));
    ::chmod(program.c_str(), 0755);
    const char* path = ::getenv("PATH");
    // The existing PATH is kept after the bin folder so other tools still resolve; a fixed
    // fallback is used when PATH is unset.
    env.set("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // The lines the stand-in wrote, once it has run; empty when it was never started.
  std::vector<std::string> opened() {
    // Polls every 10 ms for up to 20 seconds. If the log never appears, read_file fails and the
    // result is empty.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!os::exists(m_log) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto text = os::read_file(m_log);
    std::vector<std::string> lines;
    if (!text) return lines;
    std::string line;
    // Splits on '\n'. A final piece with no newline after it is dropped, which the script's printf
    // never leaves.
    for (char c : *text) {
      if (c == '\n')
        lines.push_back(std::exchange(line, {}));
      else
        line += c;
    }
    return lines;
  }

  TempFolder tools;
  std::string m_log;
};

// A request the user made with a fresh press.
fw::NavigationRequest by_user(std::string address, std::uint64_t input = 1,
                              std::vector<std::string> origins = {}) {
  // gesture is set to true, input is the press id, and the press time is now. origins are the
  // document origins the request carries.
  return fw::NavigationRequest{std::move(address), true, input, std::move(origins),
                               std::chrono::steady_clock::now()};
}

struct NavigationCase {
  const char* name;
  std::string address;
  bool allowed;
  bool opens;  // clicked by the user in a server page's main frame
};

class NavigationTest : public HandlersTest, public ::testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationTest, AllowedSchemesLoadOthersGoToTheSystem) {
  answer("http://127.0.0.1:4000/");
  // allowed says whether the engine may load the address in place.
  EXPECT_EQ(allow_navigation(app, by_user(GetParam().address)), GetParam().allowed);
  if (GetParam().opens) {
    // The opener must get exactly one argument: the address as the URL parser normalizes it.
    EXPECT_EQ(opened(),
              (std::vector<std::string>{"1", url::Url::parse(GetParam().address)->href()}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, NavigationTest,
    ::testing::Values(NavigationCase{"http", "http://example.com/", true, false},
                      NavigationCase{"https_upper", "HTTPS://Example.com/x", true, false},
                      NavigationCase{"blob", "blob:http://127.0.0.1:4000/abc", true, false},
                      NavigationCase{"data", "data:text/plain,hi", true, false},
                      NavigationCase{"about", "about:blank", true, false},
                      NavigationCase{"embedded", "app://localhost/index.html", true, false},
                      NavigationCase{"mailto", "mailto:someone@example.com", false, true},
                      NavigationCase{"tel", "tel:+123", false, true},
                      NavigationCase{"other", "zoommtg://join?x=1", false, true},
                      // The engine's own file: requests name no documents: never handed over.
                      NavigationCase{"file", "file:///etc/hosts", false, false}),
    CaseName());

TEST_F(HandlersTest, ExternalAddressIsOneArgumentNeverShellText) {
  // Shell substitution, quotes and backticks must arrive as part of one argument. The logged line
  // equals the parsed href, so nothing was expanded or split.
  const std::string address = "mailto:a@b.c?subject=$(touch x);'\"`id`";
  open_externally(address);
  auto lines = opened();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], url::Url::parse(address)->href());
}

// One ask of the gate: the press behind it was made age ago.
struct Ask {
  Asked asked;
  fw::NavigationRequest request;
  std::chrono::milliseconds age{0};
};

// Each row is a fresh program asking the gate in turn; the answers say which were handed over.
struct HandOffCase {
  const char* name;
  std::vector<Ask> requests;
  std::vector<bool> handed;
};

class HandOffTest : public HandlersTest, public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(HandOffTest, OnlyWhatTheUserAskedForReachesTheSystem) {
  answer("http://127.0.0.1:4000/", "http://velun-host.test:4000/");
  std::vector<bool> handed;
  for (auto [asked, request, age] : GetParam().requests) {
    // The press time is set just before each ask, so age is measured from the moment of the call.
    request.user_input_at = std::chrono::steady_clock::now() - age;
    handed.push_back(hand_to_system(app, request, asked));
  }
  EXPECT_EQ(handed, GetParam().handed);
}

constexpr auto kNav = Asked::Navigation;
constexpr auto kNew = Asked::NewWindow;
// A request with no gesture, even though it carries press id 7.
const fw::NavigationRequest kNoGesture{"mailto:a@b.c", false, 7, {}};
// A gesture with press id 0, which counts as no real input.
const fw::NavigationRequest kGestureNoInput{"mailto:a@b.c", true, 0, {}};
const std::string kServer = "http://127.0.0.1:4000";
const std::string kForeign = "http://127.0.0.2:4000";

// Each press hands over one address: press 3 cannot also open a second address, and the older
// press 2 is refused. After three hand-offs, even a fresh press is refused. New windows of
// content, script, blob, about, file or the embedded page are refused, while an unknown scheme
// such as ssh: is handed over. A file: address needs at least one origin, and every origin must be
// one of the server's addresses; localhost on the server port counts, "null" does not.
INSTANTIATE_TEST_SUITE_P(
    Requests, HandOffTest,
    ::testing::Values(
        HandOffCase{"no_gesture", {{kNav, kNoGesture}, {kNew, kNoGesture}}, {false, false}},
        HandOffCase{"gesture_without_real_input", {{kNav, kGestureNoInput}}, {false}},
        // A press counts for fw::kUserPressLifetime only.
        HandOffCase{"press_lifetime",
                    {{kNav, by_user("mailto:a@b.c", 1), fw::kUserPressLifetime},
                     {kNav, by_user("mailto:a@b.c", 2), std::chrono::minutes(3)},
                     {kNav, by_user("mailto:a@b.c", 3), fw::kUserPressLifetime - 200ms}},
                    {false, false, true}},
        HandOffCase{"one_input_one_address",
                    {{kNav, by_user("mailto:a@b.c", 3)},
                     {kNew, by_user("https://example.com/", 3)},
                     {kNav, by_user("tel:+1", 2)},
                     {kNew, by_user("https://example.com/", 4)}},
                    {true, false, false, true}},
        HandOffCase{"ceiling",
                    {{kNav, by_user("mailto:a@b.c", 1)},
                     {kNav, by_user("mailto:a@b.c", 2)},
                     {kNav, by_user("mailto:a@b.c", 3)},
                     {kNav, by_user("mailto:a@b.c", 4)},
                     {kNew, by_user("https://example.com/", 5)}},
                    {true, true, true, false, false}},
        HandOffCase{"new_window_of_content_or_disk",
                    {{kNew, by_user("data:text/html,<script>1</script>", 1)},
                     {kNew, by_user("javascript:alert(1)", 2)},
                     {kNew, by_user("blob:http://127.0.0.1:4000/x", 3)},
                     {kNew, by_user("about:blank", 4)},
                     {kNew, by_user("file:///etc/passwd", 5, {kServer})},
                     {kNew, by_user("app://localhost/index.html", 6)},
                     {kNew, by_user("ssh://-oProxyCommand=x/", 7)}},
                    {false, false, false, false, false, false, true}},
        HandOffCase{"file_needs_every_document_to_be_the_servers",
                    {{kNav, by_user("file:///tmp/a", 1)},
                     {kNav, by_user("file:///tmp/a", 2, {kForeign})},
                     {kNav, by_user("file:///tmp/a", 3, {kServer, kForeign})},
                     {kNav, by_user("file:///tmp/a", 4, {"null"})},
                     {kNav, by_user("file:///tmp/a", 5, {"http://localhost:4000", kServer})},
                     {kNav, by_user("file:///tmp/b", 6, {"http://velun-host.test:4000"})}},
                    {false, false, false, false, true, true}}),
    CaseName());

TEST_F(HandlersTest, DroppedHandOffsWriteALineNowAndThen) {
  ::testing::internal::CaptureStderr();
  // Fifty refusals, each with a new press id, must produce the one stderr line below; they are not
  // logged one by one.
  for (std::uint64_t i = 0; i < 50; ++i)
    (void)hand_to_system(app, fw::NavigationRequest{"mailto:a@b.c", false, i, {}},
                         Asked::Navigation);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "velun: did not hand a mailto: address to the system: the user did not ask for it\n");
}

struct NewWindowCase {
  const char* name;
  bool single_view;
};

class NewWindowTest : public HandlersTest, public ::testing::WithParamInterface<NewWindowCase> {};

TEST_P(NewWindowTest, ServerPagesNavigateTheSameViewOthersGoToTheSystem) {
  if (GetParam().single_view) env.set("VELUN_TAB_VIEWS", "0");
  answer("http://127.0.0.1:4000/");
  auto window = open_window();
  auto view = views_of(window).front();
  load(view, "http://127.0.0.1:4000/d/1");

  // A server page needs no gesture: it stays inside the program.
  EXPECT_EQ(mock->request_new_window(view, "http://localhost:4000/d/2?x=1#y"),
            fw::NewWindowResponse::Deny);
  // The navigation is posted to the loop, so it happens only on drain.
  EXPECT_EQ(mock->webview(view)->url, "http://127.0.0.1:4000/d/1")
      << "navigated only from the loop";
  mock->drain();
  EXPECT_EQ(mock->webview(view)->url, "http://127.0.0.1:4000/d/2?x=1#y");
  EXPECT_EQ(mock->window_labels().size(), 1u);

  // A foreign address, even with a press, leaves the view as it was and reaches the opener.
  EXPECT_EQ(mock->request_new_window(view, by_user("https://example.com/")),
            fw::NewWindowResponse::Deny);
  mock->drain();
  EXPECT_EQ(mock->webview(view)->url, "http://127.0.0.1:4000/d/2?x=1#y");
  EXPECT_EQ(opened(), (std::vector<std::string>{"1", "https://example.com/"}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, NewWindowTest,
                         ::testing::Values(NewWindowCase{"tab_view", false},
                                           NewWindowCase{"single_view", true}),
                         CaseName());

TEST_F(HandlersTest, NewWindowBeforeTheServerAnsweredGoesToTheSystem) {
  auto view = views_of(open_window()).front();
  // No server has answered yet, so even a server-looking address goes to the opener and the view
  // stays on the start page.
  EXPECT_EQ(mock->request_new_window(view, by_user("http://127.0.0.1:4000/x")),
            fw::NewWindowResponse::Deny);
  mock->drain();
  EXPECT_EQ(mock->webview(view)->url, kStartPage);
  EXPECT_EQ(opened(), (std::vector<std::string>{"1", "http://127.0.0.1:4000/x"}));
}

struct PendingCase {
  const char* name;
  bool single_view;
};

class PendingActionTest : public ShellTest, public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingActionTest, DeliveredOnceAfterTheFirstServerPageFinished) {
  if (GetParam().single_view) env.set("VELUN_TAB_VIEWS", "0");
  // The queued "open-folder" action waits until the first server page in window-1 finishes
  // loading.
  open_window_for_action(app, "open-folder");
  auto view = views_of("window-1").front();
  const std::string hook = R"(window.velunMenu && window.velunMenu("open-folder"))";
  auto hooks = [&] { return std::ranges::count(mock->scripts_of(view), hook); };

  mock->start_load(view);
  mock->finish_load(view);  // the start page
  EXPECT_EQ(hooks(), 0);
  (void)fw::Webview(app, view).navigate("http://127.0.0.1:4000/");
  mock->start_load(view);
  // The action is taken only when a load finishes, not when it starts.
  EXPECT_EQ(hooks(), 0) << "a started load does not take the action";
  mock->finish_load(view);
  EXPECT_EQ(hooks(), 1);
  load(view, "http://127.0.0.1:4000/d/2");
  // Delivered once: a later server page does not run the hook again.
  EXPECT_EQ(hooks(), 1);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PendingActionTest,
                         ::testing::Values(PendingCase{"tab_view", false},
                                           PendingCase{"single_view", true}),
                         CaseName());

TEST_F(ShellTest, SingleViewTitleFollowsThePage) {
  env.set("VELUN_TAB_VIEWS", "0");
  auto window = open_window();
  mock->report_title(window, "Inbox");
  EXPECT_EQ(mock->window(window)->title, "Inbox");
  mock->report_title(window, "");
  // An empty page title falls back to "velun".
  EXPECT_EQ(mock->window(window)->title, "velun");
}

TEST(MenuHookScript, QuotesTheId) {
  EXPECT_EQ(menu_hook_script("find"), R"(window.velunMenu && window.velunMenu("find"))");
  // Double quotes inside the id are escaped, so the id stays a single string argument in the
  // script.
  EXPECT_EQ(menu_hook_script("a\"b"), R"(window.velunMenu && window.velunMenu("a\"b"))");
}

}  // namespace
}  // namespace velun::testing
