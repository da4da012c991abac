// Helpers shared by the updater tests and benchmark: temporary folders, archives, a real local
// HTTPS server with its own certificate authority, and minisign keys made by the minisign tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "os/process.hpp"

namespace velun::updater_test {

// A fresh folder under the temporary folder, removed with its content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return m_path; }
  [[nodiscard]] std::string operator/(std::string_view name) const;

 private:
  std::string m_path;
};

// Runs a command; its standard output, or an error with the command's output.
[[nodiscard]] Result<std::string> run(std::vector<std::string> argv);
// Whether a program is found on PATH.
bool have_program(const std::string& name);

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
// Names in a folder (not recursive), sorted.
std::vector<std::string> list_folder(const std::string& path);
std::string base64(std::string_view bytes);

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, BlockDevice, Fifo };
  Kind kind = Kind::File;
  std::string path;
  std::string content;  // file content, or the link target
  unsigned mode = 0644;
};
// A gzip-compressed tar holding the entries as written (no name checks).
std::string make_tar_gz(const std::vector<TarEntry>& entries);
// A gzip-compressed tar of one regular file whose header declares `declared_size` bytes of which
// none follow: the size a hostile archive announces without carrying it.
std::string make_tar_gz_declaring(const std::string& path, std::uint64_t declared_size);

// A minisign key pair made by `minisign -G -W` in its own folder.
class MinisignKeys {
 public:
  static Result<MinisignKeys> generate(const std::string& folder);
  [[nodiscard]] const std::string& public_file() const { return m_public; }
  // base64 of the public-key file, as the updater settings carry it.
  [[nodiscard]] std::string pubkey_base64() const;
  // base64 of the signature file `minisign -S` writes (FILE.minisig), with that trusted comment.
  [[nodiscard]] Result<std::string> sign_file(const std::string& file,
                                              const std::string& trusted_comment) const;

 private:
  std::string m_public, m_secret;
};

// A CA certificate and a server certificate for the given names made with `openssl`.
struct Certificates {
  std::string ca_file, cert_file, key_file;
  static Result<Certificates> generate(const std::string& folder,
                                       const std::string& names = "IP:127.0.0.1,DNS:localhost");
};

// https_server.py on a free port of 127.0.0.1, serving files from `root`.
class LocalHttpsServer {
 public:
  static Result<LocalHttpsServer> start(const Certificates& certificates, const std::string& root,
                                        const std::string& work_folder);
  // The same server speaking plain HTTP.
  static Result<LocalHttpsServer> start_plain(const std::string& root,
                                              const std::string& work_folder);
  LocalHttpsServer(LocalHttpsServer&& other) noexcept
      : m_child(std::exchange(other.m_child, std::nullopt)),
        m_port(other.m_port),
        m_scheme(std::move(other.m_scheme)) {}
  LocalHttpsServer& operator=(LocalHttpsServer&&) = delete;
  ~LocalHttpsServer();
  [[nodiscard]] int port() const { return m_port; }
  // "https://127.0.0.1:PORT" + path ("http://" for a plain server)
  [[nodiscard]] std::string url(std::string_view path) const;

 private:
  LocalHttpsServer(os::Child child, int port) : m_child(std::move(child)), m_port(port) {}
  static Result<LocalHttpsServer> start_with(const std::string& cert, const std::string& key,
                                             const std::string& root,
                                             const std::string& work_folder);
  std::optional<os::Child> m_child;
  int m_port = 0;
  std::string m_scheme = "https";
};

}  // namespace velun::updater_test
