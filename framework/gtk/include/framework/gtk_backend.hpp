// The GTK 3 + WebKitGTK backend. Only the entry point includes this header.
#pragma once

#include <memory>

#include "framework/backend.hpp"

namespace velun::fw {

std::unique_ptr<Backend> make_gtk_backend();

}  // namespace velun::fw
