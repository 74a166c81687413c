// Fresh picks end to end: fills from the window and the command line rotate through a collection, on
// real sticks and folders, and the history on the target stays whole whatever happens to the run.
#include "tests/app/StickAppFixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "fill/FreshHistory.h"
#include "tests/app/FileStates.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/Spawn.h"
#include "tests/support/Wait.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

struct TSong {
  std::string Relative; // as the history names it
  std::size_t Size;
};

std::string Bytes(std::size_t Seed, std::size_t Size) {
  std::string B(Size, '\0');
  for (std::size_t I = 0; I < Size; ++I)
    B[I] = static_cast<char>((Seed * 131 + I * 7 + I / 251) & 0xFF);
  return B;
}

// The copies on the target: its root's .mp3 files, by name, with their sizes.
std::map<std::string, std::uintmax_t> CopiesOn(const fs::path& Target) {
  std::map<std::string, std::uintmax_t> Copies;
  for (const auto& E : fs::directory_iterator(Target))
    if (E.is_regular_file() && E.path().extension() == ".mp3")
      Copies[E.path().filename().string()] = E.file_size();
  return Copies;
}

// The last line of each path in the history: what the latest fill that landed it recorded.
std::map<std::string, THistoryLine> LatestLines(const THistory& History) {
  std::map<std::string, THistoryLine> Latest;
  for (const THistoryLine& Line : History.Lines)
    Latest[Line.Path] = Line;
  return Latest;
}

class FreshTest : public StickAppTest {
protected:
  // Count songs of 20 to 90 KiB, a third of them in a subfolder; Name -> song.
  void MakeSongs(const fs::path& Folder, int Count, const std::string& Prefix = "s") {
    for (int I = 0; I < Count; ++I) {
      const std::string Name = Format("%s%02d.mp3", Prefix.c_str(), I);
      const std::size_t Size =
          static_cast<std::size_t>(20 + (I * 37) % 71) * 1024 + static_cast<std::size_t>(I);
      const std::string Relative = I % 3 == 0 ? "sub/" + Name : Name;
      WriteFile(Folder / Relative, Bytes(static_cast<std::size_t>(I), Size));
      Songs[Name] = {Relative, Size};
    }
  }

  void Configure(const std::string& Extra, const fs::path& From = "") {
    WriteSettings("Directory=" + (From.empty() ? Source : From).string() + "\nLetter=F\nSize=1\nExt0=mp3\n" +
                  Extra);
  }

  // One fill through the built program; its stdout.
  std::string RunCommandLine(const std::vector<std::string>& More = {}) {
    std::vector<std::string> Args = {TROVAMEL_BINARY, "--fill", "--settings",
                                     (Settings / "trovamel.ini").string()};
    Args.insert(Args.end(), More.begin(), More.end());
    const stickdetail::TRun Run = stickdetail::Run(TROVAMEL_BINARY, Args, 120s);
    EXPECT_TRUE(stickdetail::Succeeded(Run)) << stickdetail::Failure("trovamel", Run) << "\n" << Run.Errors;
    return Run.Output;
  }

  // The history's source lines: what landed, by round.
  THistory History() {
    THistory H;
    EXPECT_TRUE(ParseHistory(ReadFile(Target / kHistoryName), H)) << ReadFile(Target / kHistoryName);
    H.Lines = LinesOf(H, THistoryKind::Source);
    return H;
  }

  // The copies the history records on the target, by path below the root.
  std::set<std::string> RecordedCopies() {
    THistory H;
    EXPECT_TRUE(ParseHistory(ReadFile(Target / kHistoryName), H));
    std::set<std::string> Copies;
    for (const THistoryLine& Line : LinesOf(H, THistoryKind::Copy))
      Copies.insert(Line.Path);
    return Copies;
  }

  // A history in which every song landed in round 1 but Left: with fresh picks, that one alone is fresh.
  std::string HistoryOfAllBut(const std::string& Left) const {
    std::string Text = "trovamel-history 1\n";
    for (const auto& [Name, Song] : Songs) {
      if (Name == Left) continue;
      const auto Written = std::chrono::file_clock::to_sys(fs::last_write_time(Source / Song.Relative));
      Text += "1\t" + std::to_string(Song.Size) + "\t" +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::seconds>(Written.time_since_epoch()).count()) +
              "\t" + Song.Relative + "\n";
    }
    return Text;
  }

  std::map<std::string, TSong> Songs;
};

class FreshLongTest : public FreshTest {};

} // namespace

// Fills one after another, from the window and from the command line in turn, until two rounds are
// done: no song lands twice in a round, every song lands in each round, the history holds one line a
// song of the round, and it records the copies on the stick.
TEST_F(FreshLongTest, EveryFileLandsOnceBeforeAnyLandsTwiceOnAnExFatStick) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Image(), Target, 32);
  MakeSongs(Source, 30);
  Configure("Fresh=1\n");
  std::map<int, std::set<std::string>> InRound; // round -> songs landed in it
  int Current = 1, Fills = 0;
  while (Current < 3 && Fills < 12) {
    SCOPED_TRACE("fill " + std::to_string(Fills + 1));
    if (Fills++ % 2 == 0) {
      RunOnce();
      for (const auto& Box : TakeBoxes())
        ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;
    } else {
      RunCommandLine();
    }
    const auto Copies = CopiesOn(Target);
    ASSERT_FALSE(Copies.empty());
    std::set<std::string> Names;
    for (const auto& [Name, Size] : Copies) {
      ASSERT_TRUE(Songs.count(Name)) << Name << " is not a song of the collection";
      EXPECT_EQ(Size, Songs[Name].Size) << Name;
      Names.insert(Name);
    }
    EXPECT_EQ(RecordedCopies(), Names) << "the history does not record the copies on the stick";
    // This fill's source lines follow those of the fills before in its round, in the order landed.
    const THistory H = History();
    for (const THistoryLine& Line : H.Lines) {
      SCOPED_TRACE(Line.Path);
      ASSERT_GE(Line.Round, Current) << "a round went back";
      if (Line.Round > Current) {
        EXPECT_EQ(InRound[Current].size(), Songs.size())
            << "round " << Current << " ended with songs to come";
        Current = Line.Round;
      }
      InRound[Line.Round].insert(fs::path(Line.Path).filename().string());
    }
    // A round's lines are its own: one a song, at most one line each.
    std::set<std::string> Paths;
    for (const THistoryLine& Line : H.Lines)
      EXPECT_TRUE(Paths.insert(Line.Path).second) << Line.Path << " twice in the history";
  }
  EXPECT_EQ(Current, 3) << "two rounds did not end within " << Fills << " fills";
  EXPECT_EQ(InRound[1].size(), Songs.size());
  EXPECT_EQ(InRound[2].size(), Songs.size());
}

TEST_F(FreshTest, ADamagedHistoryIsKeptAsideAndANewRoundStarts) {
  MakeSongs(Source, 12);
  Configure("Fresh=1\n");
  const std::string Damaged = "trovamel-history 1\n1\t10\tnot a time\ts00.mp3\n";
  WriteFile(Target / kHistoryName, Damaged);
  RunOnce();
  EXPECT_EQ(ReadFile(Target / kBadHistoryName), Damaged);
  const THistory After = History();
  EXPECT_EQ(After.Lines.size(), CopiesOn(Target).size());
  for (const THistoryLine& Line : After.Lines)
    EXPECT_EQ(Line.Round, 1) << Line.Path;
  // No box: the bar's tooltip says it.
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_NE(Form->ProgressBar1->Text().find(" - 1 warning"), std::string::npos) << Form->ProgressBar1->Text();
  EXPECT_NE(Form->ProgressBar1->Hint().find(
                "\nWarning: The history of fresh picks on F: could not be read; it was kept as "
                ".trovamel-history.bad; a new round starts."),
            std::string::npos)
      << Form->ProgressBar1->Hint();
}

// A history that cannot be read, on the drivers users' sticks go through, read back after a remount:
// each one goes to the first free set-aside name and stays byte for byte what it was, a set-aside
// name that is taken (by a file or a folder) is never replaced, a link is renamed and never followed,
// and where no name is free the fill refuses before its clearing. The dry run says the same, first.
TEST_F(FreshLongTest, AHistoryThatCannotBeReadIsSetAsideAndNothingSetAsideIsReplaced) {
  MakeSongs(Source, 12);
  Configure("Fresh=1\n");
  // A history outside the stick: followed, it would leave one song fresh.
  const std::string Elsewhere = HistoryOfAllBut("s01.mp3");
  const fs::path Outside = Root / "elsewhere-history";
  WriteFile(Outside, Elsewhere);
  // A history cut inside the "é" of a name, as by truncate, and one with a stray byte in its middle.
  const std::string Whole = "trovamel-history 1\n1\t20480\t1700000000\tCaf\xC3\xA9/a.mp3\n";
  const std::string Cut = Whole.substr(0, Whole.find('\xA9'));
  const std::string Stray = "trovamel-history 1\n1\t1\t1\ta.mp3\n\xFF\n1\t2\t2\tb.mp3\n";
  const std::string Damaged = "trovamel-history 1\n1\tten\t5\ts00.mp3\n";

  struct TRunCase {
    std::string History;  // what the history's name holds before the run
    bool Link;            // a link to Outside instead
    std::string Expected; // the set-aside name it goes to; "" when the fill refuses
  };
  // Columns: the stick, what stands at set-aside names before the first fill (a folder for a name
  // that ends in "/"), the fills one after another.
  struct Row {
    TStickKind Kind;
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Before;
    std::vector<TRunCase> Runs;
  };
  const std::vector<TRunCase> ThreeTimes = {
      {"my notes\n", false, kBadHistoryName}, {Cut, false, SetAsideName(1)}, {Stray, false, SetAsideName(2)}};
  std::vector<std::pair<std::string, std::string>> AllTaken;
  for (int N = 0; N < kSetAsideNames; ++N)
    AllTaken.push_back({SetAsideName(N) + (N == 3 ? "/" : ""), "kept " + std::to_string(N)});
  const Row Rows[] = {
      {TStickKind::Fat32, "three set aside", {}, ThreeTimes},
      {TStickKind::ExFat, "three set aside", {}, ThreeTimes},
      {TStickKind::Ext4, "three set aside", {}, ThreeTimes},
      {TStickKind::Fat32,
       "the first name a folder",
       {{std::string(kBadHistoryName) + "/", "mine"}},
       {{Damaged, false, SetAsideName(1)}}},
      {TStickKind::ExFat,
       "the first name a folder",
       {{std::string(kBadHistoryName) + "/", "mine"}},
       {{Damaged, false, SetAsideName(1)}}},
      {TStickKind::ExFat, "no name free", AllTaken, {{Damaged, false, ""}}},
      {TStickKind::Ext4, "a link to a history outside the stick", {}, {{"", true, kBadHistoryName}}},
  };
  // A name ending in "/" is a folder that holds one file, "inside".
  const auto Place = [](const fs::path& Folder, const std::string& Name) {
    return Name.back() == '/' ? Folder / Name.substr(0, Name.size() - 1) / "inside" : Folder / Name;
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(StickKindName(R.Kind)) + ": " + R.Name);
    Stick.Release();
    MAKE_STICK_OR_SKIP(Stick, R.Kind, Image(), Target, 64);
    for (const auto& [Name, Content] : R.Before)
      WriteFile(Place(Target, Name), Content);
    for (const TRunCase& Run : R.Runs) {
      SCOPED_TRACE("set aside as \"" + Run.Expected + "\"");
      fs::remove(Target / kHistoryName);
      if (Run.Link)
        fs::create_symlink(Outside, Target / kHistoryName);
      else
        WriteFile(Target / kHistoryName, Run.History);
      WriteFile(Target / "old.mp3", "old");
      const auto Before = Snapshot(Target);

      const stickdetail::TRun Dry = stickdetail::Run(TROVAMEL_BINARY,
                                                     {TROVAMEL_BINARY, "--fill", "--dry-run", "--json",
                                                      "--settings", (Settings / "trovamel.ini").string()},
                                                     120s);
      const nlohmann::json Plan = nlohmann::json::parse(Dry.Output, nullptr, false);
      ASSERT_TRUE(Plan.is_object()) << Dry.Output << Dry.Errors;
      EXPECT_TRUE(Snapshot(Target) == Before) << "the dry run changed the stick";
      if (Run.Expected.empty()) {
        EXPECT_FALSE(stickdetail::Succeeded(Dry));
        EXPECT_EQ(Plan["end"], "refused");
      } else {
        EXPECT_TRUE(stickdetail::Succeeded(Dry)) << Dry.Errors;
        EXPECT_EQ(Plan["plan"]["fresh"]["history"], "damaged");
        EXPECT_EQ(Plan["plan"]["fresh"]["set_aside"], Run.Expected);
        // A new round: the history was not read, through a link or otherwise.
        EXPECT_EQ(Plan["plan"]["fresh"]["fresh_candidates"], static_cast<int>(Songs.size()));
      }

      RunOnce();
      const auto Boxes = TakeBoxes();
      // The refusal has its box; a history set aside is a warning, in the bar's tooltip.
      ASSERT_EQ(Boxes.size(), Run.Expected.empty() ? 1u : 0u);
      if (Run.Expected.empty()) {
        EXPECT_EQ(Boxes[0].Caption, "Erreur");
        EXPECT_EQ(Boxes[0].Text,
                  "The history of fresh picks on F: could not be read and cannot be kept aside: "
                  ".trovamel-history.bad and .trovamel-history.bad.1 to .trovamel-history.bad.9 "
                  "are all taken; move them off the stick to go on. Nothing was deleted.");
        EXPECT_EQ(Plan["message"], Boxes[0].Text);
        EXPECT_TRUE(Snapshot(Target) == Before) << "the refused fill changed the stick";
      } else {
        EXPECT_NE(Form->ProgressBar1->Hint().find("\nWarning: The history of fresh picks on F: could not be "
                                                  "read; it was kept as " +
                                                  Run.Expected + "; a new round starts."),
                  std::string::npos)
            << Form->ProgressBar1->Hint();
        EXPECT_FALSE(fs::exists(Target / "old.mp3"));
        EXPECT_FALSE(CopiesOn(Target).empty());
      }
    }

    // Read back from the disk itself.
    ASSERT_TRUE(Stick.Unmount());
    ASSERT_EQ(Stick.Remount(), "");
    for (const auto& [Name, Content] : R.Before)
      EXPECT_EQ(ReadFile(Place(Target, Name)), Content) << Name;
    for (const TRunCase& Run : R.Runs) {
      if (Run.Expected.empty()) {
        EXPECT_EQ(ReadFile(Target / kHistoryName), Run.History);
      } else if (Run.Link) {
        ASSERT_TRUE(fs::is_symlink(Target / Run.Expected));
        EXPECT_EQ(fs::read_symlink(Target / Run.Expected), Outside);
      } else {
        EXPECT_EQ(ReadFile(Target / Run.Expected), Run.History) << Run.Expected;
      }
    }
    if (!R.Runs.back().Expected.empty()) {
      const THistory After = History();
      EXPECT_EQ(After.Lines.size(), CopiesOn(Target).size());
    }
  }
  EXPECT_EQ(ReadFile(Outside), Elsewhere);
}

TEST_F(FreshTest, AChangedCollectionCountsChangedAndMovedFilesAsFresh) {
  MakeSongs(Source, 40);
  Configure("Fresh=1\n");
  RunOnce();
  const THistory First = History();
  const auto Landed = CopiesOn(Target);
  ASSERT_GE(Landed.size(), 4u);
  // Of the songs that landed: one deleted, one resized, one moved, one touched.
  auto It = Landed.begin();
  const TSong Deleted = Songs[(It++)->first], Resized = Songs[(It++)->first], Moved = Songs[(It++)->first],
              Touched = Songs[(It++)->first];
  fs::remove(Source / Deleted.Relative);
  WriteFile(Source / Resized.Relative, Bytes(99, 1000));
  fs::create_directories(Source / "moved");
  fs::rename(Source / Moved.Relative, Source / "moved" / fs::path(Moved.Relative).filename());
  fs::last_write_time(Source / Touched.Relative, fs::last_write_time(Source / Touched.Relative) - 1h);
  std::set<std::string> StillLanded;
  for (const auto& [Name, Size] : Landed)
    if (Songs[Name].Relative != Deleted.Relative && Songs[Name].Relative != Resized.Relative &&
        Songs[Name].Relative != Moved.Relative && Songs[Name].Relative != Touched.Relative)
      StillLanded.insert(Songs[Name].Relative);

  // Fills until the round ends: the unchanged songs that landed do not land again in it; the changed
  // ones may.
  std::set<std::string> InRound(StillLanded);
  bool Ended = false;
  std::size_t Known = First.Lines.size();
  for (int Fill = 0; Fill < 8 && !Ended; ++Fill) {
    RunOnce();
    const THistory H = History();
    Ended = std::any_of(H.Lines.begin(), H.Lines.end(), [](const THistoryLine& L) { return L.Round > 1; });
    if (Ended) break;
    // This fill's lines follow those of the fills before: a landing in the round, one line each.
    ASSERT_GE(H.Lines.size(), Known);
    for (std::size_t L = Known; L < H.Lines.size(); ++L) {
      EXPECT_EQ(H.Lines[L].Round, 1);
      EXPECT_TRUE(InRound.insert(H.Lines[L].Path).second) << H.Lines[L].Path << " twice";
    }
    Known = H.Lines.size();
  }
  // The round ended once every song of the collection as it is now had landed in it, the changed
  // ones again.
  ASSERT_TRUE(Ended);
  EXPECT_EQ(InRound.size(), Songs.size() - 1);
  for (const std::string& Changed :
       {Resized.Relative, Touched.Relative, "moved/" + fs::path(Moved.Relative).filename().string()})
    EXPECT_TRUE(InRound.count(Changed)) << Changed << " did not land again in the round";
  // The deleted song's line matches nothing and stays as it was.
  const THistory Now = History();
  const auto Kept = std::find_if(Now.Lines.begin(), Now.Lines.end(),
                                 [&](const THistoryLine& L) { return L.Path == Deleted.Relative; });
  ASSERT_NE(Kept, Now.Lines.end());
  const auto Was = std::find_if(First.Lines.begin(), First.Lines.end(),
                                [&](const THistoryLine& L) { return L.Path == Deleted.Relative; });
  EXPECT_EQ(Kept->Text, Was->Text);
  for (const auto& B : TakeBoxes())
    ADD_FAILURE() << "a message box: " << B.Caption << ": " << B.Text;
}

TEST_F(FreshTest, TwoCollectionsOnOneTargetKeepTheirOwnRounds) {
  const fs::path Other = Root / "other";
  MakeSongs(Source, 30, "a");
  MakeSongs(Other, 30, "b");
  const fs::path SettingsA = Settings / "trovamel.ini";
  // Two settings files: the window reads A's, the command line B's.
  Configure("Fresh=1\n");
  const std::string A = ReadFile(SettingsA);
  Configure("Fresh=1\n", Other);
  const fs::path SettingsB = Root / "b.ini";
  fs::rename(SettingsA, SettingsB);
  WriteFile(SettingsA, A);

  std::set<std::string> RoundA;
  // A's lines of its round: each song once, and each of A's copies on the stick among them.
  const auto CheckA = [&] {
    RoundA.clear();
    for (const THistoryLine& Line : History().Lines)
      if (fs::path(Line.Path).filename().string()[0] == 'a') {
        EXPECT_EQ(Line.Round, 1);
        EXPECT_TRUE(RoundA.insert(fs::path(Line.Path).filename().string()).second) << Line.Path << " twice";
      }
    for (const auto& [Name, Size] : CopiesOn(Target))
      EXPECT_TRUE(RoundA.count(Name)) << Name;
  };
  RunOnce();
  CheckA();
  const std::string AfterA = HistoryText(History());
  const stickdetail::TRun B =
      stickdetail::Run(TROVAMEL_BINARY, {TROVAMEL_BINARY, "--fill", "--settings", SettingsB.string()}, 120s);
  ASSERT_TRUE(stickdetail::Succeeded(B)) << B.Errors;
  // B's fill keeps A's source lines as they were, and starts its own round 1.
  const std::string AfterB = HistoryText(History());
  EXPECT_EQ(AfterB.compare(0, AfterA.size(), AfterA), 0);
  for (const auto& [Name, Size] : CopiesOn(Target)) {
    EXPECT_EQ(Name[0], 'b');
    EXPECT_EQ(LatestLines(History()).at(Songs[Name].Relative).Round, 1);
  }
  RunOnce();
  CheckA();
  EXPECT_GT(RoundA.size(), CopiesOn(Target).size());
}

TEST_F(FreshTest, ADryRunReadsTheHistoryAndChangesNothing) {
  MakeSongs(Source, 30);
  Configure("Fresh=1\n");
  RunOnce();
  const std::string Before = ReadFile(Target / kHistoryName);
  const auto Landed = CopiesOn(Target);
  ASSERT_LT(Landed.size(), 30u) << "the budget must leave songs for the next fill";
  const std::string Out = RunCommandLine({"--dry-run"});
  EXPECT_NE(
      Out.find("Fresh picks: round 1, " + std::to_string(30 - Landed.size()) + " of 30 candidates fresh."),
      std::string::npos)
      << Out;
  EXPECT_EQ(ReadFile(Target / kHistoryName), Before);
  EXPECT_EQ(CopiesOn(Target), Landed);
  // The same in the JSON document, and what it would copy: only fresh songs while one fits.
  const nlohmann::json Document = nlohmann::json::parse(RunCommandLine({"--dry-run", "--json"}));
  EXPECT_EQ(Document["plan"]["fresh"]["round"], 1);
  EXPECT_EQ(Document["plan"]["fresh"]["fresh_candidates"], static_cast<int>(30 - Landed.size()));
  ASSERT_FALSE(Document["copies"].empty());
  const std::string First = Document["copies"][0]["source"];
  EXPECT_EQ(Landed.count(fs::path(First).filename().string()), 0u) << First << " landed in the round already";
  EXPECT_EQ(ReadFile(Target / kHistoryName), Before);

  // Damaged, the dry run leaves it where it is, and starts over.
  WriteFile(Target / kHistoryName, "something else\n");
  const std::string Damaged = RunCommandLine({"--dry-run"});
  EXPECT_NE(
      Damaged.find("Fresh picks: round 1, 30 of 30 candidates fresh.\nThe history of fresh picks could "
                   "not be read; the fill would keep it as .trovamel-history.bad and start a new round."),
      std::string::npos)
      << Damaged;
  EXPECT_EQ(ReadFile(Target / kHistoryName), "something else\n");
  EXPECT_FALSE(fs::exists(Target / kBadHistoryName));
  for (const auto& B : TakeBoxes())
    ADD_FAILURE() << "a message box: " << B.Caption << ": " << B.Text;
}

TEST_F(FreshTest, TheClearingNeverDeletesTheHistory) {
  MakeSongs(Source, 12);
  WriteFile(Target / kBadHistoryName, "kept");
  WriteFile(Target / SetAsideName(9), "kept too");
  // Extensions whose patterns take the history's names, with fresh picks on and off.
  for (const char* Fresh : {"1", "0"}) {
    SCOPED_TRACE(Fresh);
    WriteSettings("Directory=" + Source.string() +
                  "\nLetter=F\nSize=1\nExt0=mp3\nExt1=trovamel-history\nExt2=bad\nExt3=9\n" +
                  "Fresh=" + Fresh + "\n");
    const std::string Dry = RunCommandLine({"--dry-run"});
    EXPECT_EQ(Dry.find(kHistoryName), std::string::npos) << Dry;
    RunOnce();
    EXPECT_EQ(ReadFile(Target / kBadHistoryName), "kept");
    EXPECT_EQ(ReadFile(Target / SetAsideName(9)), "kept too");
    EXPECT_TRUE(fs::exists(Target / kHistoryName));
    EXPECT_FALSE(CopiesOn(Target).empty());
  }
  for (const auto& B : TakeBoxes())
    ADD_FAILURE() << "a message box: " << B.Caption << ": " << B.Text;
}

TEST_F(FreshTest, WithoutFreshPicksTheHistoryIsLeftAloneAndABadValueIsRefused) {
  MakeSongs(Source, 12);
  const std::string Old = "trovamel-history 1\n1\t1\t1\telsewhere.mp3\n";
  for (const char* Value : {"", "0"}) {
    SCOPED_TRACE(Value);
    WriteFile(Target / kHistoryName, Old);
    Configure(Value[0] ? std::string("Fresh=") + Value + "\n" : "");
    RunOnce();
    EXPECT_FALSE(CopiesOn(Target).empty());
    EXPECT_EQ(ReadFile(Target / kHistoryName), Old);
  }
  TakeBoxes();
  WriteFile(Target / "old.mp3", "old");
  Configure("Fresh=yes\n");
  RunOnce();
  EXPECT_EQ(ReadFile(Target / "old.mp3"), "old");
  const auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_NE(Boxes[0].Text.find("Fresh=\"yes\""), std::string::npos) << Boxes[0].Text;
}

// A fill stopped in its middle, then one whose stick goes away: the history on the stick is always a
// whole one, with every copy that landed and nothing else lost.
TEST_F(FreshLongTest, AStoppedFillAndAPulledStickKeepAWholeHistory) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Image(), Target, 32);
  MakeSongs(Source, 60);
  Configure("Fresh=1\n");
  RunOnce();
  const std::string First = HistoryText(History());
  ASSERT_GT(History().Lines.size(), 0u);
  const auto NamesOf = [](const std::map<std::string, std::uintmax_t>& Copies) {
    std::set<std::string> Names;
    for (const auto& [Name, Size] : Copies)
      Names.insert(Name);
    return Names;
  };

  std::atomic<int> Tries{0};
  std::function<void(TTrovamelThread&)> OnSixth;
  Form->SetWorkerSetup([&](TTrovamelThread& W) {
    Tries = 0;
    W.SetBeforeCopy([&, Worker = &W](const std::string&) {
      if (++Tries == 6) OnSixth(*Worker);
    });
  });

  // Stopped: the round goes on from the first fill's lines, and the record names the copies left.
  OnSixth = [](TTrovamelThread& W) { W.Stop(); };
  RunOnce();
  const auto Stopped = CopiesOn(Target);
  EXPECT_GT(Stopped.size(), 0u);
  EXPECT_LT(Stopped.size(), 6u);
  const std::string Second = ReadFile(Target / kHistoryName);
  const THistory Rest = History();
  ASSERT_EQ(HistoryText(Rest).compare(0, First.size(), First), 0) << "the lines of the first fill went";
  EXPECT_EQ(RecordedCopies(), NamesOf(Stopped));
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  EXPECT_EQ(ReadFile(Target / kHistoryName), Second);
  TakeBoxes();

  // The FUSE driver killed mid-copy: read after a remount, the history is a whole one, and every
  // whole copy left is in its record or one the next fill's clearing takes.
  const pid_t Daemon = Stick.DaemonPid();
  const fs::path Mounted = Target;
  OnSixth = [Daemon, Mounted](TTrovamelThread&) {
    kill(Daemon, SIGKILL);
    struct stat Info;
    WaitUntil([&] { return stat(Mounted.c_str(), &Info) != 0 && errno == ENOTCONN; }, 5s);
  };
  RunOnce();
  ASSERT_EQ(Stick.Remount(), "");
  THistory AfterKill;
  ASSERT_TRUE(ParseHistory(ReadFile(Target / kHistoryName), AfterKill))
      << "the history is not whole: " << testing::PrintToString(ReadFile(Target / kHistoryName));
  const std::set<std::string> RecordedAfterKill = RecordedCopies();
  for (const auto& [Name, Size] : CopiesOn(Target))
    EXPECT_TRUE(RecordedAfterKill.count(Name) != 0 || fs::path(Name).extension() == ".mp3") << Name;
  const auto Boxes = TakeBoxes();
  ASSERT_FALSE(Boxes.empty());
  EXPECT_NE(Boxes.back().Text.find("went away"), std::string::npos) << Boxes.back().Text;

  // The next fill goes on from it: its round's lines kept, its record the copies on the stick.
  Form->SetWorkerSetup(nullptr);
  RunOnce();
  EXPECT_EQ(HistoryText(History()).compare(0, First.size(), First), 0);
  EXPECT_GT(History().Lines.size(), Rest.Lines.size());
  EXPECT_EQ(RecordedCopies(), NamesOf(CopiesOn(Target)));
  for (const auto& E : fs::directory_iterator(Target))
    EXPECT_EQ(E.path().filename().string().rfind(".trovamel-", 0) == 0 && E.path().extension() == ".part",
              false)
        << E.path();
}

// A FAT stick the fills leave full, shared with another collection whose lines the history holds,
// read after a remount: each fill writes the history, keeps the other collection's lines, records
// its copies, and lands files new to the round.
TEST_F(FreshLongTest, AFullFatStickSharedWithAnotherCollectionMovesItsRoundOnEachFill) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat16, Image(), Target, 9);
  MakeSongs(Source, 220);
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=64\nExt0=mp3\nFresh=1\n");
  std::string Other = "trovamel-history 1\n";
  for (int I = 0; I < 400; ++I)
    Other += Format("%d\t%d\t1700000000\tanother collection/disc %03d/track.flac\n", 1 + I % 3, 1000 + I, I);
  WriteFile(Target / kHistoryName, Other);
  THistory OtherLines;
  ASSERT_TRUE(ParseHistory(Other, OtherLines));

  std::set<std::string> InRound;
  int Round = 1;
  for (int Fill = 0; Fill < 3; ++Fill) {
    SCOPED_TRACE("fill " + std::to_string(Fill + 1));
    const stickdetail::TRun Run = stickdetail::Run(
        TROVAMEL_BINARY, {TROVAMEL_BINARY, "--fill", "--settings", (Settings / "trovamel.ini").string()},
        120s);
    EXPECT_TRUE(stickdetail::Succeeded(Run)) << Run.Errors;
    EXPECT_EQ(Run.Errors.find("could not be written"), std::string::npos) << Run.Errors;
    ASSERT_TRUE(Stick.Unmount());
    ASSERT_EQ(Stick.Remount(), "");
    const THistory H = History();
    // The other collection's lines first, as they were.
    ASSERT_GE(H.Lines.size(), OtherLines.Lines.size());
    for (std::size_t L = 0; L < OtherLines.Lines.size(); ++L)
      EXPECT_EQ(H.Lines[L].Text, OtherLines.Lines[L].Text);
    const auto Copies = CopiesOn(Target);
    std::set<std::string> Names;
    for (const auto& [Name, Size] : Copies)
      Names.insert(Name);
    EXPECT_EQ(RecordedCopies(), Names);
    // The stick holds less than the collection: the fill ran up to its room.
    EXPECT_LT(Copies.size(), Songs.size());
    // Files new to the round landed, each once in it; a round that ended gives way to the next.
    std::size_t New = 0;
    for (std::size_t L = OtherLines.Lines.size(); L < H.Lines.size(); ++L) {
      ASSERT_GE(H.Lines[L].Round, Round);
      if (H.Lines[L].Round > Round) {
        EXPECT_EQ(InRound.size(), Songs.size()) << "round " << Round << " ended with songs to come";
        Round = H.Lines[L].Round;
        InRound.clear();
      }
      New += InRound.insert(H.Lines[L].Path).second;
    }
    EXPECT_GT(New, 0u) << "the round did not move";
    EXPECT_EQ(H.Lines.size() - OtherLines.Lines.size(), InRound.size());
  }
}

// A song the user cannot read, the fills run as that user: it is tried once in each round, which then
// ends, and the history stays bounded (one line a song of the round, one a copy) over three rounds.
TEST_F(FreshTest, AnUnreadableSongEndsItsRoundAndTheHistoryStaysBounded) {
  MakeSongs(Source, 30);
  Configure("Fresh=1\n");
  const fs::path Locked = Source / Songs["s05.mp3"].Relative;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Root.c_str(), TestNobody, TestNobody), 0);
    for (const auto& E : fs::recursive_directory_iterator(Root))
      ASSERT_EQ(lchown(E.path().c_str(), TestNobody, TestNobody), 0);
  }
  fs::permissions(Locked, fs::perms::none);
  const fs::path Ini = Settings / "trovamel.ini";
  const fs::path History = Target / kHistoryName;
  const TChildOutcome Child = RunInChild(
      [&](std::string& Output) {
        int Round = 1;
        for (int Fill = 0; Fill < 8 && Round < 4; ++Fill) {
          SCOPED_TRACE("fill " + std::to_string(Fill + 1));
          const stickdetail::TRun Run = stickdetail::Run(
              TROVAMEL_BINARY, {TROVAMEL_BINARY, "--fill", "--settings", Ini.string()}, 120s);
          EXPECT_TRUE(stickdetail::Succeeded(Run)) << Run.Errors;
          THistory H;
          EXPECT_TRUE(ParseHistory(ReadFile(History), H));
          const std::size_t Sources = LinesOf(H, THistoryKind::Source).size();
          const std::size_t Tried = LinesOf(H, THistoryKind::Tried).size();
          EXPECT_LE(Sources + Tried, Songs.size()) << ReadFile(History);
          EXPECT_LE(Tried, 1u);
          EXPECT_EQ(LinesOf(H, THistoryKind::Copy).size(), CopiesOn(Target).size());
          for (const THistoryLine& Line : H.Lines)
            if (!Line.OnTarget()) Round = std::max(Round, Line.Round);
          Output += Format("fill %d: round %d, %zu lines\n", Fill + 1, Round, H.Lines.size());
        }
        EXPECT_GE(Round, 3) << "the rounds did not move past the song that cannot be read";
        return ChildOk;
      },
      TChildUser::Another, 300s);
  fs::permissions(Locked, fs::perms::owner_all);
  if (Child.ExitCode == ChildSkip) GTEST_SKIP() << Child.Output;
  EXPECT_EQ(Child.ExitCode, ChildOk) << Child;
}

// The program killed (SIGKILL) in mid-fill, read after a remount: the history is whole, names only
// copies that are there, and every whole copy it does not name is one the next fill clears; after
// that fill the record is the stick's copies again.
TEST_F(FreshLongTest, AFillKilledInMidCopyLeavesNoCopyOutsideTheRecordOrTheClearing) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Image(), Target, 32);
  MakeSongs(Source, 200);
  WriteSettings("Directory=" + Source.string() +
                "\nLetter=F\nSize=64\nExt0=mp3\nFresh=1\nPlaylist=car.m3u\n");
  const std::string Ini = (Settings / "trovamel.ini").string();
  const pid_t Child = SpawnProgram(TROVAMEL_BINARY, {"--fill", "--quiet", "--settings", Ini});
  ASSERT_GT(Child, 0);
  // Killed once a good part of the copies has landed.
  const bool Reached = WaitUntil([&] { return CopiesOn(Target).size() >= 80; }, 60s);
  kill(Child, SIGKILL);
  const int Code = WaitForExit(Child);
  ASSERT_TRUE(Reached) << "the fill did not reach its 80th copy: it ended with " << Code << ", "
                       << CopiesOn(Target).size() << " copies";
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  THistory Whole;
  ASSERT_TRUE(ParseHistory(ReadFile(Target / kHistoryName), Whole)) << "the history is not whole";
  const auto Left = CopiesOn(Target);
  for (const std::string& Recorded : RecordedCopies())
    EXPECT_TRUE(Left.count(Recorded)) << Recorded << " is recorded but not there";
  std::size_t Unrecorded = 0;
  const std::set<std::string> Recorded = RecordedCopies();
  for (const auto& [Name, Size] : Left)
    if (!Recorded.count(Name)) {
      ++Unrecorded;
      // Not in the record: the clearing's extensions find it.
      EXPECT_EQ(fs::path(Name).extension(), ".mp3") << Name;
    }
  std::cout << Left.size() << " copies left, " << Unrecorded << " of them not in the record\n";

  const stickdetail::TRun Next =
      stickdetail::Run(TROVAMEL_BINARY, {TROVAMEL_BINARY, "--fill", "--settings", Ini}, 120s);
  EXPECT_TRUE(stickdetail::Succeeded(Next)) << Next.Errors;
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  std::set<std::string> Names;
  for (const auto& [Name, Size] : CopiesOn(Target))
    Names.insert(Name);
  EXPECT_EQ(RecordedCopies(), Names);
  for (const auto& E : fs::directory_iterator(Target))
    EXPECT_FALSE(E.path().filename().string().rfind(".trovamel-", 0) == 0 && E.path().extension() == ".part")
        << E.path();
}

TEST_F(FreshTest, ASeedRepeatsThePicksWithAndWithoutFreshPicks) {
  MakeSongs(Source, 30);
  const auto Copies = [this](const std::vector<std::string>& More) {
    std::vector<std::string> Args = {"--seed", "7", "--json"};
    Args.insert(Args.end(), More.begin(), More.end());
    std::vector<std::pair<std::string, std::string>> List;
    const nlohmann::json Document = nlohmann::json::parse(RunCommandLine(Args));
    for (const auto& C : Document["copies"])
      List.emplace_back(C["source"], C["landed"]);
    return List;
  };
  // Without fresh picks a history changes nothing: the picks are those of a seed alone.
  Configure("Fresh=0\n");
  const auto Plain = Copies({"--dry-run"});
  ASSERT_FALSE(Plain.empty());
  WriteFile(Target / kHistoryName, HistoryOfAllBut("s01.mp3"));
  Configure("Fresh=1\n");
  const auto OnlyFresh = Copies({"--dry-run"});
  ASSERT_FALSE(OnlyFresh.empty());
  EXPECT_EQ(fs::path(OnlyFresh.front().first).filename(), "s01.mp3")
      << "the history does not match the songs";
  Configure("Fresh=0\n");
  EXPECT_EQ(Copies({"--dry-run"}), Plain);
  fs::remove(Target / kHistoryName);

  // With them, a seeded dry run foresees the real run copy for copy, history and all.
  Configure("Fresh=1\n");
  RunOnce();
  TakeBoxes();
  const auto Foreseen = Copies({"--dry-run"});
  ASSERT_FALSE(Foreseen.empty());
  EXPECT_EQ(Copies({}), Foreseen);
}

// A history the fill cannot write (made immutable on an ext4 stick): the copies still land whole, the
// warning names the history, and the run fails, since the next fill would not know what this one did.
TEST_F(FreshLongTest, AHistoryThatCannotBeWrittenFailsTheFillWithFreshPicks) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Ext4, Image(), Target, 32);
  MakeSongs(Source, 12);
  Configure("Fresh=1\n");
  RunCommandLine();
  const std::string Before = ReadFile(Target / kHistoryName);
  const std::string Chattr = stickdetail::FindProgram("chattr");
  if (Chattr.empty()) GTEST_SKIP() << "no chattr (package e2fsprogs)";
  const stickdetail::TRun Fix =
      stickdetail::Run(Chattr, {Chattr, "+i", (Target / kHistoryName).string()}, 10s);
  if (!stickdetail::Succeeded(Fix)) GTEST_SKIP() << "cannot make the history immutable: " << Fix.Errors;
  struct TLetItGo {
    std::string Chattr, File;
    ~TLetItGo() { stickdetail::Run(Chattr, {Chattr, "-i", File}, 10s); }
  } LetItGo{Chattr, (Target / kHistoryName).string()};

  const stickdetail::TRun Run = stickdetail::Run(
      TROVAMEL_BINARY, {TROVAMEL_BINARY, "--fill", "--settings", (Settings / "trovamel.ini").string()}, 120s);
  ASSERT_TRUE(Run.Ended && WIFEXITED(Run.Status)) << stickdetail::Failure("trovamel", Run);
  EXPECT_EQ(WEXITSTATUS(Run.Status), 1) << Run.Errors;
  EXPECT_NE(Run.Errors.find("The history on F: could not be written: Access is denied."), std::string::npos)
      << Run.Errors;
  // Read back from the stick mounted again: whole copies, the old history as it was.
  stickdetail::Run(Chattr, {Chattr, "-i", (Target / kHistoryName).string()}, 10s);
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  EXPECT_EQ(ReadFile(Target / kHistoryName), Before);
  const auto Copies = CopiesOn(Target);
  EXPECT_FALSE(Copies.empty());
  for (const auto& [Name, Size] : Copies) {
    const auto Song = Songs.find(Name);
    if (Song == Songs.end()) continue; // a name the landing numbered against a taken one
    EXPECT_EQ(Size, Song->second.Size) << Name;
  }
}
