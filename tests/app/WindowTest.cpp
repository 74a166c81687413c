// The main window: layout, the start button's states and the "Parameters" button.
#include "tests/app/AppFixture.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <cstdlib>

#include "app/ApplicationIcon.h"
#include "fill/SettingsTemplate.h"

using namespace apptest;

TEST_F(AppTest, LayoutFollowsTheDesign) {
  struct Expected {
    const char* Name;
    int Left, Top, Width, Height;
  };
  // Columns: object name, left, top, width, height (pixels at 96 dpi).
  const Expected Rows[] = {
      {"Button1", 8, 8, 75, 25}, {"ProgressBar1", 8, 40, 281, 25}, {"Button2", 88, 8, 75, 25}};
  // Widgets are looked up by object name, and each rectangle is relative to the widget's parent.
  // The widest row, the progress bar, ends at 8 + 281 = 289 across and 40 + 25 = 65 down, inside
  // the 302 by 95 form checked below.
  for (const auto& R : Rows) {
    SCOPED_TRACE(R.Name);
    QWidget* W = Form->Widget()->findChild<QWidget*>(R.Name);
    // Ends the test on a missing widget, since the next line dereferences it.
    ASSERT_NE(W, nullptr);
    EXPECT_EQ(W->geometry(), QRect(R.Left, R.Top, R.Width, R.Height));
  }
  EXPECT_EQ(Form->Widget()->objectName(), "Form1");
  EXPECT_EQ(Form->Left(), 204);
  EXPECT_EQ(Form->Top(), 109);
  EXPECT_EQ(Form->Width(), 302);
  EXPECT_EQ(Form->Height(), 95);
  EXPECT_EQ(Form->Caption(), "Trovamel");
  EXPECT_EQ(Button("Button1")->text(), "Go go go !");
  EXPECT_EQ(Button("Button2")->text(), "Parameters");
  EXPECT_EQ(Bar()->minimum(), 0);
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_EQ(Bar()->value(), 0);
  // Tab order: Button1, ProgressBar1, Button2.
  EXPECT_EQ(Button("Button1")->nextInFocusChain(), Bar());
  EXPECT_EQ(Bar()->nextInFocusChain(), Button("Button2"));
}

TEST_F(AppTest, AClickDisablesTheButtonUntilTheRunEnds) {
  // A big tree keeps the run busy long enough to click again.
  for (int I = 0; I < 300; ++I)
    WriteFile(Source / ("d" + std::to_string(I)) / "x.txt", "");
  // No x.txt matches these three extensions, so the run has folders to walk but nothing to copy.
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\nExt1=ogg\nExt2=wav\n");
  Button("Button1")->click();
  EXPECT_FALSE(Button("Button1")->isEnabled());
  // The worker's address stands for the run: a second start would show as another pointer.
  TTrovamelThread* First = Form->Worker();
  ASSERT_NE(First, nullptr);
  Button("Button1")->click(); // disabled: starts nothing
  // The same attempt through the form's own button object instead of the Qt widget, so both ways
  // in must refuse.
  Form->Button1->Click();
  EXPECT_EQ(Form->Worker(), First);
  // The button comes back only while events are being processed, so the test pumps them instead of
  // just waiting. The worker is still held by the form after its run.
  ASSERT_TRUE(PumpUntil([this] { return Button("Button1")->isEnabled(); }));
  EXPECT_EQ(Form->Worker(), First);
}

TEST_F(AppTest, ParametersOpensTheSettingsWithItsPathWhole) {
  const fs::path Spaced = Root / "my settings folder";
  WriteFile(Spaced / "trovamel.ini", "[Default]\n");
  // The folder goes in as a Windows path with a trailing backslash; the launcher must get the host
  // path, with its spaces, as one argument.
  Form->SetSettingsFolder(ToWindowsPath(Spaced.string()) + "\\");
  std::vector<std::vector<std::string>> Launched;
  SetLauncher([&](const std::vector<std::string>& Argv) { Launched.push_back(Argv); });
  Button("Button2")->click();
  ASSERT_EQ(Launched.size(), 1u);
  EXPECT_EQ(Launched[0], (std::vector<std::string>{"xdg-open", (Spaced / "trovamel.ini").string()}));
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(AppTest, ASettingsFileWithABackslashInAFolderNameIsReadAndOpened) {
  // As the window program is given it: a host path, the "\" part of a folder's name.
  const fs::path Slashed = Root / "a\\b" / "trovamel.ini";
  Form->SetSettingsFile(Slashed.string());
  WriteFile(Slashed, "[Drives]\nF=" + Target.string() + "\n[Default]\nDirectory=" + Source.string() +
                         "\nLetter=F\nSize=1\nExt0=mp3\n");
  // The file a "\" taken for a separator would name: a run reading it is refused.
  WriteFile(Root / "a" / "b" / "trovamel.ini", "[Default]\n");
  WriteFile(Source / "a.mp3", "song");
  RunOnce();
  EXPECT_EQ(ReadFile(Target / "a.mp3"), "song");
  std::vector<std::vector<std::string>> Launched;
  SetLauncher([&](const std::vector<std::string>& Argv) { Launched.push_back(Argv); });
  Button("Button2")->click();
  ASSERT_EQ(Launched.size(), 1u);
  EXPECT_EQ(Launched[0], (std::vector<std::string>{"xdg-open", Slashed.string()}));
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(AppTest, ParametersOffersToCreateMissingSettings) {
  std::vector<std::vector<std::string>> Launched;
  SetLauncher([&](const std::vector<std::string>& Argv) { Launched.push_back(Argv); });

  // The reply must be set before the click, because the question is asked and answered within it.
  AnswerYesNo = IDNO;
  Button("Button2")->click();
  EXPECT_TRUE(Launched.empty());
  EXPECT_FALSE(fs::exists(Settings / "trovamel.ini"));
  // Taking the boxes also empties the list, so the count after the second click covers that click
  // alone.
  auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Trovamel");
  EXPECT_TRUE(Boxes[0].Flags & MB_YESNO);

  AnswerYesNo = IDYES;
  Button("Button2")->click();
  ASSERT_EQ(Launched.size(), 1u);
  EXPECT_EQ(Launched[0].back(), (Settings / "trovamel.ini").string());
  // Made from the commented template, which a run then reads as nothing set yet.
  EXPECT_EQ(ReadFile(Settings / "trovamel.ini"), SettingsTemplateText());
  EXPECT_EQ(TakeBoxes().size(), 1u) << "the question, and nothing after it";
  EXPECT_EQ(Form->Caption(), "Trovamel");
}

TEST_F(AppTest, ParametersWithNoEditorToStartSaysSoInTheCaption) {
  // With settings present the click goes straight to starting an editor, without the question
  // about creating them.
  WriteSettings("Size=1\n");
  const std::string Host = (Settings / "trovamel.ini").string();
  // No launcher seam: the real start, with a PATH where no xdg-open lies.
  const fs::path Empty = Root / "empty-path";
  fs::create_directories(Empty);
  const char* Was = std::getenv("PATH");
  // Copied before PATH changes, because setenv may invalidate the pointer getenv returned.
  const std::string OldPath = Was != nullptr ? Was : "";
  ::setenv("PATH", Empty.c_str(), 1);
  Button("Button2")->click();
  ::setenv("PATH", OldPath.c_str(), 1);
  EXPECT_EQ(Form->Caption(), "Trovamel - no text editor found for " + Host);
  EXPECT_TRUE(TakeBoxes().empty()) << "the failed start shows no box";

  // An editor that starts leaves the caption to the runs.
  Form->SetCaption("Trovamel");
  std::vector<std::vector<std::string>> Launched;
  // From here a start succeeds without running anything, so the caption reset above must survive
  // the click.
  SetLauncher([&](const std::vector<std::string>& Argv) { Launched.push_back(Argv); });
  Button("Button2")->click();
  EXPECT_EQ(Launched.size(), 1u);
  EXPECT_EQ(Form->Caption(), "Trovamel");
}

TEST_F(AppTest, TheWindowHasTheApplicationsIconInEverySize) {
  const std::vector<std::string> Files = ApplicationIconFiles();
  // SetIcon returns how many files it took, so one unreadable size fails here. The icon is set on
  // the application, and a window without its own icon reports that one.
  ASSERT_EQ(TApplication::Instance().SetIcon(Files), static_cast<int>(Files.size()));
  const QList<QSize> Sizes = Form->Widget()->windowIcon().availableSizes();
  for (int Size : {16, 32, 48, 256})
    EXPECT_TRUE(Sizes.contains(QSize(Size, Size))) << Size;
  // The application icon is shared by the whole process, so it is emptied again for the tests that
  // follow.
  QApplication::setWindowIcon(QIcon());
}

TEST_F(AppTest, TheWindowFollowsEveryKeyAndListsEveryWarningInTheBarsTooltip) {
  WriteFile(Source / "a.mp3", "song");
  WriteFile(Source / "b.mp3", "song two");
  // Warnings of the settings (a dot, a key no run reads) and a playlist that cannot land: no box, the
  // bar counts them and its tooltip lists them.
  fs::create_directories(Target / "car.m3u");
  WriteSettings("Directory=" + Source.string() +
                "\nLetter=F\nSize=1\nExt0=mp3\nExt1=.ogg\nClera=own\nNumbered=1\nPlaylist=car.m3u\n");
  RunOnce();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(Form->ProgressBar1->Text(), "2 files, 0.0 MiB; 0 old files deleted - 3 warnings");
  const std::string Hint = Form->ProgressBar1->Hint();
  EXPECT_NE(Hint.find("\nWarning: The playlist " + (Target / "car.m3u").string() + " could not be written: "),
            std::string::npos)
      << Hint;
  EXPECT_NE(Hint.find("\nWarning: The setting Ext1="), std::string::npos) << Hint;
  // The keys beyond the basic ones are the window's too.
  const TFillReport& Report = Form->Worker()->Report();
  ASSERT_EQ(Report.LandedFiles(), 2);
  for (const TLandedCopy& Copy : Report.Copies)
    EXPECT_TRUE(
        fs::exists(ToHostPath(Copy.Landed)) && Copy.PlayNumber > 0 &&
        fs::path(ToHostPath(Copy.Landed)).filename().string().rfind(Format("%03d ", Copy.PlayNumber), 0) == 0)
        << Copy.Landed;
  ASSERT_EQ(Report.Warnings.size(), 3u);
  EXPECT_EQ(Report.Warnings[0].Key, "Ext1");
  EXPECT_EQ(Report.Warnings[1].Key, "Clera");
  EXPECT_EQ(Report.Warnings[2].Kind, TWarningKind::PlaylistNotWritten);
}
