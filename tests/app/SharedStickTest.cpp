// A stick shared with its user, on real sticks through both fronts: Clear=own deletes only what the
// fills before recorded, and TargetFolder keeps the fill to its folder. Read from the image after a
// remount.
#include "tests/app/StickAppFixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <set>

#include "tests/support/Spawn.h"

using namespace apptest;

namespace {

class SharedStickLongTest : public StickAppTest, public ::testing::WithParamInterface<TStickKind> {
protected:
  void MakeSources(int Count) {
    for (int I = 0; I < Count; ++I) {
      std::string Content = "source " + std::to_string(I) + "\n";
      Content.resize(3000 + static_cast<std::size_t>(I) * 131, static_cast<char>('a' + I % 26));
      WriteFile(Source / ("song " + std::to_string(I) + ".mp3"), Content);
      Sources.insert(Content);
    }
  }

  void Configure(const std::string& Lines) {
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n" + Lines);
  }

  // A fill from the terminal: the copies it reports, by their paths below the stick's root.
  std::set<std::string> FillFromTheCommandLine() {
    const stickdetail::TRun Run = stickdetail::Run(
        TROVAMEL_BINARY,
        {TROVAMEL_BINARY, "--fill", "--json", "--settings", (Settings / "trovamel.ini").string()},
        std::chrono::seconds(120));
    EXPECT_TRUE(stickdetail::Succeeded(Run)) << stickdetail::Failure("trovamel", Run) << "\n" << Run.Errors;
    LastWarnings = Run.Errors;
    std::set<std::string> Landed;
    const nlohmann::json Report = nlohmann::json::parse(Run.Output, nullptr, false);
    if (Report.is_discarded()) {
      ADD_FAILURE() << "no report: " << Run.Output;
      return Landed;
    }
    for (const auto& Copy : Report["copies"])
      Landed.insert(fs::relative(Copy["landed"].get<std::string>(), Target).string());
    return Landed;
  }

  // A fill from the window: the same.
  std::set<std::string> FillFromTheWindow() {
    RunOnce();
    LastWarnings.clear();
    for (const auto& Box : TakeBoxes())
      ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;
    for (const TFillWarning& Warning : Form->Worker()->Report().Warnings)
      LastWarnings += Warning.Text + "\n";
    std::set<std::string> Landed;
    for (const TLandedCopy& Copy : Form->Worker()->Report().Copies)
      Landed.insert(fs::relative(ToHostPath(Copy.Landed), Target).string());
    return Landed;
  }

  // Every file of the extension on the stick, by its path below the root.
  std::set<std::string> Mp3sOnTheStick() const {
    std::set<std::string> Files;
    for (const std::string& Name : FilesBelow(Target))
      if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".mp3") == 0) Files.insert(Name);
    return Files;
  }

  // The user's own files, by their paths below the root.
  void PutOnTheStick(const std::map<std::string, std::string>& Files) const {
    for (const auto& [Path, Text] : Files) {
      fs::create_directories((Target / Path).parent_path());
      WriteFile(Target / Path, Text);
    }
  }

  void Remount() {
    ASSERT_TRUE(Stick.Unmount());
    ASSERT_EQ(Stick.Remount(), "");
  }

  std::set<std::string> Sources;
  std::string LastWarnings;
};

std::string KindName(const ::testing::TestParamInfo<TStickKind>& Info) {
  return StickKindName(Info.param);
}

} // namespace

TEST_P(SharedStickLongTest, ClearOwnKeepsEveryFileOfTheUsersOverThreeFillsOnBothFronts) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 64);
  MakeSources(40);
  std::map<std::string, std::string> User = {{"Podcasts/ep.mp3", "the user's episode"},
                                             {"x.mp3", "the user's own"},
                                             {"001/mine.mp3", "the user's, in a numbered folder"}};
  PutOnTheStick(User);
  Configure("Clear=own\nFilesPerFolder=5\nPlaylist=car.m3u\n");
  std::string Changed;
  for (int Fill = 1; Fill <= 3; ++Fill) {
    SCOPED_TRACE("fill " + std::to_string(Fill));
    const std::set<std::string> Landed = Fill == 2 ? FillFromTheWindow() : FillFromTheCommandLine();
    ASSERT_GT(Landed.size(), 10u);
    if (Fill == 2) {
      // The window says what it kept: the bar in short, its tooltip whole.
      const TFillReport& Report = Form->Worker()->Report();
      EXPECT_NE(FillBarText(Report).find(", 3 of others kept"), std::string::npos) << FillBarText(Report);
      EXPECT_NE(
          FillReportText(Report).find("\nClear=own keeps 3 files of the extensions, 0.0 MiB, that no fill "
                                      "recorded; Clear=all would delete them."),
          std::string::npos)
          << FillReportText(Report);
      EXPECT_EQ(Bar()->toolTip().isEmpty(), false);
    }
    if (Fill == 3) {
      EXPECT_NE(LastWarnings.find(Changed + " changed since a fill copied it: Clear=own keeps it as yours."),
                std::string::npos)
          << LastWarnings;
    }
    Remount();
    // The user's files whole, and beside them only this fill's copies: nothing of the fill before.
    std::set<std::string> Want = Landed;
    for (const auto& [Path, Text] : User) {
      EXPECT_EQ(ReadFile(Target / Path), Text) << Path;
      Want.insert(Path);
    }
    EXPECT_EQ(Mp3sOnTheStick(), Want);
    for (const std::string& Path : Landed)
      EXPECT_EQ(Sources.count(ReadFile(Target / Path)), 1u) << Path << " is no whole copy";
    if (Fill == 2) {
      // The user puts another file in one copy's place: it is the user's now. (Written over, it would
      // keep its size on fusefat, which truncates nothing, and its time within the 2 seconds the
      // compare allows, as the test runs at once.)
      Changed = (Target / *Landed.begin()).string();
      fs::remove(Changed);
      WriteFile(Changed, "rewritten by the user");
      User.emplace(*Landed.begin(), "rewritten by the user");
    }
  }
}

TEST_P(SharedStickLongTest, TargetFolderKeepsTheFillAndItsClearingToTheFolder) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 64);
  MakeSources(20);
  const std::map<std::string, std::string> User = {{"Podcasts/ep.mp3", "the user's episode"},
                                                   {"x.mp3", "the user's own"}};
  PutOnTheStick(User);
  Configure("Clear=all\nTargetFolder=Music\nFilesPerFolder=4\nNumbered=1\nPlaylist=car.m3u\n");
  for (int Fill = 1; Fill <= 2; ++Fill) {
    SCOPED_TRACE("fill " + std::to_string(Fill));
    const std::set<std::string> Landed = Fill == 1 ? FillFromTheCommandLine() : FillFromTheWindow();
    ASSERT_GT(Landed.size(), 4u);
    Remount();
    for (const auto& [Path, Text] : User)
      EXPECT_EQ(ReadFile(Target / Path), Text) << Path;
    // Everything the fill wrote is in Music: its copies, their folders, the playlist and the history.
    std::set<std::string> Outside, Copies;
    for (const std::string& Name : FilesBelow(Target)) {
      if (User.count(Name)) continue;
      if (Name.rfind("Music/", 0) != 0)
        Outside.insert(Name);
      else if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".mp3") == 0)
        Copies.insert(Name);
    }
    EXPECT_TRUE(Outside.empty()) << *Outside.begin();
    EXPECT_EQ(Copies, Landed);
    EXPECT_TRUE(fs::exists(Target / "Music/car.m3u"));
    EXPECT_TRUE(fs::exists(Target / "Music/.trovamel-history"));
    // The playlist's lines go from its own folder: "001\001 song 3.mp3".
    const std::string Playlist = ReadFile(Target / "Music/car.m3u");
    EXPECT_EQ(Playlist.find("Music"), std::string::npos) << Playlist;
    EXPECT_NE(Playlist.find("001\\"), std::string::npos) << Playlist;
  }
}

// Each copy is in the history before it has its name: a fill whose driver dies under it leaves no
// copy the next fill's clearing does not know as its own.
TEST_P(SharedStickLongTest, ADriverKilledInMidFillLeavesNoCopyTheNextFillDoesNotKnow) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 64);
  MakeSources(40);
  const std::map<std::string, std::string> User = {{"x.mp3", "the user's own"},
                                                   {"001/mine.mp3", "the user's, in a numbered folder"}};
  PutOnTheStick(User);
  Configure("Clear=own\nFilesPerFolder=5\n");
  std::atomic<int> Tries{0};
  bool Died = false;
  const pid_t Daemon = Stick.DaemonPid();
  ASSERT_GT(Daemon, 0);
  const fs::path Mounted = Target;
  Form->SetWorkerSetup([&, Daemon, Mounted](TTrovamelThread& Worker) {
    Worker.SetBeforeCopy([&, Daemon, Mounted](const std::string&) {
      if (++Tries != 12) return;
      kill(Daemon, SIGKILL);
      struct stat Info;
      Died = WaitUntil([&] { return stat(Mounted.c_str(), &Info) != 0 && errno == ENOTCONN; },
                       std::chrono::seconds(5));
    });
  });
  RunOnce();
  ASSERT_TRUE(Died) << "the driver did not die";
  TakeBoxes();
  Form->SetWorkerSetup(nullptr);
  ASSERT_EQ(Stick.Remount(), "");
  const std::set<std::string> Left = Mp3sOnTheStick();
  ASSERT_GT(Left.size(), User.size()) << "no copy of the killed fill reached the stick";

  const std::set<std::string> Landed = FillFromTheCommandLine();
  Remount();
  std::set<std::string> Want = Landed;
  for (const auto& [Path, Text] : User) {
    EXPECT_EQ(ReadFile(Target / Path), Text) << Path;
    Want.insert(Path);
  }
  EXPECT_EQ(Mp3sOnTheStick(), Want) << "a copy of the killed fill stayed";
}

INSTANTIATE_TEST_SUITE_P(, SharedStickLongTest, ::testing::Values(TStickKind::ExFat, TStickKind::Fat32),
                         KindName);
