#include "main/run_app.hpp"

#include <optional>

#include "badge/badge.hpp"
#include "base/fatal.hpp"
#include "base/thread.hpp"
#include "channel/control_socket.hpp"
#include "common/home.hpp"
#include "config/app_context.hpp"
#include "main/app_menu.hpp"
#include "main/dispatcher.hpp"
#include "os/fs.hpp"
#include "server/connection.hpp"
#include "state/windows_state.hpp"
#include "tab_views/tab_views.hpp"
#include "updates/status.hpp"
#include "updates/update_ops.hpp"
#include "updates/whats_new.hpp"
#include "webviews/downloads.hpp"
#include "webviews/hand_off.hpp"
#include "windows/open_window.hpp"
#include "windows/server_outcome.hpp"
#include "windows/window_events.hpp"

namespace velun {

namespace {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// The compiled-in context is built off the main thread, on a stack large enough for it.
fw::AppContext build_context_on_thread() {
  std::optional<fw::AppContext> context;
  auto started = run_on_thread("velun-context", kContextStackSize, [&] {
    context = build_app_context(embedded_asset_table(), page_command_names());
  });
  if (!started) fatal("unable to create thread with 8MiB stack: " + started.error().text);
  if (!context) fatal("the compiled-in context failed while it was being created");
  return std::move(*context);
}

}  // namespace

void configure_app(fw::AppBuilder& builder) {
  builder.dialog();
  builder.updater();
  builder.manage<Windows>()
      .manage<Badge>()
      .manage<TabViews>()
      .manage<HandOffs>()
      .manage<DownloadGate>();
  builder.invoke_handler(dispatch_command)
      .menu(build_app_menu)
      .on_menu_event(on_menu_event)
      .on_window_event(on_window_event);
  builder.on_download(allow_download);
}

int run_app(std::unique_ptr<fw::Backend> backend) {
  fw::AppBuilder builder;
  configure_app(builder);
  if (!os::env("VELUN_HOME")) builder.single_instance(on_second_instance);
  builder.setup(setup_app);

  auto app = builder.build(std::move(backend), build_context_on_thread());
  if (!app) fatal("building the velun app: " + app.error().text);
  if (behind_mode()) (void)app->set_activation_policy(fw::ActivationPolicy::Prohibited);
  return app->run(handle_run_event);
}

Result<void> setup_app(const fw::AppHandle& app) {
  // Finding the server (a login shell, then the tool) takes some hundreds of milliseconds: it runs
  // while the window is built. Its outcome is applied on this thread, so after the window exists.
  start_server_connection(app, post_apply_server_outcome_task);
  open_app_window(app, std::nullopt, std::nullopt);
  // Pages ask for the update status once the loop runs, so it may be read after the window opens.
  auto installed = app.context().package_description.package_version.to_string();
  auto home = home_folder();
  auto loaded = load_updates(installed, home);
  // The status moves into the managed state; nothing is pending this early in a run.
  auto status = loaded.with([](UpdatesData& data) { return std::move(data.update_status); });
  app.manage<Updates>(loaded.home_dir, std::move(status));
  listen_on_control_socket(app);
  if (!behind_mode()) start_update_check(app, false);
  return {};
}

void handle_run_event(const fw::AppHandle& app, fw::RunEvent& event) {
  if (std::holds_alternative<fw::ExitEvent>(event)) {
    if (auto path = socket_path("app.sock", "velun-app")) (void)os::remove_file(*path);
  } else if (auto* request = std::get_if<fw::ExitRequested>(&event)) {
    // The last window closing asks to exit without a code; the program lives on without windows.
    if (!request->code()) request->prevent();
  } else if (std::holds_alternative<fw::ReadyEvent>(event)) {
    if (behind_mode()) {
      (void)app.set_activation_policy(fw::ActivationPolicy::Accessory);
      order_windows_front(app);
    }
  } else if (const auto* reopen = std::get_if<fw::ReopenEvent>(&event)) {
    if (!reopen->has_visible_windows) open_app_window(app, std::nullopt, std::nullopt);
  }
}

void on_second_instance(const fw::AppHandle& app, std::vector<std::string> /*args*/,
                        std::string /*cwd*/) {
  // The hand-over comes on a worker. Opened from there, a window and its page would be created
  // in separate main-thread steps, and the server's answer landing between them would miss the
  // new start page for good.
  (void)post_raise_app_window_task(app);
}

}  // namespace velun
