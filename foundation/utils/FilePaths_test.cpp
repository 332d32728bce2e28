/*
 * Table-driven tests for the path-text helpers, called through FileUtils. Each case runs under
 * SCOPED_TRACE so that a failure names its case. Each test checks both the returned flag and the
 * string left in the in-out argument.
 */
#include "foundation/utils/FilePaths.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/utils/FileUtils.h"

namespace {

using KIVOUtils::FileUtils;

// A trailing slash is dropped before the cut, so "/a/b/" gives "/a", and both "/a" and "/" give
// "/".
TEST(FilePaths, GetParentDirectoryIsDirname) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  } cases[] = {
      {"two components", "/a/b", "/a"},
      {"trailing slash", "/a/b/", "/a"},
      {"relative name", "a", "."},
      {"relative path", "a/b", "a"},
      {"slash", "/", "/"},
      {"top folder", "/a", "/"},
      {"doubled slashes", "/a//b", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    EXPECT_TRUE(FileUtils::GetParentDirectory(path));
    EXPECT_EQ(c.expected, path);
  }
  // An empty path is refused and left as it was rather than turned into ".".
  std::string empty;
  EXPECT_FALSE(FileUtils::GetParentDirectory(empty));
  EXPECT_EQ("", empty);
}

// A component made only of slashes still adds the joining slash, so "/a" plus "//" gives "/a/".
// Empty inputs return false and leave base untouched.
TEST(FilePaths, AppendPathJoinsWithOneSlash) {
  struct Case {
    const char* name;
    std::string base;
    std::string component;
    bool ok;
    std::string expected;
  } cases[] = {
      {"plain", "/a", "b", true, "/a/b"},
      {"component's slashes dropped", "/a", "//b", true, "/a/b"},
      {"base ends with slash", "/a/", "b", true, "/a/b"},
      {"both slashes", "/a/", "/b/c", true, "/a/b/c"},
      {"root base", "/", "b", true, "/b"},
      {"component only slashes", "/a", "//", true, "/a/"},
      {"empty component", "/a", "", false, "/a"},
      {"empty base", "", "b", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = c.base;
    EXPECT_EQ(c.ok, FileUtils::AppendPath(base, c.component));
    EXPECT_EQ(c.expected, base);
  }
}

TEST(FilePaths, GetFileNameFromPathTakesTextAfterLastSlash) {
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  } cases[] = {
      {"file", "/a/b.txt", "b.txt"},
      {"trailing slash", "/a/b/", ""},
      {"top level", "/b", "b"},
      {"no slash keeps the output", "name", "before"},
      {"empty keeps the output", "", "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output starts non-empty so the cases can show that a path with no slash, "" included,
    // leaves it unchanged while the call still returns true.
    std::string name = "before";
    EXPECT_TRUE(FileUtils::GetFileNameFromPath(c.path, name));
    EXPECT_EQ(c.expected, name);
  }
}

// No dot is added to the extension, so "xml" gives "a/bxml". A dot in a folder name, as in
// "a.d/b", cuts at the folder.
TEST(FilePaths, RenameExtensionCutsAtTheLastDotOfTheWholeText) {
  struct Case {
    const char* name;
    std::string path;
    std::string extension;
    std::string expected;
  } cases[] = {
      {"with dot", "a/b.txt", ".xml", "a/b.xml"},
      {"without dot", "a/b.txt", "xml", "a/bxml"},
      {"no dot anywhere", "a/b", ".xml", "a/b.xml"},
      {"dot in a folder name", "a.d/b", ".xml", "a.xml"},
      {"last of several", "a/b.tar.gz", ".zip", "a/b.tar.zip"},
      {"empty extension", "a/b.txt", "", "a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, FileUtils::RenameExtension(c.path, c.extension));
  }
}

}  // namespace
