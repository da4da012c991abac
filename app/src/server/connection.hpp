#pragma once

#include <functional>

#include "base/error.hpp"
#include "framework/app.hpp"
#include "server/locate.hpp"

namespace velun {

// Where the outcome of a pass goes, called on the server-connection thread. The layer that owns
// the windows supplies it.
using ServerOutcomeSink = std::function<void(const fw::AppHandle&, Result<ServerAddresses>)>;

// The body of the server-connection thread: one pass, then the outcome handed to deliver.
void run_server_connection(fw::AppHandle app, const ServerOutcomeSink& deliver);
// Starts that thread (detached); failing to start it is fatal ("failed to spawn thread").
void start_server_connection(const fw::AppHandle& app, ServerOutcomeSink deliver);

}  // namespace velun
