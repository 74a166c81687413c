// Fresh picks in the landing, on real folders: without them a seed draws as the plain pool of slots
// did; with them the fresh candidates land first and the history records each landing.
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "fill/FillLand.h"
#include "fill/FillPlan.h"
#include "fill/FreshPicks.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kTicksAtUnixEpoch = 116444736000000000ull;

class FreshLandTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (int I = 0; I < 20; ++I)
      Tree.Write(Format("s%02d.mp3", I), std::string(static_cast<std::size_t>(100 + I), 'a' + I % 26));
    for (int I = 0; I < 20; ++I)
      Candidates.Add(Win(""), Format("s%02d.mp3", I));
    Extensions.Add("mp3");
    MapDrive('S', Stick.Path());
  }
  void TearDown() override { MapDrive('S', ""); }

  // Lands the candidates on S: with Seed, fresh picks on when Fresh is given; the sources it started.
  std::vector<std::string> Land(std::uint64_t Seed, TFreshPicks* Fresh = nullptr) {
    TTargetRoot Root;
    EXPECT_TRUE(Root.Open("S:\\"));
    const TPlanInputs Inputs{"S", &Extensions, Candidates.Count(), 0, 1 << 20, Seed};
    const TFillPlan Plan = PlanFill(Inputs, Root, nullptr);
    if (Fresh) {
      Fresh->Begin(Win(""));
      for (int I = 0; I < Candidates.Count(); ++I) {
        TSysError Error;
        TFileFacts Facts;
        TFile::OpenRead(Candidates[I], Error, Facts);
        Fresh->Add(Candidates[I], Facts.Size,
                   kTicksAtUnixEpoch + static_cast<std::uint64_t>(Facts.ModifiedNs / 100));
      }
      Fresh->Start(Root, false, Plan.Budget - 1);
    }
    std::vector<std::string> Started;
    TFillReport Report;
    TcopyFile Copier;
    Copier.SetExclusive(true);
    Copier.SetFlushBehind(true);
    TLandEvents Events{[] { return false; }, [&](const std::string& Source) { Started.push_back(Source); },
                       [](std::int64_t) {}};
    TFillLander Lander({Plan, Candidates, Extensions, Copier, Root, Report}, Plan.Room, std::move(Events));
    Lander.SetFreshPicks(Fresh);
    Lander.Run();
    EXPECT_EQ(Report.LandedFiles(), Candidates.Count());
    return Started;
  }

  TTree Tree;
  TTempDir Stick;
  TCandidateList Candidates;
  TStringList Extensions;
};

TEST_F(FreshLandTest, WithoutFreshPicksASeedDrawsAsThePlainPoolOfSlots) {
  // The draws of a pool held as a vector: the tag of the run's temporary files first, then a slot,
  // filled with the last one once its candidate leaves.
  std::mt19937_64 Random(1234);
  TFillLander::RunTagOf(Random);
  std::vector<int> Pool(20);
  for (int I = 0; I < 20; ++I)
    Pool[static_cast<std::size_t>(I)] = I;
  std::vector<std::string> Expected;
  while (!Pool.empty()) {
    std::uniform_int_distribution<std::size_t> Pick(0, Pool.size() - 1);
    const std::size_t Slot = Pick(Random);
    Expected.push_back(Candidates[Pool[Slot]]);
    Pool[Slot] = Pool.back();
    Pool.pop_back();
  }
  EXPECT_EQ(Land(1234), Expected);
  EXPECT_FALSE(fs::exists(Stick / kHistoryName)) << "a fill without fresh picks wrote a history";
}

TEST_F(FreshLandTest, FreshCandidatesLandFirstAndTheHistoryRecordsEachLanding) {
  // Half the collection landed in round 1 already; another collection's line stays as it is.
  std::string Old = "trovamel-history 1\n7\t1\t1\telsewhere/z.mp3\n";
  std::set<std::string> Landed;
  for (int I = 0; I < 20; I += 2) {
    TSysError Error;
    TFileFacts Facts;
    TFile::OpenRead(Candidates[I], Error, Facts);
    Old += Format("1\t%lld\t%lld\ts%02d.mp3\n", static_cast<long long>(Facts.Size),
                  static_cast<long long>(Facts.ModifiedNs / 1000000000), I);
    Landed.insert(Candidates[I]);
  }
  WriteFile(Stick / kHistoryName, Old);
  TFreshPicks Fresh;
  const std::vector<std::string> Started = Land(99, &Fresh);
  ASSERT_EQ(Started.size(), 20u);
  EXPECT_EQ(Fresh.Rotation().Round(), 1);
  // The ten fresh ones first, then the rest of the budget on the others, as extras.
  for (std::size_t I = 0; I < Started.size(); ++I)
    EXPECT_EQ(Landed.count(Started[I]), I < 10 ? 0u : 1u) << I << ": " << Started[I];

  THistory Whole;
  ASSERT_TRUE(ParseHistory(ReadFile(Stick / kHistoryName), Whole));
  // The lines before this fill as they were, then one line for each fresh one; the extras add none.
  const std::string Sources = HistoryText({LinesOf(Whole, THistoryKind::Source)});
  const std::string Before = Old.substr(Old.find('\n') + 1);
  EXPECT_EQ(Sources.compare(Sources.find('\n') + 1, Before.size(), Before), 0)
      << "the lines before this fill changed";
  const std::vector<THistoryLine> Lines = LinesOf(Whole, THistoryKind::Source);
  ASSERT_EQ(Lines.size(), 1u + 10u + 10u);
  for (std::size_t I = 0; I < 10; ++I) {
    EXPECT_EQ(Lines[11 + I].Path, Started[I].substr(Started[I].rfind('\\') + 1));
    EXPECT_EQ(Lines[11 + I].Round, 1) << Lines[11 + I].Path;
  }
  // Every copy recorded, as the stick gives it back.
  const std::vector<THistoryLine> Copies = LinesOf(Whole, THistoryKind::Copy);
  ASSERT_EQ(Copies.size(), 20u);
  for (const THistoryLine& Copy : Copies) {
    SCOPED_TRACE(Copy.Path);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(Stick / Copy.Path)), Copy.Size);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(fs::last_write_time(Stick / Copy.Path)).time_since_epoch())
                  .count(),
              Copy.Modified);
  }
  for (const auto& E : fs::directory_iterator(Stick.Path()))
    EXPECT_NE(E.path().extension(), ".part") << E.path();
}

// A medium that the copies could fill to its last page: the history's room was kept, so it is written.
TEST_F(FreshLandTest, TheHistoryKeepsItsRoomOnAMediumTheCopiesFill) {
  TTempDir Dir;
  const std::string Medium = Dir / "medium";
  fs::create_directory(Medium);
  TTree Songs;
  for (int I = 0; I < 300; ++I)
    Songs.Write(Format("p%03d.mp3", I), std::string(4096, 'p'));
  const TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", Medium.c_str(), "tmpfs", 0, "size=256k") != 0) {
          Output = "cannot mount a tmpfs here";
          return ChildSkip;
        }
        std::vector<std::string> Boxes;
        SetDialogHandler([&Boxes](const TDialogRequest& Request) {
          Boxes.push_back(Request.Text);
          return IDOK;
        });
        MapDrive('S', Medium);
        TCandidateList All;
        for (int I = 0; I < 300; ++I)
          All.Add(Win(""), Format("p%03d.mp3", I));
        Candidates = All;
        TFreshPicks Fresh;
        TTargetRoot Root;
        EXPECT_TRUE(Root.Open("S:\\"));
        const TPlanInputs Inputs{"S", &Extensions, Candidates.Count(), 0, 1 << 30, 5};
        const TFillPlan Plan = PlanFill(Inputs, Root, nullptr);
        Fresh.Begin(Win(""));
        for (int I = 0; I < Candidates.Count(); ++I)
          Fresh.Add(Candidates[I], 4096, kTicksAtUnixEpoch);
        Fresh.Start(Root, false, Plan.Budget - 1);
        TFillReport Report;
        TcopyFile Copier;
        Copier.SetExclusive(true);
        TFillLander Lander({Plan, Candidates, Extensions, Copier, Root, Report}, FreeSpaceOf("S:\\"),
                           TLandEvents{[] { return false; }, [](const std::string&) {}, [](std::int64_t) {}});
        Lander.SetFreshPicks(&Fresh);
        Lander.Run();
        SetDialogHandler(nullptr);
        for (const std::string& Box : Boxes)
          ADD_FAILURE() << "a message box: " << Box;
        THistory History;
        EXPECT_TRUE(ParseHistory(ReadFile(Medium + "/" + kHistoryName), History));
        EXPECT_EQ(static_cast<int>(LinesOf(History, THistoryKind::Source).size()), Report.LandedFiles());
        EXPECT_EQ(static_cast<int>(LinesOf(History, THistoryKind::Copy).size()), Report.LandedFiles());
        // Every page but the history's went to copies.
        EXPECT_GT(Report.LandedFiles(), 50);
        EXPECT_LT(FreeSpaceOf("S:\\").Bytes, 2 * 4096);
        return ChildOk;
      },
      TChildUser::Caller);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  EXPECT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
}

} // namespace
