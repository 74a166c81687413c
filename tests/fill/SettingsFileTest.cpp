// Where the settings live: beside the program when a file is there, else in the user's config folder.
#include "fill/SettingsFile.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace {

// Checks the choice of the settings path in two layers. A table first gives SettingsFileFor
// invented places, so its results do not depend on the machine. Then DefaultSettingsFile is run
// against the real environment and user database, while guard objects change XDG_CONFIG_HOME and
// HOME and restore them at the end of the test.
TEST(SettingsFileTest, TheFileBesideTheProgramElseTheConfigFolder) {
  const std::string Bin = "Z:\\opt\\trovamel\\bin\\";
  const std::string Beside = Bin + "trovamel.ini";
  struct Row {
    const char* Name;
    bool BesideExists;
    const char* XdgConfigHome;
    const char* Home;
    const char* DatabaseHome;
    std::string Expected;
  };
  // The rows go down the order of precedence, with "" standing for an unset variable. A relative
  // path is passed over like an unset one: HOME "ann" gives way to /home/db. A HOME that holds a
  // backslash is different, as it falls back to the program's folder without trying the database.
  const Row Rows[] = {
      {"beside wins over everything", true, "/x/cfg", "/home/ann", "/home/db", Beside},
      {"XDG_CONFIG_HOME", false, "/x/cfg", "/home/ann", "/home/db", "Z:\\x\\cfg\\trovamel\\trovamel.ini"},
      {"XDG_CONFIG_HOME with a trailing slash", false, "/x/cfg/", "/home/ann", "",
       "Z:\\x\\cfg\\trovamel\\trovamel.ini"},
      {"relative XDG_CONFIG_HOME is ignored", false, "cfg", "/home/ann", "/home/db",
       "Z:\\home\\ann\\.config\\trovamel\\trovamel.ini"},
      {"XDG_CONFIG_HOME unset", false, "", "/home/ann", "/home/db",
       "Z:\\home\\ann\\.config\\trovamel\\trovamel.ini"},
      {"HOME is /", false, "", "/", "/home/db", "Z:\\.config\\trovamel\\trovamel.ini"},
      {"HOME unset: the user database", false, "", "", "/home/db",
       "Z:\\home\\db\\.config\\trovamel\\trovamel.ini"},
      {"relative HOME: the user database", false, "", "ann", "/home/db",
       "Z:\\home\\db\\.config\\trovamel\\trovamel.ini"},
      {"no home at all: beside", false, "", "", "", Beside},
      {"a home with no Windows form: beside", false, "", "/home/a\\b", "/home/db", Beside},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const TSettingsPlace Place{Bin, R.BesideExists, R.XdgConfigHome, R.Home, R.DatabaseHome};
    EXPECT_EQ(SettingsFileFor(Place), R.Expected);
  }
}

// Sets or unsets a variable for the scope of a test, and puts the old value back.
class TEnvironmentVariable {
public:
  explicit TEnvironmentVariable(const char* Name) : FName(Name) {
    // The value is copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned. An empty FOld means the variable was unset, which differs from set to "".
    if (const char* Old = std::getenv(Name)) FOld = Old;
  }
  ~TEnvironmentVariable() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }
  // A copy would restore the old value a second time, at the end of its own scope.
  TEnvironmentVariable(const TEnvironmentVariable&) = delete;
  TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;
  void Set(const char* Value) { ::setenv(FName, Value, 1); }
  void Unset() { ::unsetenv(FName); }

private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* FName;
  std::optional<std::string> FOld;
};

TEST(SettingsFileTest, DefaultSettingsFileReadsThisProcessesEnvironmentAndUser) {
  if (FileExists(ExtractFilePath(ExecutablePath()) + "trovamel.ini"))
    GTEST_SKIP() << "a trovamel.ini lies beside the test program and wins";
  TEnvironmentVariable Xdg("XDG_CONFIG_HOME");
  TEnvironmentVariable Home("HOME");

  Xdg.Set("/srv/cfg");
  Home.Set("/home/ann");
  EXPECT_EQ(DefaultSettingsFile(), "Z:\\srv\\cfg\\trovamel\\trovamel.ini");

  // With XDG_CONFIG_HOME gone HOME decides, and once that is unset too the user database does.
  Xdg.Unset();
  EXPECT_EQ(DefaultSettingsFile(), "Z:\\home\\ann\\.config\\trovamel\\trovamel.ini");

  Home.Unset();
  const passwd* User = ::getpwuid(::getuid());
  if (User == nullptr || User->pw_dir == nullptr || User->pw_dir[0] != '/')
    GTEST_SKIP() << "this user has no home folder in the user database";
  EXPECT_EQ(DefaultSettingsFile(),
            ToWindowsPath(std::string(User->pw_dir) + "/.config/trovamel/trovamel.ini"));
}

} // namespace
