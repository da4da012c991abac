/*
 * Runs one small application on the GTK backend and records into Observations what its handlers
 * and a driver thread saw. run() builds the app from an embedded-asset context, a menu and event
 * handlers, then blocks in the main loop. setup() opens the main window and starts drive() on its
 * own thread. drive() goes through numbered steps: bridge calls, child views, raise, resize, menu
 * keys, zoom, a remote page, a dialog and the close. Every access to the shared Observations goes
 * through record() or snapshot() under one mutex, and the driver's waits end once run() sets
 * m_stop after the loop returns.
 */
#include "scenario.hpp"

#include <brotli/encode.h>
#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop_tools.hpp"
#include "framework/app.hpp"
#include "framework/gtk_backend.hpp"

namespace velun::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Used as the main window's title and again to look up its X window id for screenshots.
constexpr const char* kTitle = "velun-e2e";

// Every step this page reports goes through the "report" command into on_invoke; drive() waits for
// "early", "answer", "after-forged" and "opened", plus at least two new-window requests
// (window.open and the target=_blank link).
constexpr std::string_view kIndexPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>index</title></head>
<body style="margin:0;background:#0c0">
<a id="blank" href="https://example.com/link" target="_blank">link</a>
<script>
const bridge = window.__VELUN_BRIDGE__;
bridge.invoke("report", {step: "hello"}).then(
  (v) => bridge.invoke("report", {step: "answer", value: v}),
  (e) => bridge.invoke("report", {step: "answer", value: "error: " + e}));
// The handler lives in the bridge's own script world: a page cannot post to it.
try {
  window.webkit.messageHandlers.velun.postMessage(
    "not-the-key\napp://localhost\n" + JSON.stringify({cmd: "report", payload: {step: "forged"}}));
} catch (e) {}
bridge.invoke("report", {step: "after-forged"});
window.open("https://example.com/popup");
document.getElementById("blank").click();
bridge.invoke("report", {step: "opened"});
</script></body></html>
)HTML";

// The colour comes from the query string, as in color.html?c=red, and the page reports its
// viewport size under that colour at load and on each resize.
constexpr std::string_view kColorPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>colour</title></head><body style="margin:0">
<script>
const color = new URLSearchParams(location.search).get("c");
document.body.style.background = color;
document.body.style.height = "100vh";
function report() {
  window.__VELUN_BRIDGE__.invoke("report", {step: "size", color, w: innerWidth, h: innerHeight});
}
report();
addEventListener("resize", report);
</script></body></html>
)HTML";

// A page of another origin calling a command granted to the embedded pages only.
constexpr std::string_view kRemotePage =
    "data:text/html,<script>window.__VELUN_BRIDGE__.invoke('report',{step:'remote'}).then("
    "()=>{document.title='granted'},(e)=>{document.title='denied:'+e})</script>";

// The buffer starts at the encoder's worst-case size and is trimmed to the written length; on an
// encoder failure the result is an empty string.
std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

// Both compressed pages are function statics, built on the first call only, because the asset
// table keeps views into them rather than copies.
fw::AppContext make_context() {
  // The table holds views of the compressed bytes: they live as long as the process.
  static const std::string index = brotli(kIndexPage);
  static const std::string color = brotli(kColorPage);
  fw::AppContext context;
  context.app_settings.product_name = "velun-e2e";
  context.asset_table = std::make_unique<const fw::EmbeddedAssets>(
      fw::AssetTable{{{"/index.html", index}, {"/color.html", color}}});
  fw::AccessPolicy policy;
  // Grants "report" to the local origin only, through a glob that takes any window label; the
  // remote data: page in step 7 has no such grant.
  fw::CommandGrant grant{fw::LocalOrigin{}, {*fw::Glob::compile("*")}, {}, std::nullopt};
  policy.allowed["report"].push_back(std::move(grant));
  context.access_checker = std::make_shared<const fw::AccessChecker>(std::move(policy));
  return context;
}

// Step 5 of drive() presses the accelerators of the two own items, so each press should add one id
// to Observations::menu_events.
Result<fw::MenuBar> make_menu(const fw::AppHandle&) {
  fw::MenuBar bar;
  bar.submenus.push_back(
      fw::Submenu{"Edit",
                  true,
                  std::nullopt,
                  {fw::PredefinedItem{fw::PredefinedRole::Copy, {}, {}, "__copy"},
                   fw::PredefinedItem{fw::PredefinedRole::Separator, {}, {}, "__sep"},
                   fw::PredefinedItem{fw::PredefinedRole::Services, {}, {}, "__services"},
                   fw::PredefinedItem{fw::PredefinedRole::Paste, {}, {}, "__paste"}}});
  // The Window submenu carries the framework's window-menu id, while the Edit submenu has none.
  bar.submenus.push_back(
      fw::Submenu{"Window",
                  true,
                  std::string(fw::kWindowMenuId),
                  {fw::OwnItem{"next-tab", "Show Next Tab", true, "Ctrl+Tab"},
                   fw::OwnItem{"new-window", "New Window", true, "CmdOrCtrl+Shift+N"}}});
  return bar;
}

// Returns an empty string when the file cannot be opened.
std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Reads /proc/self/stat past the ")" that closes the command name; field 3 starts there, so the
// loop stops with field 22, the start time in clock ticks. Dividing by the ticks per second and
// subtracting from /proc/uptime gives the process age, e.g. uptime 500.0 s and start 49800 ticks
// at 100 Hz give 2.0 s.
double seconds_since_process_start() {
  const std::string text = first_line("/proc/self/stat");
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return uptime - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Adds every "Pss:" line of smaps_rollup, in KiB; std::stol skips the spaces and stops at " kB".
// An unreadable file gives 0.
long pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    if (line.starts_with("Pss:")) total += std::stol(line.substr(4));
  }
  return total;
}

// This process and everything it started (the web and network processes).
long process_tree_pss_kib() {
  // Maps each parent pid (field 4 of its stat) to its children; /proc entries that are not numbers
  // give pid 0 and are skipped.
  std::map<int, std::vector<int>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const std::string text = first_line("/proc/" + std::to_string(pid) + "/stat");
      const auto end = text.rfind(')');
      if (end == std::string::npos) continue;
      std::istringstream rest(text.substr(end + 2));
      char state = 0;
      int parent = 0;
      rest >> state >> parent;
      children[parent].push_back(pid);
    }
    closedir(proc);
  }
  long total = 0;
  // Depth-first walk from this process down through all its descendants, adding each one's PSS.
  std::vector<int> pending{getpid()};
  while (!pending.empty()) {
    const int pid = pending.back();
    pending.pop_back();
    total += pss_kib(pid);
    for (int child : children[pid]) pending.push_back(child);
  }
  return total;
}

// Allows 1.5 pixels of rounding between a reported CSS size and the computed one.
bool near(int value, double expected) { return std::abs(value - expected) <= 1.5; }

std::string describe(const std::optional<Rgb>& pixel) {
  if (!pixel) return "(none)";
  return "(" + std::to_string(pixel->r) + "," + std::to_string(pixel->g) + "," +
         std::to_string(pixel->b) + ")";
}

// Each channel may be off by up to 15, so scaled or blended edges still match; a missing pixel
// never matches.
bool is_color(const std::optional<Rgb>& pixel, int r, int g, int b) {
  return pixel && std::abs(pixel->r - r) < 16 && std::abs(pixel->g - g) < 16 &&
         std::abs(pixel->b - b) < 16;
}

// The application's handlers record on the main thread; the driver thread reads what they
// recorded and acts through the application handle (its requests reach the main thread), so
// that the slow screenshots never hold up the loop that paints the pages.
class Scenario {
 public:
  // Keeps a reference to the caller's Observations, which must outlive run().
  explicit Scenario(Observations& seen) : m_seen(seen) {}

  void run() {
    // The file name carries the pid, so runs in parallel do not share a monitor file.
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string monitor_file = std::string(runtime_dir ? runtime_dir : "/tmp") +
                                     "/badge-monitor-" + std::to_string(getpid()) + ".txt";
    std::optional<BackgroundCommand> monitor;
    m_seen.session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
    if (m_seen.session_bus) {
      monitor.emplace(
          "dbus-monitor --session \"type='signal',interface='com.canonical.Unity.LauncherEntry'\"",
          monitor_file);
      // dbus-monitor prints its own connection first; after that its match rule is in place.
      for (int i = 0; i < 100 && monitor->output().empty(); ++i) std::this_thread::sleep_for(50ms);
    }

    fw::AppBuilder builder;
    builder.dialog()
        .invoke_handler([this](fw::Invoke call) { return on_invoke(std::move(call)); })
        .menu(make_menu)
        .on_menu_event([this](const fw::AppHandle&, const fw::MenuEvent& event) {
          record([&](Observations& seen) { seen.menu_events.insert(event.id); });
        })
        .on_window_event([this](const fw::Window& window, const fw::WindowEvent& event) {
          if (window.label() != "main") return;
          std::vector<std::string> entries;
          if (std::holds_alternative<fw::CloseRequested>(event))
            entries.push_back("close-requested");
          if (std::holds_alternative<fw::Destroyed>(event)) {
            entries.push_back("destroyed");
            entries.push_back("webviews-left:" + std::to_string(window.app().webviews().size()));
          }
          record([&](Observations& seen) {
            seen.lifecycle.insert(seen.lifecycle.end(), entries.begin(), entries.end());
          });
        })
        .setup([this](const fw::AppHandle& app) { return setup(app); });
    auto app = builder.build(fw::make_gtk_backend(VELUN_APP_ID, "velun"), make_context());
    if (!app) {
      m_seen.failure = "build: " + app.error().text;
      return;
    }
    // Blocks until the main loop ends; only then is m_stop set, which cuts short any wait_for
    // still running in the driver.
    const int code = app->run([](const fw::AppHandle&, fw::RunEvent&) {});
    m_stop = true;
    // The driver is joined before the mutex is taken here, because its record() calls need that
    // lock.
    if (m_driver.joinable()) m_driver.join();
    std::lock_guard lock(m_mutex);
    m_seen.exit_code = code;
    if (monitor) {
      // The hide may leave with the loop's end; give the monitor time to print it.
      for (int i = 0; i < 100 && monitor->output().find("boolean false") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
      m_seen.badge_monitor_output = monitor->finish();
    }
    // ran is set last, so a build failure leaves it false with failure filled in.
    m_seen.ran = true;
  }

 private:
  // Applies a change to the shared Observations under the mutex; used by both the main thread and
  // the driver.
  template <class F>
  void record(F change) {
    std::lock_guard lock(m_mutex);
    change(m_seen);
  }
  // Returns a copy, so the driver can test conditions without holding the lock.
  Observations snapshot() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

  Result<void> setup(const fw::AppHandle& app) {
    m_app = app;
    fw::WindowOptions window;
    window.label = "main";
    window.title = kTitle;
    window.inner_size = {800, 600};
    fw::WebviewOptions view;
    view.url = fw::WebviewUrl::embedded("index.html");
    // Records the address of each new-window request and denies it, so step 1 expects the window
    // count to stay as it was.
    view.on_new_window = [this](const fw::NavigationRequest& request) {
      record([&](Observations& seen) { seen.new_window_requests.push_back(request.address); });
      return fw::NewWindowResponse::Deny;
    };
    view.on_page_load = [this](const fw::Webview&, fw::PageLoad load) {
      // Only the first finished load is measured: the flag is read and written on the main thread
      // alone.
      if (load != fw::PageLoad::Finished || m_first_load_seen) return;
      m_first_load_seen = true;
      const double loaded_ms = seconds_since_process_start() * 1000.0;
      const long pss = process_tree_pss_kib();
      record([&](Observations& seen) {
        seen.first_load_ms = loaded_ms;
        seen.pss_one_window_kib = pss;
      });
    };
    auto created = VELUN_TRY(app.create_window(window, view));
    // Asked for before the page exists: it must still reach the page.
    VELUN_TRY(
        app.webview("main")->eval("window.__VELUN_BRIDGE__.invoke('report', {step: 'early'})"));
    // A burst of changes in one turn of the loop: the launcher hears only the last.
    for (std::int64_t count = 1; count <= 40; ++count) VELUN_TRY(created.set_badge_count(count));
    // The final value after the burst of 40 is 7.
    VELUN_TRY(created.set_badge_count(7));
    // The driver starts only once the window exists, since its first step looks up "main".
    m_driver = std::thread([this] { drive(); });
    return {};
  }

  // Returns false for any other command. The resolve value goes back to the page: the page's
  // "hello" call gets {"echo":"hello"}, which it reports again as the "answer" step, stored in
  // answer_seen_by_page.
  bool on_invoke(fw::Invoke call) {
    if (call.command != "report") return false;
    const std::string step = call.args.value("step", "");
    record([&](Observations& seen) {
      seen.steps.insert(step);
      if (step == "answer") seen.answer_seen_by_page = call.args.value("value", fw::Json());
      if (step == "size") {
        seen.page_sizes[call.args.value("color", "")] =
            Size{call.args.value("w", 0), call.args.value("h", 0)};
      }
    });
    call.resolver.resolve(fw::Json{{"echo", step}});
    return true;
  }

  // Waits until ready() holds or the limit passes; false on time-out or when the run ended.
  template <class F>
  bool wait_for(std::chrono::seconds limit, F ready) {
    // Polls every 100 ms and checks ready() once more after the deadline or after m_stop, so a
    // condition met at the end still counts.
    const auto until = Clock::now() + limit;
    while (!m_stop && Clock::now() < until) {
      if (ready()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return ready();
  }

  // The window id is looked up by title and kept once found; until then each call searches again
  // and returns nothing.
  std::optional<Rgb> pixel(int x, int y) {
    if (!m_window_id) m_window_id = find_window_id(kTitle);
    if (!m_window_id) return std::nullopt;
    return window_pixel(*m_window_id, x, y);
  }

  // Gives a zero Size when the window is gone or its size cannot be read.
  Size inner() const {
    auto window = m_app.window("main");
    auto size = window ? window->inner_size() : fail("gone");
    if (!size) return {};
    return Size{static_cast<int>(size->width), static_cast<int>(size->height)};
  }

  // Only the first failure is kept; later ones are dropped.
  void fail_step(std::string text) {
    record([&](Observations& seen) {
      if (seen.failure.empty()) seen.failure = std::move(text);
    });
  }

  void drive() {
    // 1. The page's bridge calls and its new-window requests.
    wait_for(20s, [this] {
      const Observations seen = snapshot();
      return seen.steps.contains("early") && seen.steps.contains("answer") &&
             seen.steps.contains("after-forged") && seen.steps.contains("opened") &&
             seen.new_window_requests.size() >= 2;
    });
    auto window = m_app.window("main");
    if (!window) return fail_step("the window is gone");
    // Counted after the page's new-window requests were denied.
    const std::size_t windows = m_app.windows().size();
    const Size before = inner();
    record([&](Observations& seen) {
      seen.windows_after_new_window = windows;
      seen.inner_before_resize = before;
    });

    // 2. Two child views, the later one stacked on the earlier.
    const double scale = window->scale_factor().value_or(1.0);
    // The red options copy blue's, so both views resize with the window.
    fw::WebviewOptions blue;
    blue.label = "main-blue";
    blue.url = fw::WebviewUrl::embedded("color.html?c=blue");
    blue.auto_resize = true;
    fw::WebviewOptions red = blue;
    red.label = "main-red";
    red.zoom_hotkeys = true;
    red.url = fw::WebviewUrl::embedded("color.html?c=red");
    // The blue view fills the content area in logical units: the inner size divided by the scale
    // factor, so an 800x600 window at scale 1 gives 0,0 800x600.
    auto added =
        window->add_child_webview(blue, {0, 0, before.width / scale, before.height / scale});
    if (added) added = window->add_child_webview(red, {100, 100, 400, 300});
    if (!added) return fail_step("add_child_webview: " + added.error().text);
    wait_for(30s, [this] {
      const Observations seen = snapshot();
      return seen.page_sizes.contains("blue") && seen.page_sizes.contains("red");
    });
    const long pss = process_tree_pss_kib();
    // Red where both views are (the menu bar sits above the views), blue elsewhere.
    std::string pixels;
    // Point 300,260 lies inside red's rectangle 100..500 by 100..400, and 700,560 lies outside it
    // but inside blue.
    const bool red_on_top = wait_for(30s, [this, &pixels] {
      const auto inside = pixel(300, 260);
      const auto outside = pixel(700, 560);
      pixels = describe(inside) + " " + describe(outside);
      return is_color(inside, 255, 0, 0) && is_color(outside, 0, 0, 255);
    });
    record([&](Observations& seen) {
      seen.pss_with_children_kib = pss;
      seen.red_on_top_at_first = red_on_top;
      seen.pixels_at_first = pixels;
    });

    // 3. Raising the earlier view.
    (void)m_app.webview("main-blue")->raise();
    const bool blue_on_top = wait_for(15s, [this] { return is_color(pixel(300, 260), 0, 0, 255); });
    record([&](Observations& seen) {
      seen.blue_on_top_after_raise = blue_on_top;
      seen.page_sizes_before_resize = seen.page_sizes;
    });

    // 4. Resizing the window: the views keep their share of the content area.
    if (!m_window_id ||
        !run_command("timeout 10 xdotool windowsize " + *m_window_id + " 1000 750")) {
      fail_step("xdotool windowsize failed");
    }
    // Going from 800x600 to 1000x750 gives sx = sy = 1.25, so red should report about 500x375 and
    // blue the full new inner size.
    wait_for(15s, [this, before] {
      const Size now = inner();
      const Observations seen = snapshot();
      const double sx = static_cast<double>(now.width) / before.width;
      const double sy = static_cast<double>(now.height) / before.height;
      const Size r = seen.page_sizes.at("red");
      const Size b = seen.page_sizes.at("blue");
      return now.width != before.width && near(r.width, 400 * sx) && near(r.height, 300 * sy) &&
             near(b.width, now.width) && near(b.height, now.height);
    });
    const Size after = inner();
    record([&](Observations& seen) {
      seen.inner_after_resize = after;
      seen.page_sizes_after_resize = seen.page_sizes;
    });

    // 5. Menu shortcuts, Ctrl+Tab among them.
    run_command("timeout 10 xdotool windowfocus --sync " + m_window_id.value_or("0") +
                " key --clearmodifiers ctrl+Tab ctrl+shift+n");
    wait_for(10s, [this] { return snapshot().menu_events.size() >= 2; });

    // 6. The zoom keys of the focused page (the red one, added last): its CSS viewport shrinks.
    const int unzoomed = snapshot().page_sizes["red"].width;
    run_command("timeout 10 xdotool key --clearmodifiers ctrl+equal");
    const bool zoomed = wait_for(
        10s, [this, unzoomed] { return snapshot().page_sizes["red"].width < unzoomed * 0.95; });
    record([&](Observations& seen) { seen.zoomed_in = zoomed; });

    // 7. A page of another origin calls the command.
    fw::WebviewOptions remote;
    remote.label = "main-remote";
    remote.url = fw::WebviewUrl::external(std::string(kRemotePage));
    remote.on_title_change = [this](const fw::Webview&, const std::string& title) {
      if (title.starts_with("denied:") || title == "granted") {
        record([&](Observations& seen) { seen.remote_page_title = title; });
      }
    };
    // The remote page's result shows only in its title, since the bridge should deny it the
    // command; the handler ignores other titles such as the data URL.
    if (auto done = window->add_child_webview(remote, {0, 0, 200, 100}); !done) {
      fail_step("add_child_webview: " + done.error().text);
    }
    wait_for(20s, [this] { return !snapshot().remote_page_title.empty(); });

    // 8. The message dialog: shown without waiting for an answer.
    m_app.message_dialog("velun-e2e-dialog", "a message");
    const bool dialog_shown =
        wait_for(20s, [] { return find_window_id("velun-e2e-dialog").has_value(); });
    record([&](Observations& seen) { seen.dialog_shown = dialog_shown; });

    // 9. The badge goes, then the window: the run ends with it, the dialog left open.
    (void)window->set_badge_count(std::nullopt);
    (void)window->close();
    // The lifecycle needs three entries: close-requested, destroyed and the view count. Otherwise
    // the run is flagged as timed out and forced to exit with code 3.
    if (!wait_for(20s, [this] { return snapshot().lifecycle.size() >= 3; })) {
      record([](Observations& seen) { seen.timed_out = true; });
      (void)m_app.request_exit(3);
    }
  }

  // Shared between the main thread and the driver; touched only under m_mutex while the
  // application runs.
  Observations& m_seen;  // under m_mutex while the application runs
  std::mutex m_mutex;
  fw::AppHandle m_app;
  bool m_first_load_seen = false;          // main thread
  std::optional<std::string> m_window_id;  // driver thread
  // Written by run() on the main thread and read by wait_for on the driver thread.
  std::atomic<bool> m_stop = false;
  std::thread m_driver;
};

}  // namespace

// The static local is set up once, on the first call, so every test in the process sees the same
// single run.
const Observations& run_scenario() {
  static Observations seen = [] {
    Observations observations;
    Scenario(observations).run();
    return observations;
  }();
  return seen;
}

}  // namespace velun::e2e
