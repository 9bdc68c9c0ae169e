/*
 * Checks the path helpers under two styles: psDevice, where '\' and a drive's ':' divide the
 * parts, and psUrl, where '/' does and a scheme and host may come first. AppPath is tested against
 * the process-wide ProgramFileName, which the test sets and then puts back.
 */
#include "routines/PathRoutines.h"

#include <gtest/gtest.h>

using namespace tonaria;

namespace {

struct PathCase {
  const char* Path;
  const char* Result;
};

} // namespace

// A trailing '\' is dropped before the last part goes. Roots keep their own separator, and a bare
// name gives an empty folder.
TEST(PathRoutines, PathDir) {
  const PathCase Cases[] = {
      {R"(\Windows\file.txt)", R"(\Windows)"},
      {R"(\Windows\)", R"(\Windows)"},
      {R"(\Windows)", R"(\)"},
      {R"(\)", R"(\)"},
      {R"(C:\file)", R"(C:\)"},
      {R"(C:\)", R"(C:\)"},
      {"C:file", "C:"},
      {"C:", "C:"},
      {"file", ""},
      {"", ""},
      {R"(\\server\share)", R"(\\server)"},
      {R"(\\server)", R"(\\)"},
      {R"(a\\b)", R"(a\\)"},
      {"a/b", ""}, // '/' is an ordinary character in device paths
  };
  for (const auto& C : Cases)
    EXPECT_EQ(PathDir(C.Path, psDevice), C.Result) << C.Path;
  // Going up stops where the folder comes back unchanged.
  for (const char* Root : {R"(\)", R"(C:\)", "C:", R"(\\)"})
    EXPECT_EQ(PathDir(Root, psDevice), Root);
}

// With psUrl the scheme and host are dropped along with the last part, and so is the leading '/':
// "/a/b" gives "a".
TEST(PathRoutines, PathDirUrlStyle) {
  EXPECT_EQ(PathDir("abc://server/dir/file", psUrl), "dir");
  EXPECT_EQ(PathDir("ABC://Server/dir/sub/file", psUrl), "dir/sub");
  EXPECT_EQ(PathDir("/a/b", psUrl), "a");
  // Without a scheme a doubled '/' inside the path is left alone.
  EXPECT_EQ(PathDir("/a//b/c", psUrl), "a//b");
}

TEST(PathRoutines, PathNameAndExt) {
  const PathCase Names[] = {{R"(\Windows\file.txt)", "file.txt"},
                            {R"(\Windows\)", ""},
                            {"C:file", "file"},
                            {"file", "file"}};
  for (const auto& C : Names)
    EXPECT_EQ(PathName(C.Path, psDevice), C.Result) << C.Path;
  // The extension starts at the last dot of the last part and keeps that dot. A name that begins
  // with its only dot is all extension, and a ':' after the dot leaves no extension.
  const PathCase Exts[] = {{"file.txt", ".txt"},  {"a.b.c", ".c"}, {"file", ""},
                           {R"(dir.d\file)", ""}, {"file.", "."},  {".profile", ".profile"},
                           {"C:.x", ".x"},        {"a.b:c", ""}};
  for (const auto& C : Exts)
    EXPECT_EQ(PathExt(C.Path, psDevice), C.Result) << C.Path;
  // Every occurrence of the extension is removed, ignoring case. In "a.cb.c" the extension ".c"
  // goes twice, leaving "ab", and "x.mid.MID" loses both ".mid" and ".MID".
  const PathCase Bare[] = {{R"(\dir\song.mid)", "song"},
                           {"a.b.mid", "a.b"},
                           {"x.mid.MID", "x"},
                           {"a.cb.c", "ab"},
                           {".mid", ""},
                           {"file", "file"}};
  for (const auto& C : Bare)
    EXPECT_EQ(PathNameOnly(C.Path, psDevice), C.Result) << C.Path;
}

// Ext may come with or without its dot. An empty Ext leaves the bare dot, and an empty path takes
// Ext with no dot before it.
TEST(PathRoutines, PathChangeExt) {
  struct Case {
    const char* Path;
    const char* Ext;
    const char* Result;
  } Cases[] = {
      {R"(\dir\file.txt)", "ini", R"(\dir\file.ini)"},
      {R"(\dir\file.txt)", ".ini", R"(\dir\file.ini)"},
      {R"(\dir\file)", "ini", R"(\dir\file.ini)"},
      {R"(\dir.d\file)", "ini", R"(\dir.d\file.ini)"},
      {R"(\dir\file.)", "ini", R"(\dir\file.ini)"},
      {R"(\dir\.hidden)", "ini", R"(\dir\.ini)"},
      {"file.txt", "", "file."},
      {"", "ini", "ini"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(PathChangeExt(C.Path, C.Ext, psDevice), C.Result) << C.Path << " + " << C.Ext;
}

// One separator goes between the parts, but when both ends already carry one, both stay. An empty
// A yields B as it is, while an empty B still gains the separator. PathJoin gives the same as
// JoinWith with '\' for psDevice and uses '/' for psUrl.
TEST(PathRoutines, JoinWith) {
  struct Case {
    const char *A, *B, *Result;
  } Cases[] = {{"a", "b", R"(a\b)"},
               {R"(a\)", "b", R"(a\b)"},
               {"a", R"(\b)", R"(a\b)"},
               {R"(a\)", R"(\b)", R"(a\\b)"},
               {"", "b", "b"},
               {"a", "", R"(a\)"},
               {"", "", ""}};
  for (const auto& C : Cases) {
    EXPECT_EQ(JoinWith(C.A, C.B, '\\'), C.Result) << C.A << " + " << C.B;
    EXPECT_EQ(PathJoin(C.A, C.B, psDevice), C.Result);
  }
  EXPECT_EQ(PathJoin("a", "b", psUrl), "a/b");
}

// The result is the folder of ProgramFileName with a trailing '\', followed by the argument.
TEST(PathRoutines, AppPath) {
  const std::string Saved = ProgramFileName;
  ProgramFileName = R"(\Program Files\App\app.exe)";
  EXPECT_EQ(AppPath(""), R"(\Program Files\App\)");
  EXPECT_EQ(AppPath("Default.Template"), R"(\Program Files\App\Default.Template)");
  ProgramFileName = R"(\app.exe)";
  EXPECT_EQ(AppPath("x"), R"(\x)");
  EXPECT_EQ(AppPath(""), R"(\)");
  ProgramFileName = Saved;
}

TEST(PathRoutines, UrlSchemeAndHost) {
  EXPECT_EQ(UrlScheme("abc://server/x"), "abc:");
  EXPECT_EQ(UrlScheme(R"(c:\x)"), "");
  EXPECT_EQ(UrlHost("abc://server/x"), "server");
  EXPECT_EQ(UrlHost("abc://server"), "server");
  EXPECT_EQ(UrlHost("abc:////server/x"), "server");
  EXPECT_EQ(UrlHost("FILE:///x"), "");
  EXPECT_EQ(UrlHost("server/x"), "");
}

// Unlike PathDir, which keeps a root, ExcludeTrailingBackslash turns "\" into empty text.
TEST(PathRoutines, TrailingBackslash) {
  EXPECT_EQ(IncludeTrailingBackslash(R"(\a)"), R"(\a\)");
  EXPECT_EQ(IncludeTrailingBackslash(R"(\a\)"), R"(\a\)");
  EXPECT_EQ(IncludeTrailingBackslash(""), R"(\)");
  EXPECT_EQ(ExcludeTrailingBackslash(R"(\a\)"), R"(\a)");
  EXPECT_EQ(ExcludeTrailingBackslash(R"(\)"), "");
  EXPECT_EQ(ExcludeTrailingBackslash(R"(\a)"), R"(\a)");
}
