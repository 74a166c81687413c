// Tests of the program launcher: the argument vectors it builds, the create question, real starts.
#include "platform/Launcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "tests/platform/TestSupport.h"

namespace {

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
  void TearDown() override {
    SetLauncher(nullptr);
    SetDialogHandler(nullptr);
  }

  TTempDir Dir;
  std::vector<std::vector<std::string>> Started;
  std::vector<TDialogRequest> Questions;
  int Answer = IDNO;
};

} // namespace

TEST_F(LauncherTest, NotepadTakesTheRestAsOnePath) {
  ASSERT_EQ(mkdir((Dir / "my  settings").c_str(), 0755), 0);
  const std::string Host = Dir / "my  settings/trovamel copy.ini";
  WriteFileBytes(Host, "[Default]\n");

  EXPECT_GT(WinExec("notepad " + ToWindowsPath(Host), SW_SHOW), 31u);
  const std::vector<std::vector<std::string>> Expected{{"xdg-open", Host}};
  EXPECT_EQ(Started, Expected);
  EXPECT_TRUE(Questions.empty());
}

TEST_F(LauncherTest, MissingFileIsOfferedForCreation) {
  struct Case {
    int Answer;
    bool Created;
  };
  for (const Case C : {Case{IDYES, true}, Case{IDNO, false}}) {
    SCOPED_TRACE(C.Answer == IDYES ? "Yes" : "No");
    const std::string Host = Dir / (C.Created ? "yes.ini" : "no.ini");
    Answer = C.Answer;
    Started.clear();
    Questions.clear();

    const unsigned Result = WinExec("notepad " + ToWindowsPath(Host), SW_SHOW);
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_NE(Questions[0].Text.find(Host), std::string::npos) << Questions[0].Text;
    EXPECT_EQ(Questions[0].Caption, "Trovamel");
    EXPECT_EQ(Questions[0].Flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(Exists(Host), C.Created);
    if (C.Created) {
      EXPECT_GT(Result, 31u);
      EXPECT_EQ(ReadFileBytes(Host), "");
      EXPECT_EQ(Started, (std::vector<std::vector<std::string>>{{"xdg-open", Host}}));
    } else {
      EXPECT_LE(Result, 31u);
      EXPECT_TRUE(Started.empty());
    }
  }
}

TEST_F(LauncherTest, AFileThatCannotBeCreatedIsToldWithTheReason) {
  // Its folder does not exist: a Yes must not end in silence.
  const std::string Host = Dir / "no folder/trovamel.ini";
  Answer = IDYES;
  EXPECT_LE(WinExec("notepad " + ToWindowsPath(Host), SW_SHOW), 31u);
  ASSERT_EQ(Questions.size(), 2u);
  EXPECT_EQ(Questions[1].Caption, "Trovamel");
  EXPECT_EQ(Questions[1].Text, "Cannot create " + Host + ": " + SysErrorMessage(WinError::PathNotFound));
  EXPECT_TRUE(Started.empty());
}

TEST_F(LauncherTest, OtherCommandLinesSplitAtBlanks) {
  EXPECT_GT(WinExec("  prog  one\ttwo ", SW_SHOW), 31u);
  EXPECT_LE(WinExec(" \t ", SW_SHOW), 31u);
  const std::vector<std::vector<std::string>> Expected{{"prog", "one", "two"}};
  EXPECT_EQ(Started, Expected);
}

TEST_F(LauncherTest, DefaultLauncherStartsWithoutWaiting) {
  SetLauncher(nullptr);
  const std::string Made = Dir / "made";
  ASSERT_GT(WinExec("touch " + Made, SW_SHOW), 31u);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Exists(Made) && std::chrono::steady_clock::now() < Deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(Exists(Made));

  EXPECT_LE(WinExec("trovamel-test-no-such-program " + Made, SW_SHOW), 31u);
}
