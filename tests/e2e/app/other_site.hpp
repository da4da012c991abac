// Another site for the end-to-end tests: other_site.py on 127.0.0.2 (or another host, such as
// the server's own 127.0.0.1 at another port) at a free port, serving the attack pages, the
// download routes and the pages a test writes.
#pragma once

#include "velun_e2e.hpp"

namespace velun::e2e {

class OtherSite {
 public:
  explicit OtherSite(const std::string& work, const std::string& host = "127.0.0.2")
      : m_pages(os::join_path(work, "pages-" + host)) {
    (void)os::create_folders(m_pages);
    const std::string port_file = os::join_path(work, "other-site-port-" + host);
    auto child =
        os::spawn(spawn_options({"python3", VELUN_OTHER_SITE_PATH, port_file, m_pages, host}));
    if (child) m_child.emplace(std::move(*child));
    (void)wait_for([&] { return os::exists(port_file); }, 20s);
    if (auto port = os::read_file(port_file)) m_base = "http://" + host + ":" + *port;
  }
  OtherSite(const OtherSite&) = delete;
  OtherSite& operator=(const OtherSite&) = delete;
  ~OtherSite() {
    if (m_child) {
      (void)m_child->kill();
      (void)m_child->wait();
    }
  }
  [[nodiscard]] const std::string& base() const { return m_base; }
  // Serves html at /p/name; its address.
  std::string page(const std::string& name, const std::string& html) {
    (void)os::write_file(os::join_path(m_pages, name), html);
    return m_base + "/p/" + name;
  }
  [[nodiscard]] Json reports() const {
    auto list =
        Json::parse(run({"curl", "-s", "--max-time", "5", m_base + "/reports"}), nullptr, false);
    return list.is_array() ? list : Json::array();
  }
  [[nodiscard]] std::vector<Json> events(const std::string& name) const {
    std::vector<Json> found;
    for (const auto& report : reports())
      if (report.value("event", "") == name) found.push_back(report);
    return found;
  }

 private:
  std::string m_pages;
  std::optional<os::Child> m_child;
  std::string m_base;
};

}  // namespace velun::e2e
