// The answers of one control connection: each request line to its reply line.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "channel/control_request.hpp"
#include "framework/app.hpp"

namespace velun {

class Updates;
struct StatusTexts;

class ControlSession {
 public:
  explicit ControlSession(fw::AppHandle app) : m_app(std::move(app)) {}

  // The reply to one request line (line end already stripped): its pieces, to be written one
  // after the other, valid until the next call. No pieces means no reply can be written (a line
  // that is not UTF-8, or a shipped tool path that is not): the connection then ends.
  using Reply = std::array<std::string_view, 3>;
  [[nodiscard]] Reply answer(std::string_view line);

 private:
  Reply written(std::string line);
  Reply update(const std::string& action);
  Reply open(const std::string& address);

  fw::AppHandle m_app;
  std::string m_last_line;   // the last line read, when it was short and valid JSON
  ControlRequest m_request;  // what it asks for
  std::string m_written;     // a reply made for the last request
  // The status's texts as this connection last took them: a request takes them again only
  // after a change, so that asking for the state shares no lock with the other connections.
  Updates* m_updates = nullptr;
  std::uint64_t m_seen_changes = 0;
  std::shared_ptr<const StatusTexts> m_texts;
};

// One request line to its whole reply (with its line feed); empty when no reply can be written.
std::string handle_control_request(const fw::AppHandle& app, std::string_view line);

}  // namespace velun
