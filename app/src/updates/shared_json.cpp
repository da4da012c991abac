/*
 * Builds the shared record once, writing its compact text beside the value before any copy shares
 * it.
 */
#include "updates/shared_json.hpp"

#include "updates/status.hpp"

namespace velun {

SharedJson::SharedJson(fw::Json value) {
  auto data = std::make_shared<Data>(Data{std::move(value), std::string()});
  data->text = compact_json(data->value);
  m_data = std::move(data);
}

}  // namespace velun
