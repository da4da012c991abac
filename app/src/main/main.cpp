/*
 * Ignores SIGPIPE, raises the open-descriptor limit (ignoring failure) and runs the app on a GTK
 * backend, returning its exit code.
 */
#include "config/app_context.hpp"
#include "framework/gtk_backend.hpp"
#include "main/run_app.hpp"
#include "os/descriptor_limit.hpp"
#include "os/signals.hpp"

int main() {
  velun::os::ignore_sigpipe();
  (void)velun::os::raise_descriptor_limit();
  return velun::run_app(velun::fw::make_gtk_backend(std::string(velun::kAppIdentifier),
                                                    std::string(velun::kProductName)));
}
