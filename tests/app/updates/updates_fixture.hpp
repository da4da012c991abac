// The velun application (configure_app) on the in-memory backend with the `Updates` state, a home
// folder of its own and updater settings chosen by each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.hpp"
#include "framework/app.hpp"
#include "framework/mock_backend.hpp"
#include "main/dispatcher.hpp"
#include "main/run_app.hpp"
#include "os/fs.hpp"
#include "state/windows_state.hpp"
#include "support/in_memory_velun.hpp"
#include "support/scratch.hpp"
#include "updates/status.hpp"

namespace velun::testing {

// The whole file, or none when it cannot be read.
inline std::optional<std::string> read_text_file(const std::string& path) {
  auto text = os::read_file(path);
  return text ? std::optional(std::move(*text)) : std::nullopt;
}

// A temporary home folder, with its files by name.
class TempHome : public TempFolder {
 public:
  [[nodiscard]] std::string file(const std::string& name) const { return *this / name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  [[nodiscard]] std::optional<std::string> read(const std::string& name) const {
    return read_text_file(file(name));
  }
  [[nodiscard]] bool has(const std::string& name) const {
    return std::filesystem::exists(file(name));
  }
};

inline UpdateStatus idle_status(fw::Json changelog = fw::Json::array()) {
  UpdateStatus status;
  status.phase = "idle";
  status.installed = "0.7.1";
  status.changelog = std::move(changelog);
  return status;
}

// The event script as the pages receive it, for a status.
inline std::string event_script(const UpdateStatus& status) {
  return update_event_script(*serialize_update_status(status));
}

class UpdatesTest : public ::testing::Test {
 protected:
  // Updater settings and home folder of the application; the default endpoint list cannot build
  // an updater, so nothing reaches the network. A derived fixture may change both in its
  // constructor.
  fw::Json updater_settings = fw::Json{{"endpoints", fw::Json::array()}, {"pubkey", ""}};
  bool with_home = true;

  void start() {
    fw::AppContext context = build_app_context(embedded_asset_table(), page_command_names());
    context.app_settings.plugins["updater"] = std::move(updater_settings);
    auto started = velun.start(std::move(context), [&](fw::AppBuilder& builder) {
      builder.manage<Updates>(with_home ? std::optional(home.path()) : std::nullopt,
                              idle_status(fw::Json::array({fw::Json{{"version", "0.7.1"}}})));
    });
    ASSERT_TRUE(started.has_value()) << started.error().text;
  }

  void SetUp() override { start(); }
  void TearDown() override {
    if (mock) mock->drain();
  }

  void answer(const std::string& base) { velun.answer(base); }
  UpdateStatus status() { return read_update_status(app.state<Updates>()); }
  void edit(const std::function<void(UpdatesData&)>& change) { app.state<Updates>().with(change); }

  // A window with one web view at an address; returns its label.
  std::string open_page(const std::string& label, const std::string& address) {
    fw::WindowOptions window;
    window.label = label;
    fw::WebviewOptions view;
    view.label = label;
    view.url = fw::WebviewUrl::external(address);
    auto made = app.create_window(std::move(window), std::move(view));
    EXPECT_TRUE(made.has_value());
    return label;
  }
  // The "velun-update" scripts a web view received, in order.
  std::vector<std::string> events_of(const std::string& webview) {
    std::vector<std::string> out;
    for (auto& script : mock->scripts_of(webview)) {
      if (script.starts_with("window.dispatchEvent(new CustomEvent('velun-update'"))
        out.push_back(script);
    }
    return out;
  }
  // The phases announced to a web view, in order.
  std::vector<std::string> phases_of(const std::string& webview) {
    std::vector<std::string> out;
    const std::string prefix = "window.dispatchEvent(new CustomEvent('velun-update', { detail: ";
    for (auto& script : events_of(webview)) {
      auto json = fw::Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 3),
                                  nullptr, false);
      out.push_back(json.is_discarded() ? "<bad>" : json.value("phase", "<none>"));
    }
    return out;
  }

  TempHome home;
  InMemoryVelun velun;
  fw::MockBackend*& mock = velun.mock;
  fw::AppHandle& app = velun.app;
};

}  // namespace velun::testing
