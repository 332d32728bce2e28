// Root writes below the shared temporary folder (sticky, open to all). A link
// there is taken only when it is root's own, which nobody else may remove or
// replace: the console user's look-alike link to a root-only folder gets
// nothing written through it, and the user cannot take root's own link away.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utils/FileUtils.h"
#include "foundation/utils/XMLParser.h"
#include "testing/TestFiles.h"
#include "tests/hostile/Attack.h"
#include "tests/hostile/TreeSnapshot.h"

namespace hostile {
namespace {

namespace fs = std::filesystem;
using testing_support::RunAs;

// Root's two writers of a file at `path`: the XML writer and the plain one,
// each with and without its link check. How many wrote.
int RootWrites(const std::string& path) {
  KIVOUtils::XMLParser parser;
  if (!parser.initWithXMLString("<written/>")) return -1;
  int wrote = 0;
  for (const bool skipLinkCheck : {false, true}) {
    wrote += parser.writeXMLToFilePathInUTF8(path + ".xml", skipLinkCheck) ? 1 : 0;
    wrote += KIVOUtils::FileUtils::CreateFileWithContentAtPath(path + ".txt", "written", nullptr,
                                                               skipLinkCheck)
                 ? 1
                 : 0;
  }
  return wrote;
}

}  // namespace

void PlayStickyFolderLinks(HostileRoot& root) {
  const LocalUser& user = root.user();
  root.MakeFolder("private", 0, 0, 0700);
  root.MakeFolder("roots-place", 0, 0, 0755);
  const std::string privateFolder = root.Under("private");
  const TreeSnapshot privateBefore = Snapshot(privateFolder);

  // The user's look-alike, where root would write.
  const std::string planted = root.Under("tmp/work");
  ASSERT_EQ(RunAs(user, [&] { return symlink(privateFolder.c_str(), planted.c_str()); }), 0);
  EXPECT_EQ(RootWrites(planted + "/file"), 0);
  EXPECT_EQ(Changes(privateBefore, Snapshot(privateFolder)), std::vector<std::string>{})
      << "written through the user's link";

  // Root's own link: the user can neither remove, rename nor replace it, so
  // root's writes land where it leads.
  const std::string own = root.Under("tmp/roots-work");
  fs::create_directory_symlink(root.Under("roots-place"), own);
  EXPECT_NE(RunAs(user, [&] { return unlink(own.c_str()); }), 0);
  EXPECT_NE(RunAs(user, [&] { return rename(own.c_str(), (own + "-moved").c_str()); }), 0);
  EXPECT_NE(RunAs(user, [&] { return symlink(privateFolder.c_str(), own.c_str()); }), 0);
  EXPECT_EQ(fs::read_symlink(own), fs::path(root.Under("roots-place")));
  EXPECT_EQ(RootWrites(own + "/file"), 4);
  EXPECT_TRUE(fs::is_regular_file(root.Under("roots-place/file.xml")));
  EXPECT_TRUE(fs::is_regular_file(root.Under("roots-place/file.txt")));
  EXPECT_EQ(Changes(privateBefore, Snapshot(privateFolder)), std::vector<std::string>{});
}

}  // namespace hostile
