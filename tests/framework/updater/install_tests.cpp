/*
 * Tests the updater's archive installer. Each test builds a gzip tar in memory with make_tar_gz
 * and passes it to install_archive, or to unpack_archive for the disk budget, together with the
 * fixture's install folder. It then checks the error text and the files left on disk. The
 * InstallFolder fixture lays out a fresh temporary root for every test. snapshot turns any folder
 * into a sorted map from relative path to content, so a refused install can be shown to leave the
 * whole root exactly as before, including a file outside the install folder. The swap test runs
 * once for each SwapMode through a value-parameterised suite.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "install_steps.hpp"
#include "test_support.hpp"

namespace velun::fw::updater_detail {
// GoogleTest looks up PrintTo by argument-dependent lookup, so defining it in the enum's own
// namespace makes failure messages show the mode by name instead of as raw bytes.
void PrintTo(SwapMode mode, std::ostream* out) {
  *out << (mode == SwapMode::Exchange ? "Exchange" : "MoveAside");
}
}  // namespace velun::fw::updater_detail

namespace velun::updater_test {
namespace {

using fw::updater_detail::install_archive;
using fw::updater_detail::SwapMode;
using Kind = TarEntry::Kind;

// Every path under a folder with its content (files), its target (links) or "<dir>".
std::map<std::string, std::string> snapshot(const std::string& root) {
  // std::map keeps its keys sorted, so two snapshots compare equal however the directory walk
  // happens to order its entries.
  std::map<std::string, std::string> tree;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator{root}; it != fs::recursive_directory_iterator{};
       ++it) {
    // Keys are relative to the root, e.g. root/app/lib/old.txt becomes "app/lib/old.txt", which
    // lets a snapshot of one root match the expected literal maps below.
    auto relative = it->path().lexically_relative(root).string();
    // The symlink test must come first, because is_directory follows links and would record a link
    // to a folder, such as lib/self, as "<dir>".
    if (it->is_symlink()) {
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
      // Nothing is walked through a link, so a link pointing back at its own folder adds only its
      // own entry.
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      tree[relative] = "<dir>";
    } else {
      // A hard link is an ordinary file here, so it is recorded with the bytes it shares with its
      // target.
      tree[relative] = read_file(it->path().string());
    }
  }
  return tree;
}

// A temporary root holding the install folder "app" with a fake executable and a file that the
// update removes, plus a file outside the install folder.
class InstallFolder : public ::testing::Test {
 protected:
  // SetUp runs for each test on a new fixture object, so every test starts from this same tree in
  // its own temporary root.
  void SetUp() override {
    std::filesystem::create_directories(m_root / "app/lib");
    write_file(m_root / "app/velun-app", "#!/bin/sh\necho old\n");
    // The old program is executable like a real install, so the later check on the new one's
    // execute bit is not met by chance.
    chmod((m_root / "app/velun-app").c_str(), 0755);
    write_file(m_root / "app/lib/old.txt", "old only");
    // outside.txt sits beside the install folder; refusal tests use it as a target that must never
    // change.
    write_file(m_root / "outside.txt", "untouched");
  }
  std::string install() const { return m_root / "app"; }
  TempDir m_root;
};

// Combining the fixture with WithParamInterface gives each TEST_P both the temporary tree and
// GetParam().
class InstallModes : public InstallFolder, public ::testing::WithParamInterface<SwapMode> {};

TEST_P(InstallModes, TheNewContentReplacesTheOldAndNoTemporaryFolderRemains) {
  // The archive mixes every allowed kind: an explicit "./" entry, a hard link to a file, a
  // relative library link, and lib/self, a link back to its own folder that still stays inside.
  auto archive = make_tar_gz({
      {Kind::Folder, "./", "", 0755},
      {Kind::File, "./velun-app", "#!/bin/sh\necho new\n", 0755},
      {Kind::Folder, "lib", "", 0755},
      {Kind::File, "lib/libnew.so.1", "library", 0644},
      {Kind::Symlink, "lib/libnew.so", "libnew.so.1", 0777},
      {Kind::Symlink, "lib/self", "../lib", 0777},
      {Kind::Hardlink, "velun-app-copy", "velun-app", 0755},
  });
  // GetParam() picks Exchange or MoveAside, so both swap paths must reach the same result.
  auto installed = install_archive(archive, install(), GetParam());
  ASSERT_TRUE(installed) << installed.error().text;

  // Only app and outside.txt remain in the root, so no staging or set-aside folder is left next to
  // the install.
  EXPECT_EQ(list_folder(m_root.path()), (std::vector<std::string>{"app", "outside.txt"}));
  // lib/old.txt is absent, which shows the old folder was replaced rather than merged into; links
  // appear as "-> text", and the hard link shows the new program's bytes.
  EXPECT_EQ(snapshot(install()), (std::map<std::string, std::string>{
                                     {"lib", "<dir>"},
                                     {"lib/libnew.so", "-> libnew.so.1"},
                                     {"lib/libnew.so.1", "library"},
                                     {"lib/self", "-> ../lib"},
                                     {"velun-app", "#!/bin/sh\necho new\n"},
                                     {"velun-app-copy", "#!/bin/sh\necho new\n"},
                                 }));
  struct stat folder {
  }, executable{};
  ASSERT_EQ(stat(install().c_str(), &folder), 0);
  ASSERT_EQ(stat((m_root / "app/velun-app").c_str(), &executable), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
  // sticky bits for the comparison.
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  EXPECT_TRUE(executable.st_mode & S_IXUSR);
}

// The name generator turns the instances into .../Exchange and .../MoveAside rather than numeric
// suffixes.
INSTANTIATE_TEST_SUITE_P(Swap, InstallModes,
                         ::testing::Values(SwapMode::Exchange, SwapMode::MoveAside),
                         [](const auto& param_info) {
                           return param_info.param == SwapMode::Exchange ? "Exchange" : "MoveAside";
                         });

TEST_F(InstallFolder, EntriesLeadingOutOfTheFolderAreRefusedAndNothingIsWritten) {
  // One snapshot taken before the loop serves every case, so a case that wrote anything would also
  // make every later case fail.
  auto before = snapshot(m_root.path());
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  };
  // This absolute path lies under the temporary root, so the check that it never exists cannot be
  // affected by other runs.
  const std::string absolute = m_root / "evil-absolute";
  // Some cases only escape through other entries. "parent folder" starts with a valid entry to
  // show that nothing is written before the whole archive is judged. In "later" cases the link
  // climbed through comes after its user, so entries are not judged only in order. In the
  // unresolvable case, l points to ".", so l/l/l stays at the install root, a/.. returns to it,
  // and the final ../.. leaves it by two levels. The hard-link case copies a/l, whose ../sibling
  // stays inside only from a.
  const Case cases[] = {
      {"parent folder",
       {{Kind::File, "velun-app", "new", 0755}, {Kind::File, "../evil", "x", 0644}}},
      {"parent inside a path", {{Kind::File, "lib/../../evil", "x", 0644}}},
      {"absolute path", {{Kind::File, absolute, "x", 0644}}},
      {"symlink out, then through it",
       {{Kind::Symlink, "link", "../", 0777}, {Kind::File, "link/evil", "x", 0644}}},
      {"absolute symlink", {{Kind::Symlink, "link", m_root.path(), 0777}}},
      {"symlink through an inside symlink",
       {{Kind::Folder, "d", "", 0755},
        {Kind::Symlink, "d/up", "..", 0777},
        {Kind::Symlink, "x", "d/up/../..", 0777}}},
      {"a link whose path climbs through another link",
       {{Kind::Folder, "d", "", 0755},
        {Kind::Symlink, "d/up", "..", 0777},
        {Kind::Symlink, "x", "d/up/../sibling", 0777}}},
      {"the link it climbs through comes later",
       {{Kind::Folder, "d", "", 0755},
        {Kind::Symlink, "x", "d/up/../sibling", 0777},
        {Kind::Symlink, "d/up", "..", 0777}}},
      {"a hard link to a link, which then climbs from the folder itself",
       {{Kind::Folder, "a", "", 0755},
        {Kind::Symlink, "a/l", "../sibling", 0777},
        {Kind::Hardlink, "h", "a/l", 0777}}},
      {"a link that does not resolve, judged as if its missing parts were folders",
       {{Kind::Symlink, "l", ".", 0777},
        {Kind::Symlink, "e", "l/l/l/a/../../..", 0777},
        {Kind::File, "a", "a file, not a folder", 0644}}},
      {"a hard link through a link out",
       {{Kind::Symlink, "up", "..", 0777}, {Kind::Hardlink, "h", "up/outside.txt", 0644}}},
      {"hard link out", {{Kind::Hardlink, "h", "../outside.txt", 0644}}},
      {"absolute hard link", {{Kind::Hardlink, "h", m_root / "outside.txt", 0644}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_archive(make_tar_gz(c.entries), install(), SwapMode::Exchange);
    ASSERT_FALSE(installed);
    // Only the start of the refusal is matched, so extra detail such as the entry's name can
    // follow it.
    EXPECT_NE(installed.error().text.find("the update archive holds an entry outside its folder"),
              std::string::npos)
        << installed.error().text;
    EXPECT_EQ(snapshot(m_root.path()), before);
    EXPECT_FALSE(std::filesystem::exists(absolute));
  }
}

TEST_F(InstallFolder, LinksThatStayInsideInstallHoweverTheyGetThere) {
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string link;    // a link the install must hold
    std::string target;  // its text
  };
  // Every case carries the same program entry and passes "velun-app" to install_archive, so only
  // the links differ between cases.
  const TarEntry program{Kind::File, "velun-app", "new", 0755};
  // In the first case lib/cur is ".", so cur/cur stays in lib and .. then reaches the root, where
  // velun-app exists. In the third case, lib/../plugins/missing/../none.so ends at
  // plugins/none.so, which is inside even though nothing is there. The hard link in the last case
  // copies a link whose ../velun-app stays inside from lib.
  const Case cases[] = {
      {"down and up again through a link to its own folder",
       {program,
        {Kind::Folder, "lib", "", 0755},
        {Kind::Symlink, "lib/cur", ".", 0777},
        {Kind::Symlink, "lib/x", "cur/cur/../velun-app", 0777}},
       "lib/x",
       "cur/cur/../velun-app"},
      {"through a link that comes later",
       {program,
        {Kind::Symlink, "x", "d/in/../velun-app", 0777},
        {Kind::Folder, "d/sub", "", 0755},
        {Kind::Symlink, "d/in", "sub", 0777}},
       "x",
       "d/in/../velun-app"},
      {"to something the archive does not hold",
       {program, {Kind::Symlink, "lib/plugin", "../plugins/missing/../none.so", 0777}},
       "lib/plugin",
       "../plugins/missing/../none.so"},
      {"a hard link to a link, in the link's own folder",
       {program,
        {Kind::Symlink, "lib/libnew.so", "../velun-app", 0777},
        {Kind::Hardlink, "lib/alias", "lib/libnew.so", 0777}},
       "lib/alias",
       "../velun-app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed =
        install_archive(make_tar_gz(c.entries), install(), SwapMode::Exchange, "velun-app");
    ASSERT_TRUE(installed) << installed.error().text;
    // The snapshot records a link's own text, so this shows each link is written with the
    // archive's target unchanged.
    EXPECT_EQ(snapshot(install())[c.link], "-> " + c.target);
  }
}

// a points into b and b points into a, so resolving either needs the other without end.
TEST_F(InstallFolder, ALinkThatNeverEndsFailsTheInstall) {
  auto before = snapshot(m_root.path());
  auto installed = install_archive(make_tar_gz({{Kind::File, "velun-app", "new", 0755},
                                                {Kind::Symlink, "a", "b/x", 0777},
                                                {Kind::Symlink, "b", "a/y", 0777}}),
                                   install(), SwapMode::Exchange, "velun-app");
  ASSERT_FALSE(installed);
  // The exact text names b, the entry at which the endless loop is reported.
  EXPECT_EQ(installed.error().text, "the update archive holds a link that never ends: b");
  EXPECT_EQ(snapshot(m_root.path()), before);
}

TEST_F(InstallFolder, EntriesOtherThanFoldersFilesAndLinksFailTheInstall) {
  // Run as root, the writer would make each of these; the check comes before any is written.
  auto before = snapshot(m_root.path());
  // Each kind is placed under lib/, so the refusal text shows the entry's full archive path.
  const std::pair<const char*, Kind> cases[] = {
      {"character device", Kind::CharDevice},
      {"block device", Kind::BlockDevice},
      {"fifo", Kind::Fifo},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    auto archive =
        make_tar_gz({{Kind::File, "velun-app", "new", 0755}, {kind, "lib/node", "", 0666}});
    auto installed = install_archive(archive, install(), SwapMode::Exchange, "velun-app");
    ASSERT_FALSE(installed);
    EXPECT_EQ(
        installed.error().text,
        "the update archive holds an entry that is neither a folder, a file nor a link: lib/node");
    // The snapshot is unchanged even though the valid program entry comes first.
    EXPECT_EQ(snapshot(m_root.path()), before);
  }
}

TEST_F(InstallFolder, AnUnpackThatWouldFillTheDiskStopsFirst) {
  auto before = snapshot(m_root.path());
  struct statvfs disk {};
  ASSERT_EQ(statvfs(m_root.path().c_str(), &disk), 0);
  // f_bavail counts blocks free to an unprivileged user, in units of f_frsize. Doubling this and
  // adding 1 MiB gives a declared size above the free space even when nothing is free.
  const std::uint64_t available = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;

  // An entry announcing twice the free space: refused from its header, before a byte is written.
  auto installed = install_archive(make_tar_gz_declaring("velun-app", 2 * available + (1u << 20)),
                                   install(), SwapMode::Exchange);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().text.starts_with("the unpacked update would take more than the "))
      << installed.error().text;
  EXPECT_EQ(snapshot(m_root.path()), before);

  // Real data past the budget: the zeros compress to a few kilobytes, the unpack stops at the
  // entry that passes it, and many small entries add up like one large one.
  const std::string zeros(4u << 20, '\0');
  std::vector<TarEntry> many;
  // Three hundred empty files: their size comes only from the per-entry block cost.
  for (int i = 0; i < 300; ++i) many.push_back({Kind::File, "f" + std::to_string(i), "", 0644});
  const std::vector<TarEntry> small = {{Kind::File, "velun-app", "new", 0755},
                                       {Kind::File, "small", "x", 0644}};
  const std::vector<TarEntry> big = {{Kind::File, "velun-app", "new", 0755},
                                     {Kind::File, "big", zeros, 0644}};
  // kMiB is 1048576, the number shown in over_a_mebibyte.
  constexpr std::uint64_t kMiB = 1u << 20;
  const std::string over_a_mebibyte =
      "the unpacked update would take more than the 1048576 bytes this disk can spare";
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    // From the texts below, the first budget field is the free space and the second is what stays
    // kept back; the difference is what the unpack may use.
    fw::updater_detail::UnpackBudget budget;
    std::string refusal;   // empty when it fits
    const char* stops_at;  // the entry that passes the budget and is not written
  };
  // {257 MiB, 256 MiB} gives 269484032 free minus 268435456 kept back, leaving the same 1048576
  // bytes as {kMiB, 0}. The "many" case fails at f256 because 256 entries of 4096 bytes fill
  // 1048576 exactly and the next, the 257th with a zero-based name, exceeds it. With 100 MiB free
  // and 256 MiB kept back nothing can be spared, so even the first entry, velun-app, is not
  // written.
  const Case cases[] = {
      {"one large file", big, {kMiB, 0}, over_a_mebibyte, "big"},
      // Each entry costs a 4 KiB block, so the 257th passes the 1 MiB budget.
      {"many empty files", many, {kMiB, 0}, over_a_mebibyte, "f256"},
      {"within the budget", small, {kMiB, 0}, "", ""},
      // The texts of a real disk say what is free and what is kept back.
      {"past what the disk can spare",
       big,
       {257 * kMiB, 256 * kMiB},
       over_a_mebibyte +
           ": 269484032 bytes free, 268435456 bytes kept back for everything else on that disk",
       "big"},
      {"less free than is kept back",
       small,
       {100 * kMiB, 256 * kMiB},
       "no disk space can be spared for the update: 104857600 bytes free, 268435456 bytes kept "
       "back for everything else on that disk",
       "velun-app"},
      {"within what the disk can spare", small, {257 * kMiB, 256 * kMiB}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case unpacks into its own fresh folder, so the stops_at check sees only that case's
    // output.
    TempDir target;
    auto unpacked =
        fw::updater_detail::unpack_archive(make_tar_gz(c.entries), target.path(), c.budget);
    // A refusal is expected exactly when the case names one.
    EXPECT_EQ(bool(unpacked), c.refusal.empty()) << (unpacked ? "" : unpacked.error().text);
    if (!c.refusal.empty()) {
      EXPECT_EQ(unpacked.error().text, c.refusal);
      EXPECT_FALSE(std::filesystem::exists(target / c.stops_at));
    }
  }
}

TEST_F(InstallFolder, AnArchiveThatIsNotAGzipTarLeavesTheInstallAsItWas) {
  auto before = snapshot(m_root.path());
  for (const std::string& archive :
       {std::string("not an archive"), make_tar_gz({}).substr(0, 10)}) {
    auto installed = install_archive(archive, install(), SwapMode::Exchange);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().text.starts_with("the update archive could not be read"))
        << installed.error().text;
    EXPECT_EQ(snapshot(m_root.path()), before);
  }
}

// The install folder passed here does not exist under the temporary root.
TEST_F(InstallFolder, AMissingInstallFolderIsAnError) {
  auto installed = install_archive(make_tar_gz({{Kind::File, "velun-app", "x", 0755}}),
                                   m_root / "missing", SwapMode::Exchange);
  ASSERT_FALSE(installed);
  // The root still holds only its two original entries, so the failed install created no "missing"
  // folder and no staging folder.
  EXPECT_EQ(list_folder(m_root.path()), (std::vector<std::string>{"app", "outside.txt"}));
}

}  // namespace
}  // namespace velun::updater_test
