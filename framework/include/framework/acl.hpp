// The access policy for page commands and its checker (a pure function of the policy and the
// call: command name, window label, web-view label, page origin).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "url/url_pattern.hpp"

namespace velun::fw {

// A shell-style glob: "*" any run, "?" one character, "[...]" a class.
class Glob {
 public:
  [[nodiscard]] static Result<Glob> compile(std::string_view pattern);
  [[nodiscard]] bool matches(std::string_view text) const;
  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  std::string m_text;
};

struct CommandPermission {
  std::string identifier;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
};

struct PermissionManifest {
  std::optional<std::vector<std::string>> default_permissions;  // the "default" set
  std::map<std::string, CommandPermission> permissions;
};

struct LocalOrigin {};
struct RemoteOrigin {
  // Calls are judged by their page's origin alone, so a pattern that names a path, a query, a
  // fragment or credentials could never match, or would grant more than it says: refused.
  [[nodiscard]] static Result<RemoteOrigin> parse(std::string_view pattern);
  url::UrlPattern pattern;
};
using GrantContext = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  GrantContext context;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::string> scope_id;
};

struct AccessPolicy {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool own_commands_checked = true;
};

// Where a call comes from: the embedded-page origin, or a page at an address.
struct CallOrigin {
  bool local = false;
  std::string url;  // the page's current address when remote
};

class AccessChecker {
 public:
  explicit AccessChecker(AccessPolicy policy) : m_policy(std::move(policy)) {}
  // The grants that let this call through, or none when it is refused.
  [[nodiscard]] std::optional<std::vector<const CommandGrant*>> check(
      std::string_view command, std::string_view window, std::string_view webview,
      const CallOrigin& origin) const;
  [[nodiscard]] const AccessPolicy& policy() const { return m_policy; }

 private:
  AccessPolicy m_policy;
};

}  // namespace velun::fw
