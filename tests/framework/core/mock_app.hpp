// A small application on the mock backend for the framework's own tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "framework/app.hpp"
#include "framework/mock_backend.hpp"

namespace velun::fw::testing {

// Builds an app on a fresh mock and starts it; records every run event by name.
struct MockApp {
  explicit MockApp(AppBuilder builder = AppBuilder(), AppContext context = {},
                   std::function<void(RunEvent&)> on_event = {}) {
    auto owned = std::make_unique<MockBackend>();
    mock = owned.get();
    auto built = builder.build(std::move(owned), std::move(context));
    if (!built) {
      ADD_FAILURE() << built.error().text;
      return;
    }
    app.emplace(std::move(*built));
    handle = app->handle();
    mock->start(*app, [this, on_event](const AppHandle&, RunEvent& event) {
      events.push_back(name_of(event));
      if (on_event) on_event(event);
    });
  }

  static std::string name_of(const RunEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ExitEvent>) return "Exit";
          if constexpr (std::is_same_v<E, ExitRequested>)
            return e.code() ? "ExitRequested(" + std::to_string(*e.code()) + ")" : "ExitRequested";
          if constexpr (std::is_same_v<E, ReadyEvent>) return "Ready";
          if constexpr (std::is_same_v<E, ReopenEvent>)
            return e.has_visible_windows ? "Reopen(visible)" : "Reopen";
        },
        event);
  }

  // A window holding one web view with the same label, at the given address.
  Window open(const Label& label, WebviewUrl url = WebviewUrl::embedded("index.html")) {
    WindowOptions options;
    options.label = label;
    WebviewOptions view;
    view.url = std::move(url);
    auto window = handle.create_window(options, view);
    EXPECT_TRUE(window) << (window ? "" : window.error().text);
    return Window(handle, label);
  }

  MockBackend* mock = nullptr;
  std::optional<App> app;
  AppHandle handle;
  std::vector<std::string> events;
};

}  // namespace velun::fw::testing
