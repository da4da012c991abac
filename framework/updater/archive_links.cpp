#include "archive_links.hpp"

#include <vector>

namespace velun::fw::updater_detail {
namespace {

// The kernel's own bound on links followed while resolving one path.
constexpr int kMaxHops = 40;

enum class Walk { Inside, Outside, Loop };

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

class Resolver {
 public:
  explicit Resolver(const std::map<std::string, std::string, std::less<>>& links)
      : m_links(links) {}

  // Walks `target` from the folder `at` (a physical path), leaving in `at` where it ends.
  Walk walk(std::vector<std::string>& at, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return Walk::Outside;
    while (!target.empty()) {
      auto slash = target.find('/');
      auto part = target.substr(0, slash);
      target.remove_prefix(slash == std::string_view::npos ? target.size() : slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (at.empty()) return Walk::Outside;
        at.pop_back();
        continue;
      }
      at.emplace_back(part);
      auto link = m_links.find(joined(at));
      if (link == m_links.end()) continue;  // a folder, a file or a part yet to come
      if (++m_hops > kMaxHops) return Walk::Loop;
      at.pop_back();
      if (auto walked = walk(at, link->second); walked != Walk::Inside) return walked;
    }
    return Walk::Inside;
  }

 private:
  const std::map<std::string, std::string, std::less<>>& m_links;
  int m_hops = 0;
};

}  // namespace

void ArchiveLinks::add_link(const std::string& path, std::string_view target) {
  m_last = path;
  m_links.insert_or_assign(path, std::string(target));
}

void ArchiveLinks::add_hard_link(const std::string& path, const std::string& target) {
  m_last = path;
  // The system reaches the target through any links on its folder, not through the target itself.
  std::vector<std::string> at;
  auto slash = target.rfind('/');
  if (slash != std::string::npos &&
      Resolver{m_links}.walk(at, std::string_view{target}.substr(0, slash)) != Walk::Inside) {
    m_links.insert_or_assign(path, "/");  // judged outside by check_inside
    return;
  }
  at.push_back(slash == std::string::npos ? target : target.substr(slash + 1));
  auto link = m_links.find(joined(at));
  if (link == m_links.end()) {
    add_other(path);
    return;
  }
  std::string copied = link->second;
  m_links.insert_or_assign(path, std::move(copied));
}

void ArchiveLinks::add_other(const std::string& path) {
  m_last.clear();
  m_links.erase(path);
}

Error outside_error(std::string_view path) {
  return Error{"the update archive holds an entry outside its folder: " + std::string(path)};
}

Result<void> ArchiveLinks::check_link(const std::string& path, std::string_view target) const {
  std::vector<std::string> at;
  std::string_view folder = path;
  auto slash = folder.rfind('/');
  folder = slash == std::string_view::npos ? std::string_view{} : folder.substr(0, slash);
  Resolver resolver{m_links};
  // The link's own folder, reached the way the system reaches it: through any links on it.
  auto walked = folder.empty() ? Walk::Inside : resolver.walk(at, folder);
  if (walked == Walk::Inside) walked = resolver.walk(at, target);
  switch (walked) {
    case Walk::Inside:
      return {};
    case Walk::Outside:
      return fail(outside_error(path));
    case Walk::Loop:
      return fail("the update archive holds a link that never ends: " + path);
  }
  return {};
}

Result<void> ArchiveLinks::check_last() const {
  if (m_last.empty()) return {};
  auto link = m_links.find(m_last);
  return link == m_links.end() ? Result<void>{} : check_link(link->first, link->second);
}

Result<void> ArchiveLinks::check_inside() const {
  for (const auto& [path, target] : m_links) VELUN_TRY(check_link(path, target));
  return {};
}

}  // namespace velun::fw::updater_detail
