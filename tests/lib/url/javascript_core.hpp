// Runs a script in JavaScriptCore, the engine of the program's pages.
#pragma once

#include <string>

#include "base/error.hpp"

namespace velun::url_test {

// The script's value as text, or the engine's exception.
velun::Result<std::string> run_in_javascript_core(const std::string& script);

}  // namespace velun::url_test
