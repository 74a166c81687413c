// Splitting and full-path resolution of Windows-form paths, on text alone.
#include <gtest/gtest.h>

#include "platform/Paths.h"

namespace {

// In each row the cut falls just after the last backslash, slash or colon. That delimiter stays
// with the folder, so folder plus name gives the input back: "C:b" splits into "C:" and "b".
TEST(PathsTest, SplitsFolderAndName) {
  struct Case {
    const char* Path;
    const char* Folder; // ExtractFilePath
    const char* Name;   // ExtractFileName
  };
  const Case Cases[] = {
      {"C:\\a\\b.txt", "C:\\a\\", "b.txt"},
      {"C:b", "C:", "b"},
      {"b", "", "b"},
      {"", "", ""},
      {"C:\\a\\", "C:\\a\\", ""},
      {"C:\\", "C:\\", ""},
      {"\\\\srv\\share\\f.mp3", "\\\\srv\\share\\", "f.mp3"},
      {"/home/ann/x y.mp3", "/home/ann/", "x y.mp3"},
      {"C:\\a/b\\c.d.e", "C:\\a/b\\", "c.d.e"},
      {"C:\\a\\b/c.mp3", "C:\\a\\b/", "c.mp3"}, // a delimiter after the last backslash
      {"C:\\a\\x:y", "C:\\a\\x:", "y"},
      {"a/b", "a/", "b"},
  };
  for (const Case& C : Cases) {
    // Names the row in a failure message; the checks below are non-fatal, so later rows still run.
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(ExtractFilePath(C.Path), C.Folder);
    EXPECT_EQ(ExtractFileName(C.Path), C.Name);
  }
}

// A separator is added only where none ends the path, and "/" counts as one, so "/tmp/" stays as
// it is. Empty input stays empty rather than becoming a root.
TEST(PathsTest, IncludesTrailingBackslashOnce) {
  const std::pair<const char*, const char*> Cases[] = {
      {"C:\\a", "C:\\a\\"}, {"C:\\a\\", "C:\\a\\"}, {"", ""}, {"C:", "C:\\"}, {"/tmp/", "/tmp/"}};
  for (const auto& [In, Out] : Cases) {
    SCOPED_TRACE(In);
    EXPECT_EQ(IncludeTrailingBackslash(In), Out);
  }
}

// The current folder is passed in as text, so results don't depend on where the test runs. Surplus
// ".." steps stop at the root: "..\..\..\x" against "C:\work" drops "work", stays at "C:\" and
// gives "C:\x". For a share the root is "\\srv\share\".
TEST(PathsTest, ExpandsAgainstCurrentFolder) {
  struct Case {
    const char* Path;
    // Supplies only what the input lacks. "c:a" continues in "C:\work" because drive letters match
    // in either case, while "D:a" names another drive and starts at its root.
    const char* Current;
    // Empty where the input has no full path.
    const char* Expected;
    bool HostForm;
  };
  // Columns: input, current folder, full path, whether the input was a host path.
  const Case Cases[] = {
      {"D:\\a\\..\\b", "C:\\work", "D:\\b", false},
      {"D:a", "C:\\work", "D:\\a", false},
      {"c:a", "C:\\work", "C:\\work\\a", false},
      {"C:", "C:\\work", "C:\\work", false},
      {"C:", "C:\\work\\", "C:\\work", false},
      {"C:", "C:\\", "C:\\", false},
      {"a\\.\\b", "C:\\work", "C:\\work\\a\\b", false},
      {".", "C:\\work", "C:\\work", false},
      {"..", "C:\\work", "C:\\", false},
      {"..\\..\\..\\x", "C:\\work", "C:\\x", false},
      {"a", "C:\\", "C:\\a", false},
      {"\\x", "C:\\work", "C:\\x", false},
      {"\\", "C:\\work", "C:\\", false},
      {"C:\\a\\", "C:\\work", "C:\\a\\", false},
      {"C:\\a\\.", "C:\\work", "C:\\a", false},
      {"C:\\a\\..\\", "C:\\work", "C:\\", false},
      {"C:/a//b/", "C:\\work", "C:\\a\\b\\", false},
      {"a/b\\\\c", "C:\\work", "C:\\work\\a\\b\\c", false},
      {"name with space.mp3", "C:\\work", "C:\\work\\name with space.mp3", false},
      {"\\\\srv\\share\\a\\..\\b", "C:\\work", "\\\\srv\\share\\b", false},
      {"\\\\srv\\share\\..\\..", "C:\\work", "\\\\srv\\share\\", false},
      {"a", "\\\\srv\\share\\dir", "\\\\srv\\share\\dir\\a", false},
      {"\\x", "\\\\srv\\share\\dir", "\\\\srv\\share\\x", false},
      {"/home/ann", "C:\\work", "\\home\\ann", true},
      {"/home/ann/../bob/", "C:\\work", "\\home\\bob\\", true},
      {"//x/./y", "C:\\work", "\\x\\y", true},
      {"/", "C:\\work", "\\", true},
      {"/..", "C:\\work", "\\", true},
      // Without an absolute current folder only absolute inputs have a full path.
      {"D:\\x", "", "D:\\x", false},
      {"a", "", "", false},
      {"\\x", "relative", "", false},
      {"", "C:\\work", "", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Path) + " against " + C.Current);
    // Starts as the opposite of the expected value, so a call that leaves the flag unwritten fails
    // the row, even when the path result is empty.
    bool HostForm = !C.HostForm;
    EXPECT_EQ(ExpandPathAgainst(C.Path, C.Current, &HostForm), C.Expected);
    EXPECT_EQ(HostForm, C.HostForm);
  }
}

} // namespace
