#pragma once

#include "framework/app.hpp"

namespace velun {

// The body of the server-connection thread: one pass, then the outcome posted to the main thread.
void run_server_connection(fw::AppHandle app);
// Starts that thread (detached); failing to start it is fatal ("failed to spawn thread").
void start_server_connection(const fw::AppHandle& app);

}  // namespace velun
