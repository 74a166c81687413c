// Tests of the program launcher: the argument vectors it builds, the create question, real starts.
#include "platform/Launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

// Drives WinExec and watches its two outward effects, the program started and the dialog shown.
// The fixture replaces both with hooks that record what they are given, and the dialog hook also
// returns a preset answer. A "notepad" command becomes xdg-open on the host path, after a question
// if the file is missing; other command lines are split into arguments. Results above 31 mean a
// start, the rest a failure. Two tests remove the launcher hook to try real starts.
bool Exists(const std::string& HostPath) {
  struct stat Info;
  return stat(HostPath.c_str(), &Info) == 0;
}

class LauncherTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    SetLauncher([this](const std::vector<std::string>& Argv) { Started.push_back(Argv); });
    SetDialogHandler([this](const TDialogRequest& Request) {
      Questions.push_back(Request);
      return Answer;
    });
  }
  // Both hooks hold a pointer to this fixture and would write into a destroyed object if they
  // stayed installed.
  void TearDown() override {
    SetLauncher(nullptr);
    SetDialogHandler(nullptr);
  }

  TTempDir Dir;
  std::vector<std::vector<std::string>> Started;
  std::vector<TDialogRequest> Questions;
  // Read when a dialog comes up, so a test may set it at any time before WinExec. The default of
  // No means that an unforeseen question creates nothing.
  int Answer = IDNO;
};

} // namespace

TEST_F(LauncherTest, NotepadTakesTheRestAsOnePath) {
  // Two blanks in a row here and one in the file name: splitting the command line, or squeezing
  // its blanks, would give another path.
  ASSERT_EQ(mkdir((Dir / "my  settings").c_str(), 0755), 0);
  const std::string Host = Dir / "my  settings/trovamel copy.ini";
  WriteFile(Host, "[Default]\n");

  EXPECT_GT(WinExec("notepad " + ToWindowsPath(Host), SW_SHOW), 31u);
  const std::vector<std::vector<std::string>> Expected{{"xdg-open", Host}};
  EXPECT_EQ(Started, Expected);
  EXPECT_TRUE(Questions.empty());
}

TEST_F(LauncherTest, MissingFileIsOfferedForCreation) {
  struct Case {
    const char* Name;
    int Answer;
    std::string Folder; // the file's folder, made only on Yes
    bool Created;
  };
  // The settings' place in a home folder with no configuration folder yet.
  const Case Cases[] = {
      {"Yes, folder present", IDYES, Dir.Path(), true},
      {"No, folder present", IDNO, Dir.Path(), false},
      {"Yes, folders missing", IDYES, Dir / "home/.config/trovamel", true},
      {"No, folders missing", IDNO, Dir / "declined/.config/trovamel", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The first two rows share a folder. With one file name for both, the file made by the first
    // would exist in the second and no question would come.
    const std::string Host = C.Folder + "/" + (C.Created ? "yes.ini" : "no.ini");
    const bool FolderWasThere = Exists(C.Folder);
    Answer = C.Answer;
    Started.clear();
    Questions.clear();
    // Starts as the opposite of the expected value, so the check below holds only if the handler
    // ran and looked.
    bool FolderAtQuestion = !FolderWasThere;
    // Takes the place of the fixture's handler to look at the disk while the question is still
    // open. It refers to this turn's locals, so it must not be called once the turn is over; the
    // next turn installs its own.
    SetDialogHandler([&](const TDialogRequest& Request) {
      Questions.push_back(Request);
      FolderAtQuestion = Exists(C.Folder);
      return Answer;
    });

    const unsigned Result = WinExec("notepad " + ToWindowsPath(Host), SW_SHOW);
    // Fatal, because the lines below index the first question.
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0].Text, Host + " does not exist. Do you want to create it?");
    EXPECT_EQ(Questions[0].Caption, "Trovamel");
    EXPECT_EQ(Questions[0].Flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(FolderAtQuestion, FolderWasThere) << "nothing is made before the answer";
    EXPECT_EQ(Exists(Host), C.Created);
    if (C.Created) {
      EXPECT_GT(Result, 31u);
      EXPECT_EQ(ReadFile(Host), "");
      EXPECT_EQ(Started, (std::vector<std::vector<std::string>>{{"xdg-open", Host}}));
    } else {
      EXPECT_LE(Result, 31u);
      // After a No, the folders that were missing must still be missing.
      EXPECT_EQ(Exists(C.Folder), FolderWasThere);
      EXPECT_TRUE(Started.empty());
    }
  }
}

TEST_F(LauncherTest, FoldersMadeForTheFileAreTheUsersOwn) {
  const std::string Host = Dir / "home/.config/trovamel/trovamel.ini";
  Answer = IDYES;
  ASSERT_GT(WinExec("notepad " + ToWindowsPath(Host), SW_SHOW), 31u);
  // Every level that had to be made is checked, not just the innermost.
  for (const std::string& Folder : {Dir / "home", Dir / "home/.config", Dir / "home/.config/trovamel"}) {
    SCOPED_TRACE(Folder);
    struct stat Info;
    ASSERT_EQ(stat(Folder.c_str(), &Info), 0);
    EXPECT_TRUE(S_ISDIR(Info.st_mode));
    // The mask strips the file type and leaves the permissions. A folder made with 0777 under the
    // usual umask of 022 would show 0755 here and be readable by others.
    EXPECT_EQ(Info.st_mode & 0777, 0700u);
  }
}

TEST_F(LauncherTest, AFileThatCannotBeCreatedIsToldWithTheReason) {
  // A file stands where a folder on the way must go: a Yes must not end in silence.
  WriteFile(Dir / "plain", "");
  struct Case {
    const char* Name;
    std::string Host;
  };
  const Case Cases[] = {
      {"a file as the folder", Dir / "plain/trovamel.ini"},
      {"a file above the folders to make", Dir / "plain/.config/trovamel/trovamel.ini"},
  };
  Answer = IDYES;
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    Questions.clear();
    EXPECT_LE(WinExec("notepad " + ToWindowsPath(C.Host), SW_SHOW), 31u);
    // The first dialog is the question, the second the message about the failure. Both reach the
    // same handler, which answers Yes to each.
    ASSERT_EQ(Questions.size(), 2u);
    EXPECT_EQ(Questions[1].Caption, "Trovamel");
    // A file in the place of a folder is reported as a path not found, and the text names the host
    // path rather than the Windows one.
    EXPECT_EQ(Questions[1].Text, "Cannot create " + C.Host + ": " + SysErrorMessage(WinError::PathNotFound));
    EXPECT_TRUE(Started.empty());
  }
}

TEST_F(LauncherTest, OtherCommandLinesSplitAtBlanks) {
  EXPECT_GT(WinExec("  prog  one\ttwo ", SW_SHOW), 31u);
  // Blanks alone name no program, so the call fails and adds nothing to the list checked below.
  EXPECT_LE(WinExec(" \t ", SW_SHOW), 31u);
  const std::vector<std::vector<std::string>> Expected{{"prog", "one", "two"}};
  EXPECT_EQ(Started, Expected);
}

TEST_F(LauncherTest, DefaultLauncherStartsWithoutWaiting) {
  // Without a hook, WinExec starts real programs.
  SetLauncher(nullptr);
  const std::string Made = Dir / "made";
  ASSERT_GT(WinExec("touch " + Made, SW_SHOW), 31u);
  // WinExec returns without waiting for touch to finish, so the file may appear later; it is
  // looked for every 10 ms for at most 30 seconds.
  EXPECT_TRUE(
      WaitUntil([&] { return Exists(Made); }, std::chrono::seconds(30), std::chrono::milliseconds(10)));

  // A program that cannot be found is reported by the call itself, although a started one is not
  // waited for.
  EXPECT_LE(WinExec("trovamel-test-no-such-program " + Made, SW_SHOW), 31u);
}

TEST_F(LauncherTest, ANewFileHoldsTheGivenTextAndOneMadeMeanwhileIsKept) {
  const std::string Host = Dir / "new.ini";
  Answer = IDYES;
  // The third argument is the text for a newly made file; without it the new file is empty.
  EXPECT_EQ(WinExec("notepad " + ToWindowsPath(Host), SW_SHOW, "; commented\n"), WinExecStarted);
  EXPECT_EQ(ReadFile(Host), "; commented\n");

  // The user's own file, written while the question was up, is opened as it is.
  const std::string Raced = Dir / "raced.ini";
  // Writes the file after it was found missing and before the Yes is acted on. The creation must
  // then give way to the file now there, or the template would wipe out "Size=5".
  SetDialogHandler([&](const TDialogRequest&) {
    WriteFile(Raced, "[Default]\nSize=5\n");
    return IDYES;
  });
  EXPECT_EQ(WinExec("notepad " + ToWindowsPath(Raced), SW_SHOW, "; template\n"), WinExecStarted);
  EXPECT_EQ(ReadFile(Raced), "[Default]\nSize=5\n");
  EXPECT_EQ(Started.back(), (std::vector<std::string>{"xdg-open", Raced}));
}

TEST_F(LauncherTest, NoEditorToStartIsToldApartFromADeclinedFile) {
  const std::string Host = Dir / "settings.ini";
  // Declined: nothing to open, and not the editor's fault.
  Answer = IDNO;
  EXPECT_EQ(WinExec("notepad " + ToWindowsPath(Host), SW_SHOW), WinExecNotOpened);
  // The real start, with no xdg-open to find.
  SetLauncher(nullptr);
  WriteFile(Host, "[Default]\n");
  // The text is copied at once, because the setenv below may invalidate the pointer.
  const char* Was = std::getenv("PATH");
  const std::string OldPath = Was != nullptr ? Was : "";
  ::setenv("PATH", Dir.Path().c_str(), 1);
  // PATH now names only the temporary folder, which holds no xdg-open. The file exists, so no
  // question is asked, and the missing program is the one thing left to fail.
  const unsigned Result = WinExec("notepad " + ToWindowsPath(Host), SW_SHOW);
  ::setenv("PATH", OldPath.c_str(), 1);
  EXPECT_EQ(Result, WinExecNoProgram);
}
