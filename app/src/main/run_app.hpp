#pragma once

#include <memory>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace velun {

// The application's components, managed states and handlers, shared by run_app and the tests.
// A run adds the single-instance hand-over and the setup hook, which starts its work.
void configure_app(fw::AppBuilder& builder);
// Assembles the application on the given backend and runs its event loop; returns the exit code.
int run_app(std::unique_ptr<fw::Backend> backend);
Result<void> setup_app(const fw::AppHandle& app);
void handle_run_event(const fw::AppHandle& app, fw::RunEvent& event);
void on_second_instance(const fw::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace velun
