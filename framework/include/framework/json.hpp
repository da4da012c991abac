#pragma once

#include <nlohmann/json.hpp>

namespace velun::fw {

// Generic JSON values keep object keys in byte order (std::map), as the program's generic
// objects must be written.
using Json = nlohmann::json;
// Records written field by field keep their declared order.
using OrderedJson = nlohmann::ordered_json;

}  // namespace velun::fw
