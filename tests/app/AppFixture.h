// Shared fixture for the window tests: a temporary world with settings, sources and a target drive,
// the real main window on Qt's offscreen platform, and recorded message boxes.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Unit1.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace apptest {

namespace fs = std::filesystem;

inline TApplication& App() {
  static int Argc = 1;
  static char Name[] = "trovamel_app_tests";
  static char* Argv[] = {Name, nullptr};
  static TApplication& Instance = TApplication::Initialize(Argc, Argv);
  return Instance;
}

// Every regular file below Root, as paths relative to it, sorted.
inline std::vector<std::string> FilesBelow(const fs::path& Root) {
  std::vector<std::string> Names;
  for (const auto& E : fs::recursive_directory_iterator(Root))
    if (E.is_regular_file()) Names.push_back(fs::relative(E.path(), Root).string());
  std::sort(Names.begin(), Names.end());
  return Names;
}

// Every file below Root with its content, by path relative to Root.
inline std::map<std::string, std::string> ContentsBelow(const fs::path& Root) {
  std::map<std::string, std::string> Files;
  for (const std::string& Name : FilesBelow(Root))
    Files[Name] = ReadFile(Root / Name);
  return Files;
}

struct RecordedBox {
  std::string Text;
  std::string Caption;
  unsigned Flags;
  std::string Detail;
};

class AppTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    Temp = std::make_unique<TTempDir>("trovamel-app");
    Root = Temp->Path();
    Settings = Root / "settings";
    Source = Root / "source";
    Target = Root / "stick";
    fs::create_directories(Settings);
    fs::create_directories(Source);
    fs::create_directories(Target);
    SetDialogHandler([this](const TDialogRequest& R) {
      std::lock_guard Lock(BoxesMutex);
      Boxes.push_back({R.Text, R.Caption, R.Flags, R.Detail});
      return (R.Flags & MB_YESNO) ? AnswerYesNo : IDOK;
    });
    Form = std::make_unique<TForm1>();
    Form->SetSettingsFolder(ToWindowsPath(Settings.string()) + "\\");
    Form->Show();
  }

  void TearDown() override {
    Form.reset();
    SetDialogHandler(nullptr);
    SetLauncher(nullptr);
    ResetDriveMap();
    Temp.reset();
  }

  // Settings with the target mapped as F: and the given [Default] lines.
  void WriteSettings(const std::string& DefaultLines, const std::string& TargetFolder = "") {
    WriteFile(Settings / "trovamel.ini",
              "[Drives]\nF=" + (TargetFolder.empty() ? Target.string() : TargetFolder) + "\n[Default]\n" +
                  DefaultLines);
  }

  QPushButton* Button(const char* Name) { return Form->Widget()->findChild<QPushButton*>(Name); }
  QProgressBar* Bar() { return Form->Widget()->findChild<QProgressBar*>("ProgressBar1"); }

  // Pumps Qt's loop until Done holds; false when the deadline passed first.
  bool PumpUntil(const std::function<bool()>& Done,
                 std::chrono::milliseconds Deadline = std::chrono::seconds(60)) {
    return WaitUntil(Done, Deadline, [] { QApplication::processEvents(QEventLoop::AllEvents, 20); });
  }

  // Clicks "Go go go !" and waits for the end of the run.
  void RunOnce() {
    Button("Button1")->click();
    ASSERT_TRUE(PumpUntil([this] { return Button("Button1")->isEnabled(); })) << "the run did not end";
  }

  std::vector<RecordedBox> TakeBoxes() {
    std::lock_guard Lock(BoxesMutex);
    return std::exchange(Boxes, {});
  }

  // How many of Taken are the question a close during a fill asks; -1 when another box is among them.
  static int CloseQuestions(const std::vector<RecordedBox>& Taken) {
    int Questions = 0;
    for (const RecordedBox& B : Taken) {
      if (B.Text != "A fill is running. Stop it and close?" || B.Caption != "Trovamel" ||
          (B.Flags & 0xF) != MB_YESNO)
        return -1;
      ++Questions;
    }
    return Questions;
  }

  std::unique_ptr<TTempDir> Temp;
  fs::path Root, Settings, Source, Target;
  std::unique_ptr<TForm1> Form;
  std::mutex BoxesMutex;
  std::vector<RecordedBox> Boxes;
  int AnswerYesNo = IDNO;
};

} // namespace apptest
