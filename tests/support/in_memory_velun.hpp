// velun's application as run_app configures it (configure_app), built and started on the
// in-memory backend, for the tests that drive it through its handlers, commands and states.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "framework/mock_backend.hpp"
#include "main/run_app.hpp"
#include "state/windows_state.hpp"
#include "url/url.hpp"

namespace velun::testing {

class InMemoryVelun {
 public:
  using Manage = std::function<void(fw::AppBuilder&)>;
  using OnRunEvent = std::function<void(const fw::AppHandle&, fw::RunEvent&)>;

  // Builds and starts it: `manage` adds states beside configure_app's, `on_run_event` sees the
  // run events.
  Result<void> start(fw::AppContext context = {}, const Manage& manage = {},
                     OnRunEvent on_run_event = {}) {
    auto owned = std::make_unique<fw::MockBackend>();
    mock = owned.get();
    fw::AppBuilder builder;
    configure_app(builder);
    if (manage) manage(builder);
    application.emplace(VELUN_TRY(builder.build(std::move(owned), std::move(context))));
    mock->start(*application, std::move(on_run_event));
    app = application->handle();
    return {};
  }

  // The server has answered with this base address (and an optional second address).
  void answer(const std::string& base, std::optional<std::string> other = std::nullopt) {
    app.state<Windows>().with([&](WindowsData& data) {
      data.server = Answered{*url::Url::parse(base)};
      data.other_url = other ? std::optional(*url::Url::parse(*other)) : std::nullopt;
    });
  }

  fw::MockBackend* mock = nullptr;
  std::optional<fw::App> application;
  fw::AppHandle app;
};

}  // namespace velun::testing
