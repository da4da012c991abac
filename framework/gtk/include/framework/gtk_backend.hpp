// The GTK 3 + WebKitGTK backend. Only the entry point includes this header.
#pragma once

#include <memory>
#include <string>

#include "framework/backend.hpp"

namespace velun::fw {

// The desktop knows the program by its reverse-DNS application id (its desktop file, window
// class and launcher entry) and shows people its name.
std::unique_ptr<Backend> make_gtk_backend(std::string application_id, std::string application_name);

}  // namespace velun::fw
