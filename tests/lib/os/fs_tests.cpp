/*
 * Tests for the os file helpers: path joining and parents, same_path's comparison, file writing,
 * reading and removal with their system error texts, symlink following and canonical paths, folder
 * creation, executable paths of this and a child process, and environment reads.
 */
#include "os/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "os/process.hpp"
#include "temp_folder.hpp"

namespace velun::os {
namespace {

using testing::TempFolder;

TEST(Paths, JoinAndParent) {
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  // An empty base leaves the name unchanged, and the root joins without a doubled slash.
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_EQ(join_path("/", "b"), "/b");

  EXPECT_EQ(parent_folder("/a/b"), "/a");
  EXPECT_EQ(parent_folder("/a"), "/");
  EXPECT_EQ(parent_folder("a/b"), "a");
  // A bare name has no parent, which differs from the root's own parent "/".
  EXPECT_EQ(parent_folder("b"), std::nullopt);
}

TEST(Paths, SamePathComparesComponents) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  // Repeated and trailing slashes do not matter, but "." is not collapsed, case counts, relative
  // differs from absolute, and "" differs from "/".
  const Case cases[] = {
      {"/a/b", "/a/b", true},      {"/a/b", "/a/b/", true},  {"/a//b", "/a/b", true},
      {"//a///b//", "/a/b", true}, {"/", "//", true},        {"a/b", "a//b/", true},
      {"/a/b", "a/b", false},      {"/a/b", "/a/bc", false}, {"/a/b", "/a", false},
      {"/a/./b", "/a/b", false},   {"/A", "/a", false},      {"", "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(same_path(c.a, c.b), c.same);
    // Each pair is checked both ways so the comparison is shown to be symmetric.
    EXPECT_EQ(same_path(c.b, c.a), c.same);
  }
}

TEST(Files, WriteReadReplaceRemove) {
  TempFolder folder;
  const std::string file = folder / "f";
  // The length 7 is given so the embedded NUL is kept, showing the file is written and read as raw
  // bytes.
  ASSERT_TRUE(write_file(file, std::string("one\0two", 7)));
  EXPECT_EQ(read_file(file).value(), std::string("one\0two", 7));
  // A second write replaces the content instead of appending to it.
  ASSERT_TRUE(write_file(file, "x"));
  EXPECT_EQ(read_file(file).value(), "x");
  EXPECT_TRUE(is_regular_file(file));
  ASSERT_TRUE(remove_file(file));
  EXPECT_FALSE(exists(file));
}

TEST(Files, ErrorsCarryTheSystemText) {
  TempFolder folder;
  const std::string missing = folder / "missing";
  const std::string enoent = "No such file or directory (os error 2)";
  EXPECT_EQ(read_file(missing).error().text, enoent);
  EXPECT_EQ(remove_file(missing).error().text, enoent);
  EXPECT_EQ(canonical_path(missing).error().text, enoent);
  // Writing under missing folders fails instead of creating them.
  EXPECT_EQ(write_file(folder / "no/such/f", "x").error().text, enoent);
}

TEST(Files, LinksAreFollowed) {
  TempFolder folder;
  const std::string file = folder / "target";
  ASSERT_TRUE(write_file(file, "x"));
  ASSERT_EQ(::symlink(file.c_str(), (folder / "link").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "gone").c_str(), (folder / "dangling").c_str()), 0);

  EXPECT_TRUE(exists(folder / "link"));
  EXPECT_TRUE(is_regular_file(folder / "link"));
  // A dangling link counts as missing, because exists follows links.
  EXPECT_FALSE(exists(folder / "dangling"));
  EXPECT_FALSE(is_regular_file(folder.path()));

  // Expected paths start from the resolved folder, since the temporary folder may lie under a
  // symlink.
  const std::string real = canonical_path(folder.path()).value();
  EXPECT_EQ(canonical_path(folder.path() + "//./link").value(), real + "/target");
  ASSERT_TRUE(create_folders(folder / "sub"));
  // canonical_path resolves "//.", ".." and the link itself to the target file.
  EXPECT_EQ(canonical_path(folder / "sub/../link").value(), real + "/target");
}

TEST(Folders, CreatesEveryMissingLevelWithTheMode) {
  TempFolder folder;
  // Doubled and trailing slashes in the request must still create a/b/c.
  const std::string deep = folder / "a/b//c/";
  ASSERT_TRUE(create_folders(deep, 0700));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "a/b/c").c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Existing folders are fine.
  EXPECT_TRUE(create_folders(deep));
}

TEST(Folders, AFileInTheWayFails) {
  TempFolder folder;
  ASSERT_TRUE(write_file(folder / "file", ""));
  EXPECT_EQ(create_folders(folder / "file").error().text, "Not a directory (os error 20)");
  // A file where a folder is wanted gives ENOTDIR, both for the file itself and for a path beneath
  // it.
  EXPECT_EQ(create_folders(folder / "file/sub").error().text, "Not a directory (os error 20)");
}

TEST(Executables, OwnAndChildPaths) {
  const auto own = executable_path();
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->ends_with("/os_tests")) << *own;
  EXPECT_EQ(process_executable(::getpid()).value(), *own);

  SpawnOptions options;
  options.argv = {"/bin/sleep", "100"};
  auto child = spawn(options);
  ASSERT_TRUE(child) << child.error().text;
  // /bin/sleep is compared after resolving, since /bin may be a link; the child is killed and
  // reaped so it does not linger.
  EXPECT_EQ(process_executable(child->pid()).value(), canonical_path("/bin/sleep").value());
  ASSERT_TRUE(child->kill());
  ASSERT_TRUE(child->wait());
}

TEST(Environment, RawBytesAndAbsence) {
  ::unsetenv("VELUN_OS_TEST_VALUE");
  EXPECT_EQ(env("VELUN_OS_TEST_VALUE"), std::nullopt);
  ::setenv("VELUN_OS_TEST_VALUE", "", 1);
  // An empty value is distinct from an absent variable.
  EXPECT_EQ(env("VELUN_OS_TEST_VALUE"), "");
  ::setenv("VELUN_OS_TEST_VALUE",
           "a\xff"
           "b",
           1);
  // The literal is split so "\xff" ends its hex escape before the b; the byte comes back
  // unchanged, not checked as text.
  EXPECT_EQ(env("VELUN_OS_TEST_VALUE"),
            "a\xff"
            "b");
  ::unsetenv("VELUN_OS_TEST_VALUE");
}

}  // namespace
}  // namespace velun::os
