// The fill's stages on real folders, each at its own level: the plan as a value, the clearing from
// the held root, the landing from pick to rename.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "fill/FillClear.h"
#include "fill/FillLand.h"
#include "fill/FillPlan.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

TStringList ListOf(const std::vector<std::string>& Items) {
  TStringList List;
  for (const std::string& Item : Items)
    List.Add(Item);
  return List;
}

// The plan of the target T: for these extensions, listed from a root held as a run holds it.
TFillPlan PlanOf(const TTargetRoot& Root, const TStringList& Extensions, std::int64_t Budget = 1 << 20,
                 std::uint64_t Seed = 1) {
  const TPlanInputs Inputs{std::string(1, TreeDrive), &Extensions, 0, 0, Budget, Seed};
  return PlanFill(Inputs, Root, nullptr);
}

// Each planned file's path below the root, with the pattern that takes it.
std::map<std::string, std::size_t> Planned(const TFillPlan& Plan) {
  std::map<std::string, std::size_t> Files;
  for (const TPlannedDeletion& D : Plan.Deletions)
    Files[D.File.Path] = D.Pattern;
  return Files;
}

// Every regular file below Root, relative to it.
std::set<std::string> FilesBelowOf(const fs::path& Root) {
  std::set<std::string> Names;
  for (const auto& E : fs::recursive_directory_iterator(Root))
    if (E.is_regular_file()) Names.insert(fs::relative(E.path(), Root).string());
  return Names;
}

class FillStagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetDialogHandler([this](const TDialogRequest& Request) {
      Boxes.push_back(Request);
      return IDOK;
    });
  }
  void TearDown() override { SetDialogHandler(nullptr); }
  std::vector<TDialogRequest> Boxes;
};

TEST_F(FillStagesTest, ThePlanListsEachFileTheClearingTakesOnceAndCountsItsRoom) {
  // A private tmpfs, so that nothing else changes the free space between the plan and the check.
  TTempDir Dir;
  const std::string Stick = Dir / "stick";
  fs::create_directory(Stick);
  const TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", Stick.c_str(), "tmpfs", 0, "size=4M") != 0) {
          Output = "cannot mount a tmpfs here";
          return ChildSkip;
        }
        for (const auto& [Name, Size] :
             std::vector<std::pair<std::string, std::size_t>>{{"a.mp3", 1000},
                                                              {"sub/b.MP3", 5000},
                                                              {"c.ogg", 10},
                                                              {"keep.txt", 7},
                                                              {".trovamel-x-1.part", 3}}) {
          fs::create_directories(fs::path(Stick + "/" + Name).parent_path());
          WriteFile(Stick + "/" + Name, std::string(Size, 'x'));
        }
        fs::create_directory_symlink(Stick + "/sub", Stick + "/dir.mp3");
        MapDrive(TreeDrive, Stick);
        TTargetRoot Root;
        EXPECT_TRUE(Root.Open(Win("")));
        const TStringList Extensions = ListOf({"mp3", "MP3", "ogg"});
        const TFillPlan Plan = PlanOf(Root, Extensions);

        // One pattern per extension, then the leftovers of killed runs; each file under the first
        // pattern that matches it; a link goes itself, never what it leads to.
        std::vector<std::string> Patterns;
        for (const TClearPattern& P : Plan.Patterns)
          Patterns.push_back(P.Pattern);
        EXPECT_EQ(Patterns,
                  (std::vector<std::string>{"T:\\*.mp3", "T:\\*.MP3", "T:\\*.ogg", "T:\\.trovamel-*.part"}));
        EXPECT_EQ(
            Planned(Plan),
            (std::map<std::string, std::size_t>{
                {"a.mp3", 0}, {"dir.mp3", 0}, {"sub/b.MP3", 0}, {"c.ogg", 2}, {".trovamel-x-1.part", 3}}));
        EXPECT_EQ(Plan.DeletionBytes, 1000 + 5000 + 10 + 3);
        for (const TPlannedDeletion& D : Plan.Deletions)
          EXPECT_EQ(D.File.HostPath, Stick + "/" + D.File.Path);
        // The room the fill will find: what is free now and every deleted file's clusters.
        const TFreeSpace Now = FreeSpaceOf(Win(""));
        EXPECT_TRUE(Plan.Room.Known);
        // 1000, 5000, 10 and 3 bytes take 1, 2, 1 and 1 pages of tmpfs; the link takes none.
        EXPECT_EQ(Plan.Room.Cluster, 4096);
        EXPECT_EQ(Plan.Room.Bytes, Now.Bytes + 5 * 4096);
        EXPECT_EQ(Plan.FileSystemType, "tmpfs");
        EXPECT_FALSE(Plan.GroupedFlushes); // memory, not a block device
        return ChildOk;
      },
      TChildUser::Caller);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  EXPECT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
}

TEST_F(FillStagesTest, TemporaryFilesGoOnlyWhereFillsMakeThem) {
  // Columns: a file on the target, whether the clearing takes it.
  const std::vector<std::pair<std::string, bool>> Cases = {
      {".trovamel-x-1.part", true},          // the root, where copies are written
      {"001/.trovamel-x-2.part", true},      // a numbered folder
      {"1000/.trovamel-x-3.part", true},     //
      {"Music/.trovamel-x-4.part", false},   // a folder of the user's
      {"001/sub/.trovamel-x-5.part", false}, // below a numbered folder
      {"01/.trovamel-x-6.part", false},      // no numbered folder's name
      {"Music/song.mp3", true},              // the extensions still go everywhere
      // A fill's folder of copies waiting for their names, left by a fill cut short.
      {".trovamel-x.part/.trovamel-x-7.part", true},
      {".trovamel-x.part/sub/.trovamel-x-8.part", false},   // below it
      {"Music/.trovamel-y.part/.trovamel-y-1.part", false}, // such a name in a folder of the user's
      {".trovamel-x.part/mine.txt", false},                 // not a temporary file
  };
  std::vector<std::pair<std::string, std::string>> Files;
  for (const auto& [Path, Taken] : Cases)
    Files.emplace_back(Path, "x");
  const TTree Tree({}, Files);
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(Win("")));
  const TStringList Extensions = ListOf({"mp3"});
  const TFillPlan Plan = PlanOf(Root, Extensions);
  const std::map<std::string, std::size_t> Plans = Planned(Plan);
  std::vector<TDeletedFile> Deleted;
  ClearTarget(Plan, Root, nullptr, Deleted);
  for (const auto& [Path, Taken] : Cases) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(Plans.count(Path), Taken ? 1u : 0u);
    EXPECT_EQ(fs::exists(Tree.Host(Path)), !Taken);
  }
  EXPECT_TRUE(Boxes.empty());
}

// A fill's folder of temporary files goes once the clearing has emptied it, whatever the layout; one
// that holds anything else stays with it, and so does a folder of the user's.
TEST_F(FillStagesTest, TheClearingRemovesOnlyEmptiedFoldersOfTemporaryFiles) {
  const TTree Tree({".trovamel-e.part", "Music/.trovamel-f.part"},
                   {{".trovamel-a.part/.trovamel-a-1.part", "x"},
                    {".trovamel-b.part/.trovamel-b-2.part", "x"},
                    {".trovamel-b.part/mine.txt", "mine"},
                    {".trovamel-c.part.d/.trovamel-c-3.part", "x"}});
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(Win("")));
  const TFillPlan Plan = PlanOf(Root, ListOf({"mp3"}));
  std::vector<TDeletedFile> Deleted;
  ClearTarget(Plan, Root, nullptr, Deleted);
  std::vector<std::string> Removed;
  RemoveClearedFolders(Plan, Root, Removed);
  EXPECT_FALSE(fs::exists(Tree.Host(".trovamel-a.part")));
  EXPECT_FALSE(fs::exists(Tree.Host(".trovamel-e.part"))) << "an empty one, as a fill cut short leaves it";
  EXPECT_EQ(ReadFile(Tree.Host(".trovamel-b.part/mine.txt")), "mine");
  EXPECT_FALSE(fs::exists(Tree.Host(".trovamel-b.part/.trovamel-b-2.part")));
  EXPECT_TRUE(fs::exists(Tree.Host(".trovamel-c.part.d/.trovamel-c-3.part"))) << "not a fill's name";
  EXPECT_TRUE(fs::is_directory(Tree.Host("Music/.trovamel-f.part")));
  EXPECT_TRUE(Removed.empty()) << "only numbered folders are reported removed";
}

TEST_F(FillStagesTest, TheClearingDeletesOnlyWhatThePlanSawThroughTheHeldRoot) {
  TTree Tree({"deep"},
             {{"a.mp3", "a"}, {"sub/b.mp3", "b"}, {"c.mp3", "c"}, {"deep/d.mp3", "d"}, {"keep.txt", "k"}});
  TTempDir Elsewhere;
  fs::create_directory(Elsewhere / "deep");
  WriteFile(Elsewhere / "deep/d.mp3", "not the stick's");
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(Win("")));
  const TStringList Extensions = ListOf({"mp3"});
  const TFillPlan Plan = PlanOf(Root, Extensions);
  ASSERT_EQ(Plan.Deletions.size(), 4u);

  // Since the plan: b.mp3 is another file under the same name, c.mp3 is gone, and the folder deep
  // is a link to a folder elsewhere that holds a file of the same name.
  // Renamed over it, so that the new file cannot take the old one's inode number.
  WriteFile(Tree.Host("sub/b.new"), "new");
  fs::rename(Tree.Host("sub/b.new"), Tree.Host("sub/b.mp3"));
  fs::remove(Tree.Host("c.mp3"));
  fs::remove_all(Tree.Host("deep"));
  fs::create_directory_symlink(Elsewhere / "deep", Tree.Host("deep"));

  std::vector<TDeletedFile> Deleted;
  ClearTarget(Plan, Root, nullptr, Deleted);
  ASSERT_EQ(Deleted.size(), 1u);
  EXPECT_EQ(Deleted[0].HostPath, Tree.Host("a.mp3").string());
  EXPECT_FALSE(fs::exists(Tree.Host("a.mp3")));
  EXPECT_EQ(ReadFile(Tree.Host("sub/b.mp3")), "new");
  EXPECT_EQ(ReadFile(Elsewhere / "deep/d.mp3"), "not the stick's");
  EXPECT_EQ(ReadFile(Tree.Host("keep.txt")), "k");
  // A file gone or replaced since the plan is no failure: no box.
  EXPECT_TRUE(Boxes.empty());

  // A stop before the first file deletes nothing.
  WriteFile(Tree.Host("e.mp3"), "e");
  const TFillPlan Again = PlanOf(Root, Extensions);
  Deleted.clear();
  ClearTarget(
      Again, Root, [] { return true; }, Deleted);
  EXPECT_TRUE(Deleted.empty());
  EXPECT_TRUE(fs::exists(Tree.Host("e.mp3")));
}

TEST_F(FillStagesTest, EachPatternThatCannotDeleteAFileShowsOneBoxNamingTheFirst) {
  // Root deletes anything, so the clearing runs as an unprivileged user that owns the tree, and
  // "locked" is a folder its owner cannot write.
  TTree Tree({}, {{"a.mp3", "a"},
                  {"locked/l1.mp3", "l"},
                  {"locked/l2.mp3", "l"},
                  {"locked/l.ogg", "l"},
                  {"z.ogg", "z"},
                  {"w.wav", "w"}});
  const std::string Stick = Tree.Host().string();
  ::chmod(fs::path(Stick).parent_path().c_str(), 0755);
  if (::geteuid() == 0) {
    for (const auto& Entry : fs::recursive_directory_iterator(Stick))
      ASSERT_EQ(::lchown(Entry.path().c_str(), TestNobody, TestNobody), 0);
    ASSERT_EQ(::chown(Stick.c_str(), TestNobody, TestNobody), 0);
  }
  ::chmod((Stick + "/locked").c_str(), 0555);
  const TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        TTargetRoot Root;
        if (!Root.Open(Win(""))) return ChildFailed;
        const TStringList Extensions = ListOf({"mp3", "wav", "ogg"});
        const TFillPlan Plan = PlanOf(Root, Extensions);
        std::vector<TDeletedFile> Deleted;
        const TClearResult Cleared = ClearTarget(Plan, Root, nullptr, Deleted);
        // The clearing's first failure, whole: the deletion refused in the locked folder.
        if (Cleared.End != TClearEnd::Done || Cleared.FailedName.rfind("T:\\locked\\l", 0) != 0 ||
            Cleared.Failure.ErrnoName() != "EACCES" ||
            std::string(Cleared.Failure.CallName()) != "unlinkat" ||
            std::string(Cleared.Failure.SideName()) != "target") {
          Output = "the first failure: " + Cleared.FailedName + " " + Cleared.Failure.ErrnoName() + " " +
                   Cleared.Failure.CallName() + " " + Cleared.Failure.SideName();
          return ChildFailed;
        }
        // Each box is a warning of the report too, naming the same file.
        if (Cleared.Warnings.size() != 2 || Cleared.Warnings[1].Kind != TWarningKind::NotDeleted ||
            Cleared.Warnings[1].Path != "T:\\locked\\l.ogg" ||
            Cleared.Warnings[0].Path != Cleared.FailedName) {
          Output = "the clearing's warnings do not match its boxes";
          return ChildFailed;
        }
        // Files deleted, then caption and text of each box, one per line.
        Output = std::to_string(Deleted.size()) + "\n";
        for (const TDialogRequest& Box : Boxes)
          Output += Box.Caption + "|" + Box.Text + "\n";
        return ChildOk;
      },
      TChildUser::Nobody);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  const std::string Denied = SysErrorMessage(WinError::AccessDenied);
  // One box for the two mp3 files, naming whichever came first, one for the ogg, none for the wav.
  const std::string Mp3 = "3\nTrovamel|Cannot delete T:\\locked\\l";
  ASSERT_EQ(Outcome.Output.substr(0, Mp3.size()), Mp3) << Outcome.Output;
  const std::string Rest = Outcome.Output.substr(Mp3.size());
  EXPECT_TRUE(Rest == "1.mp3: " + Denied + "\nTrovamel|Cannot delete T:\\locked\\l.ogg: " + Denied + "\n" ||
              Rest == "2.mp3: " + Denied + "\nTrovamel|Cannot delete T:\\locked\\l.ogg: " + Denied + "\n")
      << Outcome.Output;
  EXPECT_EQ(FilesBelowOf(Stick), (std::set<std::string>{"locked/l.ogg", "locked/l1.mp3", "locked/l2.mp3"}));
}

// The sources in the order the landing picked them, and what it reported.
struct TLanding {
  std::vector<std::string> Started;
  int LandedEvents = 0;
  std::int64_t CopiedBytes = 0;
  TFillReport Report;
};

TLanding Land(const TCandidateList& Candidates, const TStringList& Extensions, std::uint64_t Seed) {
  TTargetRoot Root;
  EXPECT_TRUE(Root.Open("S:\\"));
  const TPlanInputs Inputs{"S", &Extensions, Candidates.Count(), 0, 1 << 20, Seed};
  const TFillPlan Plan = PlanFill(Inputs, Root, nullptr);
  TLanding Landing;
  TcopyFile Copier;
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  TLandEvents Events{[] { return false; },
                     [&Landing](const std::string& Source) { Landing.Started.push_back(Source); },
                     [&Landing](std::int64_t) { ++Landing.LandedEvents; }};
  TFillLander Lander({Plan, Candidates, Extensions, Copier, Root, Landing.Report}, Plan.Room,
                     std::move(Events));
  Lander.Run();
  Landing.CopiedBytes = Lander.Counted();
  return Landing;
}

TEST_F(FillStagesTest, TheLandingCopiesEachPickUnderItsLandingNameAndReportsIt) {
  TTree Tree({}, {{"one/x.mp3", "one"}, {"two/x.mp3", "two"}, {"y.mp3", "yy"}});
  TTempDir Stick;
  MapDrive('S', Stick.Path());
  TCandidateList Candidates;
  Candidates.Add(Win("one"), "x.mp3");
  Candidates.Add(Win("two"), "x.mp3");
  Candidates.Add(Win(""), "y.mp3");
  const TStringList Extensions = ListOf({"mp3"});

  const TLanding First = Land(Candidates, Extensions, 42);
  const TFillReport& Report = First.Report;
  EXPECT_EQ(Report.End, TFillEnd::AllPicked);
  ASSERT_EQ(Report.LandedFiles(), 3);
  EXPECT_EQ(First.LandedEvents, 3);
  // Copies land in the order they were picked, each under a name no other copy took.
  std::vector<std::string> Sources;
  std::set<std::string> Names;
  for (const TLandedCopy& Copy : Report.Copies) {
    Sources.push_back(Copy.Source);
    Names.insert(Copy.Landed);
    EXPECT_EQ(ReadFile(ToHostPath(Copy.Landed)), ReadFile(ToHostPath(Copy.Source))) << Copy.Landed;
    EXPECT_EQ(Copy.Bytes, static_cast<std::int64_t>(ReadFile(ToHostPath(Copy.Source)).size()));
  }
  EXPECT_EQ(Sources, First.Started);
  EXPECT_EQ(Names, (std::set<std::string>{"S:\\x.mp3", "S:\\x (2).mp3", "S:\\y.mp3"}));
  EXPECT_EQ(Report.LandedBytes, 8);
  EXPECT_EQ(First.CopiedBytes, 8);
  EXPECT_EQ(FilesBelowOf(Stick.Path()), (std::set<std::string>{"x.mp3", "x (2).mp3", "y.mp3"}));

  // The same seed on the same tree picks the same candidates in the same order.
  for (const std::string& Name : FilesBelowOf(Stick.Path()))
    fs::remove(Stick / Name);
  EXPECT_EQ(Land(Candidates, Extensions, 42).Started, First.Started);
  MapDrive('S', "");
}

TEST_F(FillStagesTest, TheLandingTrustsTheSearchsSizesAndIdentitiesAndCatchesASourceChangedSince) {
  TTree Tree({}, {{"same.mp3", "four"}, {"grown.mp3", "grown since the search"}});
  TTempDir Stick;
  MapDrive('S', Stick.Path());
  TFileIdentity Same, Grown;
  ASSERT_EQ(GetFileIdentity(Win("same.mp3"), Same), WinError::Success);
  ASSERT_EQ(GetFileIdentity(Win("grown.mp3"), Grown), WinError::Success);
  TCandidateList Candidates;
  // Listed twice with one identity: copied once. The other file has grown since its record.
  Candidates.Add(Win(""), "same.mp3", 4, Same);
  Candidates.Add(Win(""), "same.mp3", 4, Same);
  Candidates.Add(Win(""), "grown.mp3", 5, Grown);

  const TFillReport Report = Land(Candidates, ListOf({"mp3"}), 7).Report;
  EXPECT_EQ(Report.End, TFillEnd::AllPicked);
  ASSERT_EQ(Report.LandedFiles(), 1);
  EXPECT_EQ(Report.Copies[0].Landed, "S:\\same.mp3");
  // Its changed size is found at the copier's open, before anything is written, and it is not
  // picked again.
  EXPECT_EQ(Report.FailedCopies, 1);
  ASSERT_EQ(Report.Failures.size(), 1u);
  EXPECT_EQ(Report.Failures[0].Error, WinError::SourceChanged);
  EXPECT_EQ(FilesBelowOf(Stick.Path()), std::set<std::string>{"same.mp3"});
  MapDrive('S', "");
}

} // namespace
