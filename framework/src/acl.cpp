/*
 * Decides whether a command call is allowed, using shell-style globs for window and webview labels
 * and URL patterns for remote origins. AccessChecker::check consults the policy's denied map
 * before its allowed map, and returns the allowed grants whose origin and labels fit the call.
 * Glob::compile stores the pattern text unchanged, and glob_match re-reads it on every test.
 */
#include "framework/acl.hpp"

#include <cstddef>

namespace velun::fw {

namespace {

// The end of a "[...]" class that starts at pattern[start] (the "["), or npos when it is not
// closed. A "]" right after "[" or "[!" is a member, not the end.
std::size_t class_end(std::string_view pattern, std::size_t start) {
  std::size_t i = start + 1;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) ++i;
  if (i < pattern.size() && pattern[i] == ']') ++i;
  while (i < pattern.size() && pattern[i] != ']') ++i;
  return i < pattern.size() ? i : std::string_view::npos;
}

// Ranges like "a-z" compare as unsigned bytes; a "-" that is first or last in the body is an
// ordinary member, because a range needs a character after the "-".
bool class_matches(std::string_view body, char c) {
  bool negate = false;
  std::size_t i = 0;
  if (!body.empty() && (body[0] == '!' || body[0] == '^')) {
    negate = true;
    i = 1;
  }
  bool found = false;
  for (; i < body.size(); ++i) {
    if (i + 2 < body.size() && body[i + 1] == '-') {
      if (static_cast<unsigned char>(body[i]) <= static_cast<unsigned char>(c) &&
          static_cast<unsigned char>(c) <= static_cast<unsigned char>(body[i + 2]))
        found = true;
      i += 2;
    } else if (body[i] == c) {
      found = true;
    }
  }
  return found != negate;
}

// Iterative matcher with one back-tracking point for the last "*" seen.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_t = 0;
  // Each "*" records where it was met; on a mismatch the star swallows one more text character and
  // matching resumes right after it. For example, "a*c" on "abc" first fails 'c' against 'b', then
  // retries with the star covering "b" and matches.
  while (t < text.size()) {
    bool advanced = false;
    if (p < pattern.size()) {
      char pc = pattern[p];
      if (pc == '*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      if (pc == '?') {
        ++p;
        ++t;
        advanced = true;
      } else if (pc == '[') {
        std::size_t end = class_end(pattern, p);
        if (end != std::string_view::npos) {
          if (class_matches(pattern.substr(p + 1, end - p - 1), text[t])) {
            p = end + 1;
            ++t;
            advanced = true;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          advanced = true;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        advanced = true;
      }
    }
    if (advanced) continue;
    if (star_p == std::string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool origin_matches(const GrantContext& grant, const CallOrigin& origin) {
  // A local grant fits only local calls; a remote grant never fits a local call, and otherwise
  // tests the call's URL against its pattern.
  if (std::holds_alternative<LocalOrigin>(grant)) return origin.local;
  if (origin.local) return false;
  return std::get<RemoteOrigin>(grant).pattern.test(origin.url);
}

bool any_matches(const std::vector<Glob>& globs, std::string_view label) {
  for (const auto& glob : globs)
    if (glob.matches(label)) return true;
  return false;
}

}  // namespace

Result<RemoteOrigin> RemoteOrigin::parse(std::string_view pattern) {
  auto parsed = url::UrlPattern::parse(pattern);
  if (!parsed) return fail("origin pattern " + std::string(pattern) + ": " + parsed.error().text);
  if (!parsed->names_only_an_origin()) {
    return fail("origin pattern " + std::string(pattern) +
                ": names more than an origin (scheme, host and port), but calls are judged by "
                "their page's origin alone; write the path as *");
  }
  return RemoteOrigin{std::move(*parsed)};
}

Result<Glob> Glob::compile(std::string_view pattern) {
  Glob glob;
  glob.m_text = std::string(pattern);
  return glob;
}

bool Glob::matches(std::string_view text) const { return glob_match(m_text, text); }

std::optional<std::vector<const CommandGrant*>> AccessChecker::check(
    std::string_view command, std::string_view window, std::string_view webview,
    const CallOrigin& origin) const {
  const std::string name(command);
  // A deny entry whose origin fits wins over every allow entry, whatever the window or webview.
  if (auto denied = m_policy.denied.find(name); denied != m_policy.denied.end()) {
    for (const auto& grant : denied->second)
      if (origin_matches(grant.context, origin)) return std::nullopt;
  }
  auto allowed = m_policy.allowed.find(name);
  if (allowed == m_policy.allowed.end()) return std::nullopt;
  std::vector<const CommandGrant*> kept;
  for (const auto& grant : allowed->second) {
    if (!origin_matches(grant.context, origin)) continue;
    // A grant is kept when its webview globs match the webview label or its window globs match the
    // window label; a grant with both lists empty never matches.
    if (any_matches(grant.webviews, webview) || any_matches(grant.windows, window))
      kept.push_back(&grant);
  }
  // A command with no fitting grant is denied just like an unlisted command, so an empty vector is
  // never returned.
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace velun::fw
