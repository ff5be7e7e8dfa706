/*
 * Checks DOS-style name matching and path folding by comparing results with literal expectations;
 * only the relative-path cases depend on the platform, through its current directory.
 */
#include "common/path.h"

#include <gtest/gtest.h>

#include "common/platform.h"

namespace korvane {
namespace {

TEST(DosWildcard, MatchesAsEightThreeScans) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"NODELIST.123", "NODELIST.???", true},
      {"nodelist.123", "NODELIST.???", true},  // case ignored
      {"NODELIST.12", "NODELIST.???", true},   // "?" matches nothing at the end
      {"NODELIST.1234", "NODELIST.???", false},
      {"NODELIST", "NODELIST.???", true},
      {"NODELIS.123", "NODELIST.???", false},
      {"tqwnet.z05", "TQWNET.Z??", true},
      {"NODELIST.ZIP", "NODELIST.*", true},
      {"NODELIST", "NODELIST.*", true},
      {"SORT0001.$$$", "SORT????.$$$", true},
      {"SORT01.$$$", "SORT????.$$$", true},
      {"X.TXT", "*", true},
      {"NODEDIFF.123", "NODELIST.???", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchesDosWildcard(c.name, c.pattern), c.match) << c.name << " vs " << c.pattern;
  }
}

TEST(FullPath, FoldsDotsAndSeparators) {
  EXPECT_EQ(fullPath("/a/b/../c/./d"), "/a/c/d");
  EXPECT_EQ(fullPath("\\nodes\\NODELIST.???"), "/nodes/NODELIST.???");
  // The trailing slash survives folding, so a directory path stays recognisable as one.
  EXPECT_EQ(fullPath("/a/b/"), "/a/b/");
  // At the root, ".." has no component to remove.
  EXPECT_EQ(fullPath("/.."), "/");
  std::string cwd = platform().currentDirectory();
  // A root current directory already ends in "/", so adding another would expect "//x.cfg".
  EXPECT_EQ(fullPath("x.cfg"), cwd + (cwd == "/" ? "" : "/") + "x.cfg");
  EXPECT_EQ(fullPath("C:\\NODES"), cwd + (cwd == "/" ? "" : "/") + "C:/NODES");  // no drive letters
  EXPECT_EQ(directoryPart("/a/b/c.txt"), "/a/b/");
  // Without a separator the directory part is empty, not "." or "/".
  EXPECT_EQ(directoryPart("c.txt"), "");
  EXPECT_EQ(fileNamePart("/a/b/c.txt"), "c.txt");
}

}  // namespace
}  // namespace korvane
