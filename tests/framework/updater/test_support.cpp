/*
 * Builds the fixtures the updater tests need on a real system. These are a self-removing temporary
 * folder, helpers that run commands and read or write files, and gzip-compressed tar archives
 * built in memory with libarchive. They also include minisign keys and signatures made by the
 * minisign program, a certificate authority and server certificate made by openssl, and a Python
 * server started as a child process. Commands go through run(), which turns a failed exit into a
 * failed Result carrying the command line and its output. Certificates::generate must run before
 * LocalHttpsServer::start, which takes its files, and the server's child is killed when its
 * LocalHttpsServer is destroyed.
 */
#include "test_support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "os/fs.hpp"

namespace velun::updater_test {

TempDir::TempDir() {
  // TMPDIR is honoured when set, so the folder lands where the environment puts temporary files,
  // falling back to /tmp when it is unset.
  std::string base = os::env("TMPDIR").value_or("/tmp");
  std::string pattern = os::join_path(base, "velun-updater-test-XXXXXX");
  // mkdtemp replaces the XXXXXX in place inside the string's own buffer, so pattern holds the
  // created name afterwards; a failure throws because a test cannot go on without its folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolving the path lets tests compare it with resolved paths even when the temporary folder
  // lies under a symlink; the unresolved name is kept if resolving fails.
  m_path = os::canonical_path(pattern).value_or(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::operator/(std::string_view name) const { return os::join_path(m_path, name); }

Result<std::string> run(std::vector<std::string> argv) {
  std::string shown;
  // The command line is joined before argv is moved away, with a trailing space, so
  // {"openssl","req"} yields error text starting "openssl req failed: ".
  for (const auto& arg : argv) shown += arg + " ";
  os::SpawnOptions options;
  options.argv = std::move(argv);
  auto output = os::run_and_collect(std::move(options));
  // A spawn failure keeps its own error text, prefixed with the command line by wrap.
  if (!output) return fail(output.error().wrap(shown));
  // Both standard output and standard error go into the message, so a failing tool's diagnostics
  // reach the test log.
  if (!output->status.success()) return fail(shown + "failed: " + output->out + output->err);
  return output->out;
}

bool have_program(const std::string& name) {
  // python3 is checked at the configured VELUN_PYTHON3 path instead of PATH, since that
  // interpreter is the one start_with launches.
  if (name == "python3") return access(VELUN_PYTHON3, X_OK) == 0;
  auto path = os::env("PATH").value_or("/usr/bin:/bin");
  std::stringstream folders{path};
  std::string folder;
  // PATH is split on ':' and empty entries are skipped, so a missing folder or a "::" never
  // matches the current folder.
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && access(os::join_path(folder, name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

void write_file(const std::string& path, std::string_view bytes) {
  // trunc replaces any earlier content instead of appending.
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a file that could not be opened also throws
  // here.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream buffer;
  // A file that cannot be opened raises no exception here.
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code form makes a missing or unreadable folder give an empty list instead of
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator{path, ec}) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting gives a stable order for comparisons, since directory iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating NUL, so 3 input bytes give 4 characters plus the NUL,
  // 5 in all.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback, appending each compressed block to the std::string passed as user
// data and reporting every byte as written.
la_ssize_t append_to_string(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  // out is declared before writer so it outlives the archive whose callback holds its address.
  std::string out;
  std::unique_ptr<archive, WriteDeleter> writer{archive_write_new()};
  archive_write_add_filter_gzip(writer.get());
  // pax_restricted writes plain ustar headers and adds pax extended headers only where an entry
  // needs them.
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_open(writer.get(), &out, nullptr, append_to_string, nullptr);
  for (const auto& item : entries) {
    std::unique_ptr<archive_entry, EntryDeleter> entry{archive_entry_new()};
    archive_entry_set_pathname(entry.get(), item.path.c_str());
    archive_entry_set_perm(entry.get(), item.mode);
    // Every entry gets the same fixed mtime.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (item.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), item.content.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is a regular-file entry naming its target in content; it gets no size, so no
        // data follows.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), item.content.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdev(entry.get(), makedev(1, 3));  // /dev/null's numbers
        break;
      case TarEntry::Kind::BlockDevice:
        archive_entry_set_filetype(entry.get(), AE_IFBLK);
        archive_entry_set_rdev(entry.get(), makedev(7, 0));  // a loop device's numbers
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    // A rejected header throws with libarchive's message; the unique_ptrs free the entry and
    // writer.
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    // Only regular files carry data, and an empty file needs no write call.
    if (item.kind == TarEntry::Kind::File && !item.content.empty()) {
      archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
  }
  archive_write_close(writer.get());
  return out;
}

std::string make_tar_gz_declaring(const std::string& path, std::uint64_t declared_size) {
  // A ustar header written by hand: libarchive's writer would pad the missing data with zeros.
  std::string header(512, '\0');
  // Overwrites bytes in place at a ustar field offset, leaving the rest of the zero-filled header
  // as is.
  auto put = [&header](std::size_t at, std::string_view text) {
    header.replace(at, text.size(), text);
  };
  // The ustar fields used here start at 0 for the name, 100 for mode, 108 uid, 116 gid, 124 size,
  // 136 mtime, 148 checksum, 156 type and 257 magic.
  put(0, path);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  header[124] = static_cast<char>(0x80);  // base-256 size, big-endian in the following bytes
  // The low 8 bytes of the 12-byte size field hold the value big-endian, so declared_size 0x0102
  // sets byte 135 to 0x02 and byte 134 to 0x01.
  for (int i = 0; i < 8; ++i)
    header[135 - i] = static_cast<char>((declared_size >> (8 * i)) & 0xff);
  put(136, "14544163400");
  // Type '0' marks a regular file.
  header[156] = '0';
  put(257, std::string_view("ustar\0"
                            "00",
                            8));
  // The ustar checksum is the byte sum of the header with the checksum field counted as eight
  // spaces, so the field is blanked before summing.
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char byte : header) sum += byte;
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  // The checksum is six octal digits, a NUL and a space.
  put(148, std::string_view(checksum, 6));
  header[154] = '\0';
  header[155] = ' ';

  std::string out;
  std::unique_ptr<archive, WriteDeleter> writer{archive_write_new()};
  archive_write_add_filter_gzip(writer.get());
  // The raw format writes the bytes as given with no tar padding or end blocks, so the gzip stream
  // holds the single 512-byte header and nothing after it.
  archive_write_set_format_raw(writer.get());
  archive_write_open(writer.get(), &out, nullptr, append_to_string, nullptr);
  std::unique_ptr<archive_entry, EntryDeleter> entry{archive_entry_new()};
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(header.size()));
  if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(writer.get()));
  }
  archive_write_data(writer.get(), header.data(), header.size());
  archive_write_close(writer.get());
  return out;
}

Result<MinisignKeys> MinisignKeys::generate(const std::string& folder) {
  MinisignKeys keys;
  keys.m_public = os::join_path(folder, "key.pub");
  keys.m_secret = os::join_path(folder, "key.sec");
  // The key files go into folder, and keys is returned only if the tool succeeded.
  VELUN_TRY(run({"minisign", "-G", "-W", "-p", keys.m_public, "-s", keys.m_secret}));
  return keys;
}

std::string MinisignKeys::pubkey_base64() const { return base64(read_file(m_public)); }

Result<std::string> MinisignKeys::sign_file(const std::string& file,
                                            const std::string& trusted_comment) const {
  std::string signature = file + ".minisig";
  VELUN_TRY(
      run({"minisign", "-S", "-s", m_secret, "-m", file, "-x", signature, "-t", trusted_comment}));
  return base64(read_file(signature));
}

Result<Certificates> Certificates::generate(const std::string& folder, const std::string& names) {
  Certificates certificates;
  certificates.ca_file = os::join_path(folder, "ca.pem");
  certificates.cert_file = os::join_path(folder, "server.pem");
  certificates.key_file = os::join_path(folder, "server.key");
  std::string ca_key = os::join_path(folder, "ca.key");
  std::string request = os::join_path(folder, "server.csr");
  std::string extensions = os::join_path(folder, "server.ext");
  write_file(extensions,
             "subjectAltName=" + names +
                 "\nbasicConstraints=CA:FALSE\n"
                 "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  // First a self-signed CA with an unencrypted P-256 key, valid for two days.
  VELUN_TRY(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", ca_key, "-out",
                 certificates.ca_file, "-days", "2", "-subj", "/CN=velun updater test CA"}));
  // Then the server key and a signing request; -nodes leaves the key unencrypted so the server can
  // load it without a passphrase.
  VELUN_TRY(
      run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", certificates.key_file, "-out", request, "-subj", "/CN=localhost"}));
  // Last the CA signs the request with the extensions file; this needs both earlier steps' output,
  // and -CAcreateserial creates the serial file the CA needs.
  VELUN_TRY(run({"openssl", "x509", "-req", "-in", request, "-CA", certificates.ca_file, "-CAkey",
                 ca_key, "-CAcreateserial", "-out", certificates.cert_file, "-days", "2",
                 "-extfile", extensions}));
  return certificates;
}

Result<LocalHttpsServer> LocalHttpsServer::start(const Certificates& certificates,
                                                 const std::string& root,
                                                 const std::string& work_folder) {
  return start_with(certificates.cert_file, certificates.key_file, root, work_folder);
}

Result<LocalHttpsServer> LocalHttpsServer::start_plain(const std::string& root,
                                                       const std::string& work_folder) {
  // start_with is given "-" for the certificate and key, and the scheme switches to http so url()
  // builds plain URLs.
  auto server = VELUN_TRY(start_with("-", "-", root, work_folder));
  server.m_scheme = "http";
  return server;
}

Result<LocalHttpsServer> LocalHttpsServer::start_with(const std::string& cert,
                                                      const std::string& key,
                                                      const std::string& root,
                                                      const std::string& work_folder) {
  std::string port_file = os::join_path(work_folder, "server.port");
  os::SpawnOptions options;
  options.argv = {VELUN_PYTHON3, VELUN_HTTPS_SERVER_SCRIPT, cert, key, root, port_file};
  // The server's standard error is discarded.
  options.err = os::Stdio::Null;
  auto child = VELUN_TRY(os::spawn(options));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms for the port file the script writes, for up to 20 seconds.
  while (!os::exists(port_file)) {
    auto ended = child.try_wait();
    // An error from try_wait or a child that already exited fails at once; such a child needs no
    // kill.
    if (!ended || *ended) return fail("the test HTTPS server did not start");
    // On timeout the child is killed and reaped so it does not outlive the test.
    if (std::chrono::steady_clock::now() > deadline) {
      (void)child.kill();
      (void)child.wait();
      return fail("the test HTTPS server did not report its port");
    }
    os::sleep_for(std::chrono::milliseconds(20));
  }
  int port = std::stoi(read_file(port_file));
  return LocalHttpsServer{std::move(child), port};
}

LocalHttpsServer::~LocalHttpsServer() {
  // A moved-from server holds no child, so only the owning object kills and reaps the process.
  if (!m_child) return;
  (void)m_child->kill();
  (void)m_child->wait();
}

std::string LocalHttpsServer::url(std::string_view path) const {
  return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

}  // namespace velun::updater_test
