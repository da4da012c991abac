#include "channel/control_request.hpp"

#include <optional>

#include "common/json_text.hpp"

namespace velun {
namespace {

// The request's members, read without building a tree: a request is read on every call of the
// tool, and a tree costs more than the rest of the request.
class RequestMembers final : public JsonEvents {
 public:
  [[nodiscard]] ControlRequest request() && {
    if (m_info) return {ControlRequest::Kind::Info, {}};
    if (m_update) return {ControlRequest::Kind::Update, std::move(*m_update)};
    if (m_open) return {ControlRequest::Kind::Open, std::move(*m_open)};
    if (m_raise) return {ControlRequest::Kind::Raise, {}};
    return {};
  }

  bool null() override { return other(); }
  bool boolean(bool value) override {
    if (!in_member()) return true;
    other();
    if (m_member == Member::Info) m_info = value;
    if (m_member == Member::Raise) m_raise = value;
    return true;
  }
  bool number_integer(number_integer_t /*value*/) override { return other(); }
  bool number_unsigned(number_unsigned_t /*value*/) override { return other(); }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return other(); }
  bool string(string_t& value) override {
    if (!in_member()) return true;
    other();
    if (m_member == Member::Update) m_update = std::move(value);
    if (m_member == Member::Open) m_open = std::move(value);
    return true;
  }
  bool binary(binary_t& /*value*/) override { return other(); }
  bool start_object(std::size_t /*size*/) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t /*size*/) override { return enter(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (m_depth != 1) return true;
    if (name == "info") {
      m_member = Member::Info;
    } else if (name == "update") {
      m_member = Member::Update;
    } else if (name == "open") {
      m_member = Member::Open;
    } else if (name == "raise") {
      m_member = Member::Raise;
    } else {
      m_member = Member::Other;
    }
    return true;
  }

 private:
  enum class Member { Other, Info, Update, Open, Raise };

  // A value of a top-level object's member (keys are only told inside objects).
  [[nodiscard]] bool in_member() const { return m_depth == 1 && m_member != Member::Other; }
  // A member's value that asks for nothing: a member given again forgets its earlier value.
  bool other() {
    if (!in_member()) return true;
    if (m_member == Member::Info) m_info = false;
    if (m_member == Member::Update) m_update.reset();
    if (m_member == Member::Open) m_open.reset();
    if (m_member == Member::Raise) m_raise = false;
    return true;
  }
  bool enter() {
    other();
    ++m_depth;
    return true;
  }
  bool leave() {
    --m_depth;
    return true;
  }

  int m_depth = 0;
  Member m_member = Member::Other;
  bool m_info = false;
  std::optional<std::string> m_update;
  std::optional<std::string> m_open;
  bool m_raise = false;
};

}  // namespace

Result<ControlRequest> read_control_request(std::string_view line) {
  RequestMembers members;
  VELUN_TRY(read_json_text(line, members));
  return std::move(members).request();
}

}  // namespace velun
