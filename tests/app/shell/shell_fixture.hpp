// A velun application on the in-memory backend, with the shell's managed states and handlers,
// and helpers that set the environment and the server outcome for one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "badge/badge.hpp"
#include "framework/app.hpp"
#include "framework/mock_backend.hpp"
#include "main/app_menu.hpp"
#include "main/dispatcher.hpp"
#include "main/run_app.hpp"
#include "state/server_address.hpp"
#include "state/windows_state.hpp"
#include "support/in_memory_velun.hpp"
#include "support/scratch.hpp"
#include "tab_views/tab_views.hpp"
#include "windows/open_window.hpp"
#include "windows/server_outcome.hpp"
#include "windows/window_events.hpp"

namespace velun::testing {

// Names the rows of a parameterised table by their "name" member.
struct CaseName {
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& param_info) const {
    return param_info.param.name;
  }
};

// Prints a table row by its name in failure messages (pulled in with a using-declaration where
// the rows are declared).
template <class Row>
requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

inline fw::WindowOptions plain_window(std::string label) {
  fw::WindowOptions options;
  options.label = std::move(label);
  return options;
}

inline constexpr std::string_view kStartPage = "app://localhost/index.html";

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("VELUN_APP_BEHIND", std::nullopt);
    env.set("VELUN_TAB_VIEWS", std::nullopt);
    env.set("VELUN_HOME", home.path());
    fw::AppContext context;
    context.package_description.package_name = "velun";
    context.package_description.package_version = semver::Version{0, 7, 1, "", ""};
    auto started = velun.start(std::move(context), {}, handle_run_event);
    ASSERT_TRUE(started.has_value()) << started.error().text;
  }

  void TearDown() override { mock->drain(); }

  // The server has answered with this base address (and an optional second address).
  void answer(const std::string& base, std::optional<std::string> other = std::nullopt) {
    velun.answer(base, std::move(other));
  }
  void fail_server(const std::string& text) {
    app.state<Windows>().with([&](WindowsData& data) { data.server = Failed{text}; });
  }

  // Opens a main window and returns its label.
  std::string open_window(std::optional<std::string> address = std::nullopt,
                          std::optional<std::string> action = std::nullopt) {
    auto before = mock->window_labels().size();
    open_app_window(app, std::move(address), std::move(action));
    auto labels = mock->window_labels();
    return labels.size() > before ? labels.back() : std::string();
  }

  // The web views of a window, bottom to top.
  std::vector<std::string> views_of(const std::string& window) {
    auto record = mock->window(window);
    return record ? record->webviews : std::vector<std::string>{};
  }

  // Loads an address in a web view the way a page navigation does.
  void load(const std::string& webview, const std::string& address) {
    (void)fw::Webview(app, webview).navigate(address);
    mock->start_load(webview);
    mock->finish_load(webview);
  }

  ScopedEnv env;
  TempFolder home;
  InMemoryVelun velun;
  fw::MockBackend*& mock = velun.mock;
  fw::AppHandle& app = velun.app;
};

}  // namespace velun::testing
