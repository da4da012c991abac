// An immutable JSON value that its copies share, written once as compact text. The update status
// carries the change log (tens of kilobytes) and is copied and written for every page that asks.
#pragma once

#include <memory>
#include <string>

#include "base/error.hpp"
#include "framework/json.hpp"

namespace velun {

class SharedJson {
 public:
  SharedJson() : SharedJson(fw::Json(nullptr)) {}
  SharedJson(fw::Json value);  // NOLINT(google-explicit-constructor): a value stands for itself

  [[nodiscard]] const fw::Json& value() const { return m_data->value; }
  // Keys in byte order; an error when the value holds text that is not UTF-8.
  [[nodiscard]] const Result<std::string>& text() const { return m_data->text; }

  // The same value, not only an equal one: copies of one another.
  [[nodiscard]] bool shares(const SharedJson& other) const { return m_data == other.m_data; }

  friend bool operator==(const SharedJson& a, const fw::Json& b) { return a.value() == b; }

 private:
  struct Data {
    fw::Json value;
    Result<std::string> text;
  };
  std::shared_ptr<const Data> m_data;
};

}  // namespace velun
