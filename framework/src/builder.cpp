/*
 * Collects the app's parts before it starts: components, managed states and handlers are gathered
 * in a Parts record, and build() moves them into a new AppCore. There the backend is attached,
 * states are added, the menu is installed, and the components start in the order they were added.
 * The builder is left holding an empty Parts afterwards.
 */
#include <variant>

#include "app_core.hpp"
#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace velun::fw {

namespace {

struct SingleInstanceComponent {
  SecondInstanceCallback callback;
};
struct DialogComponent {};
struct UpdaterComponent {};
using Component = std::variant<SingleInstanceComponent, DialogComponent, UpdaterComponent>;

}  // namespace

// Held behind a unique_ptr, so the builder moves cheaply and build() can hand the whole set over
// at once.
struct AppBuilder::Parts {
  std::vector<Component> components;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  CoreHandlers handlers;
};

AppBuilder::AppBuilder() : m_parts(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::single_instance(SecondInstanceCallback callback) {
  m_parts->components.emplace_back(SingleInstanceComponent{std::move(callback)});
  return *this;
}
AppBuilder& AppBuilder::dialog() {
  m_parts->components.emplace_back(DialogComponent{});
  return *this;
}
AppBuilder& AppBuilder::updater() {
  m_parts->components.emplace_back(UpdaterComponent{});
  return *this;
}

// The first value given for a type is kept. A later value for the same type is dropped without
// notice, so adding two values of one type leaves only the first.
void AppBuilder::add_state(std::type_index type, std::shared_ptr<void> value) {
  for (const auto& [known, held] : m_parts->states)
    if (known == type) return;
  m_parts->states.emplace_back(type, std::move(value));
}

AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  m_parts->handlers.invoke = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::menu(std::function<Result<MenuBar>(const AppHandle&)> builder) {
  m_parts->handlers.menu = std::move(builder);
  return *this;
}
AppBuilder& AppBuilder::setup(std::function<Result<void>(const AppHandle&)> hook) {
  m_parts->handlers.setup = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_menu_event(
    std::function<void(const AppHandle&, const MenuEvent&)> listener) {
  m_parts->handlers.menu_listeners.push_back(std::move(listener));
  return *this;
}
AppBuilder& AppBuilder::on_window_event(
    std::function<void(const Window&, const WindowEvent&)> listener) {
  m_parts->handlers.window_listeners.push_back(std::move(listener));
  return *this;
}

AppBuilder& AppBuilder::on_download(
    std::function<Result<void>(const AppHandle&, const DownloadRequest&)> decide) {
  m_parts->handlers.download = std::move(decide);
  return *this;
}

Result<App> AppBuilder::build(std::unique_ptr<Backend> backend, AppContext context) {
  if (!backend) return fail("no backend");
  // A fresh Parts replaces the taken one, so the builder never holds a null m_parts after a build.
  auto parts = std::move(m_parts);
  m_parts = std::make_unique<Parts>();
  // The reference is taken first because the unique_ptr is empty once it is moved into the core.
  Backend& attached = *backend;
  auto core =
      std::make_shared<AppCore>(std::move(backend), std::move(context), std::move(parts->handlers));
  attached.attach(*core);
  for (auto& [type, value] : parts->states) core->add_state(type, std::move(value));
  // The menu is installed before any component is started.
  VELUN_TRY(core->install_menu());
  for (auto& component : parts->components) {
    if (auto* single = std::get_if<SingleInstanceComponent>(&component)) {
      VELUN_TRY(core->start_single_instance(std::move(single->callback)));
    } else if (std::holds_alternative<DialogComponent>(component)) {
      core->enable_dialog();
    } else {
      core->enable_updater();
    }
  }
  return App(std::move(core));
}

}  // namespace velun::fw
