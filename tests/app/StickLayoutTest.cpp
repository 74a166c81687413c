// Sticks laid out for cars and players, on real sticks through both fronts: numbered folders, play
// numbers and the playlist; the clearing of what an earlier fill laid out; and faults that must
// never leave a playlist naming a file that is not there.
#include "tests/app/StickAppFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <sstream>

#include "fill/FreshHistory.h"
#include "tests/support/Spawn.h"

using namespace apptest;

namespace {

// One way to lay the stick out. Columns: copies per folder, play numbers, playlist name.
struct TLayoutRow {
  int PerFolder;
  bool Numbered;
  std::string Playlist;
};

std::string RowName(const TLayoutRow& Row) {
  return "FilesPerFolder=" + std::to_string(Row.PerFolder) + " Numbered=" + (Row.Numbered ? "1" : "0") +
         " Playlist=" + Row.Playlist;
}

std::string LayoutLines(const TLayoutRow& Row) {
  return "FilesPerFolder=" + std::to_string(Row.PerFolder) + "\nNumbered=" + (Row.Numbered ? "1" : "0") +
         "\nPlaylist=" + Row.Playlist + "\n";
}

// The lines of a playlist after its first, each without its CRLF; fails the test when the text is
// not UTF-8 without a byte-order mark, "#EXTM3U" first, and CRLF after every line.
std::vector<std::string> PlaylistLines(const std::string& Text) {
  std::vector<std::string> Lines;
  EXPECT_EQ(Text.rfind("#EXTM3U\r\n", 0), 0u) << "no #EXTM3U first, or a byte-order mark before it";
  std::size_t At = Text.find("\r\n");
  if (At == std::string::npos) return Lines;
  for (At += 2; At < Text.size();) {
    const std::size_t End = Text.find("\r\n", At);
    if (End == std::string::npos) {
      ADD_FAILURE() << "a last line without CRLF: " << Text.substr(At);
      break;
    }
    const std::string Line = Text.substr(At, End - At);
    EXPECT_EQ(Line.find('\n'), std::string::npos) << "a bare LF in " << Line;
    Lines.push_back(Line);
    At = End + 2;
  }
  return Lines;
}

// A playlist line as a path below the root: the FAT family's "\" between folder and name.
std::string LinePath(const std::string& Line) {
  std::string Path = Line;
  std::replace(Path.begin(), Path.end(), '\\', '/');
  return Path;
}

bool IsDigits(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// What a fill left on the stick: each copy (.mp3) by its path below the root.
std::map<std::string, std::string> CopiesOn(const fs::path& Target) {
  std::map<std::string, std::string> Copies;
  for (const std::string& Name : FilesBelow(Target))
    if (Name.size() > 4 && Name.compare(Name.size() - 4, 4, ".mp3") == 0)
      Copies[Name] = ReadFile(Target / Name);
  return Copies;
}

// The folders directly in the root.
std::set<std::string> FoldersIn(const fs::path& Target) {
  std::set<std::string> Folders;
  for (const auto& E : fs::directory_iterator(Target))
    if (E.is_directory()) Folders.insert(E.path().filename().string());
  return Folders;
}

// A stick, sources of distinct contents, and fills through either front.
class StickLayoutFixture : public StickAppTest {
protected:
  void MakeSources(int Count) {
    std::mt19937_64 Random(28);
    // Names that sort otherwise than any pick order would, some of them twins in two folders.
    const char* const Stems[] = {"Zulu", "alpha", "10 Tracks", "1", "_x", "\xC3\xA9t\xC3\xA9", "Mixed Case"};
    for (int I = 0; I < Count; ++I) {
      std::string Content = "source " + std::to_string(I) + "\n";
      Content.resize(2000 + static_cast<std::size_t>(I) * 97, static_cast<char>('a' + I % 26));
      const std::string Name = std::string(Stems[I % 7]) + " " + std::to_string(I / 7) + ".mp3";
      WriteFile((I % 2 ? Source / "sub" : Source) / Name, Content);
      Sources.insert(Content);
    }
  }

  void Configure(const TLayoutRow& Row, const std::string& Size = "1") {
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=" + Size + "\nExt0=mp3\n" +
                  LayoutLines(Row));
  }

  // A fill through the command line; the copies it reports landing.
  int FillFromTheCommandLine(const std::vector<std::string>& More = {}) {
    std::vector<std::string> Arguments = {TROVAMEL_BINARY, "--fill", "--settings",
                                          (Settings / "trovamel.ini").string()};
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    Run = stickdetail::Run(TROVAMEL_BINARY, Arguments, std::chrono::seconds(120));
    EXPECT_TRUE(stickdetail::Succeeded(Run)) << stickdetail::Failure("trovamel", Run) << "\n" << Run.Errors;
    int Files = -1;
    std::sscanf(Run.Output.c_str(), "Trovamel - %d files", &Files);
    return Files;
  }

  int FillFromTheWindow() {
    RunOnce();
    for (const auto& Box : TakeBoxes())
      ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;
    return Form->Worker()->CopiedFiles();
  }

  // Checks what one fill laid out by Row, Landed copies reported: whole copies, the play order as
  // the playlist and the numbers tell it, and the folders.
  void ExpectLaidOut(const TLayoutRow& Row, int Landed) {
    const std::map<std::string, std::string> Copies = CopiesOn(Target);
    ASSERT_EQ(static_cast<int>(Copies.size()), Landed);
    ASSERT_GT(Landed, 0);
    for (const auto& [Path, Content] : Copies)
      EXPECT_TRUE(Sources.count(Content)) << Path << " is not a whole copy of a source";

    // The play order as the stick tells it.
    std::vector<std::string> Order;
    if (!Row.Playlist.empty()) {
      ASSERT_TRUE(fs::exists(Target / Row.Playlist)) << "no playlist";
      for (const std::string& Line : PlaylistLines(ReadFile(Target / Row.Playlist))) {
        // exFAT and FAT sticks alike: the FAT family's separator, and no other.
        EXPECT_EQ(Line.find('/'), std::string::npos) << Line;
        EXPECT_EQ(Line.find('\\') != std::string::npos, Row.PerFolder > 0) << Line;
        Order.push_back(LinePath(Line));
      }
      // Each line a landed copy, each copy once.
      EXPECT_EQ(std::set<std::string>(Order.begin(), Order.end()).size(), Order.size())
          << "a copy listed twice";
      for (const std::string& Path : Order)
        EXPECT_TRUE(Copies.count(Path)) << "the playlist names " << Path << ", which is not on the stick";
      EXPECT_EQ(static_cast<int>(Order.size()), Landed);
    } else {
      EXPECT_FALSE(fs::exists(Target / "trovamel.m3u8"));
    }

    if (Row.Numbered) {
      // By play number: 1 to Landed, one width for all, each once.
      std::map<int, std::string> ByNumber;
      std::set<std::size_t> Widths;
      for (const auto& [Path, Content] : Copies) {
        const std::string Name = fs::path(Path).filename().string();
        const std::size_t Space = Name.find(' ');
        ASSERT_NE(Space, std::string::npos) << Path;
        ASSERT_TRUE(IsDigits(Name.substr(0, Space))) << Path << " does not start with its play number";
        Widths.insert(Space);
        EXPECT_TRUE(ByNumber.emplace(std::stoi(Name.substr(0, Space)), Path).second) << Path;
      }
      EXPECT_EQ(Widths, (std::set<std::size_t>{3})) << "the numbers are not of one width of 3";
      ASSERT_EQ(ByNumber.begin()->first, 1);
      ASSERT_EQ(ByNumber.rbegin()->first, Landed) << "a gap among the numbers";
      std::vector<std::string> ByNumbers;
      for (const auto& [N, Path] : ByNumber)
        ByNumbers.push_back(Path);
      if (!Order.empty()) {
        EXPECT_EQ(ByNumbers, Order) << "the playlist plays otherwise than the numbers";
      }
      Order = ByNumbers;
      // What players that sort by name play.
      std::vector<std::string> Sorted = Order;
      std::sort(Sorted.begin(), Sorted.end());
      EXPECT_EQ(Sorted, Order) << "names do not sort in play order";
    }

    const std::set<std::string> Folders = FoldersIn(Target);
    if (Row.PerFolder == 0) {
      EXPECT_TRUE(Folders.empty()) << "a folder was made: " << *Folders.begin();
      for (const auto& [Path, Content] : Copies)
        EXPECT_EQ(Path.find('/'), std::string::npos) << Path << " is not in the root";
      return;
    }
    // At most N a folder, in folders 001, 002, ... each full before the next one starts.
    std::map<std::string, int> PerFolder;
    for (const auto& [Path, Content] : Copies) {
      const std::string Folder = fs::path(Path).parent_path().string();
      ASSERT_EQ(Folder.size(), 3u) << Path;
      ASSERT_TRUE(IsDigits(Folder)) << Path;
      ++PerFolder[Folder];
    }
    int Index = 0;
    for (const auto& [Folder, Count] : PerFolder) {
      EXPECT_EQ(Folder, Format("%03d", ++Index));
      EXPECT_LE(Count, Row.PerFolder) << Folder;
      if (Index < static_cast<int>(PerFolder.size())) {
        EXPECT_EQ(Count, Row.PerFolder) << Folder << " is not full";
      }
    }
    EXPECT_EQ(Folders.size(), PerFolder.size()) << "a folder holds no copy";
    // Folders follow the play order.
    for (std::size_t I = 0; I < Order.size(); ++I) {
      EXPECT_EQ(fs::path(Order[I]).parent_path().string(),
                Format("%03d", static_cast<int>(I) / Row.PerFolder + 1))
          << Order[I];
    }
  }

  void EmptyTheStick() {
    for (const auto& E : fs::directory_iterator(Target))
      fs::remove_all(E.path());
  }

  // Three fills in a row on a stick of GetParam's kind, Numbered=1, sources named of 1 to 120
  // characters, in Folder ("" the root) with PerFolder copies a folder (0 for none): read with fatsort
  // on the unmounted image after each, every folder the fill made lists its entries in play order.
  // More is further settings lines.
  void ExpectThreeFillsReadInPlayOrder(const std::string& Folder, int PerFolder, std::string More = "");

  std::set<std::string> Sources;
  stickdetail::TRun Run;
};

class StickLayoutLongTest : public StickLayoutFixture, public ::testing::WithParamInterface<TStickKind> {};

std::string KindName(const ::testing::TestParamInfo<TStickKind>& Info) {
  return StickKindName(Info.param);
}

} // namespace

TEST_P(StickLayoutLongTest, EachLayoutOnBothFronts) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  MakeSources(23);
  const std::vector<TLayoutRow> Rows = {
      {0, false, ""},
      {3, false, ""},
      {0, true, ""},
      {0, false, "trovamel.m3u8"},
      {1, false, "car.m3u"},
      {5, true, ""},
      {4, true, "trovamel.m3u8"},
  };
  for (std::size_t I = 0; I < Rows.size(); ++I)
    for (const bool Window : {true, false}) {
      // Every row once from each front; the plain one and the full one are where both must agree.
      if (Window != (I % 2 == 0) && I != 0 && I + 1 != Rows.size()) continue;
      SCOPED_TRACE(RowName(Rows[I]) + (Window ? " (window)" : " (command line)"));
      EmptyTheStick();
      Configure(Rows[I]);
      const int Landed = Window ? FillFromTheWindow() : FillFromTheCommandLine();
      EXPECT_EQ(Landed, 23) << "the budget holds every source";
      ExpectLaidOut(Rows[I], Landed);
    }
}

TEST_P(StickLayoutLongTest, ASecondFillRemovesOnlyTheFoldersItEmptied) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  MakeSources(20);
  const TLayoutRow Row = {2, true, "trovamel.m3u8"};
  Configure(Row);
  ASSERT_EQ(FillFromTheWindow(), 20);
  ASSERT_TRUE(fs::is_directory(Target / "010"));
  // A user's file in one numbered folder, a numbered folder of the user's, empty, and another folder.
  WriteFile(Target / "003" / "mine.txt", "kept\n");
  fs::create_directories(Target / "042");
  fs::create_directories(Target / "Music");
  // Fewer sources: the next fill makes five copies.
  std::vector<fs::path> Left;
  for (const auto& E : fs::recursive_directory_iterator(Source))
    if (E.is_regular_file()) Left.push_back(E.path());
  std::sort(Left.begin(), Left.end());
  for (std::size_t I = 5; I < Left.size(); ++I)
    fs::remove(Left[I]);

  FillFromTheCommandLine({"--dry-run"});
  EXPECT_EQ(CopiesOn(Target).size(), 20u) << "the dry run changed the stick";
  std::set<std::string> Listed;
  {
    std::istringstream Lines(Run.Output);
    for (std::string Line; std::getline(Lines, Line);)
      Listed.insert(Line);
  }
  // Folders with a final "/"; every emptied one, none of those that stay.
  std::set<std::string> Folders;
  for (const std::string& Line : Listed)
    if (!Line.empty() && Line.back() == '/')
      Folders.insert(fs::path(Line.substr(0, Line.size() - 1)).filename());
  EXPECT_EQ(Folders, (std::set<std::string>{"001", "002", "004", "005", "006", "007", "008", "009", "010"}))
      << Run.Output;
  EXPECT_TRUE(Listed.count((Target / "trovamel.m3u8").string())) << Run.Output;

  EXPECT_EQ(FillFromTheCommandLine(), 5);
  EXPECT_EQ(FoldersIn(Target), (std::set<std::string>{"001", "002", "003", "042", "Music"}));
  EXPECT_EQ(ReadFile(Target / "003" / "mine.txt"), "kept\n");
  std::map<std::string, int> PerFolder;
  for (const auto& [Path, Content] : CopiesOn(Target))
    ++PerFolder[fs::path(Path).parent_path().string()];
  // 003 had room for one beside the user's file.
  EXPECT_EQ(PerFolder, (std::map<std::string, int>{{"001", 2}, {"002", 2}, {"003", 1}}));
  const std::vector<std::string> Lines = PlaylistLines(ReadFile(Target / "trovamel.m3u8"));
  EXPECT_EQ(Lines.size(), 5u);
  for (const std::string& Line : Lines)
    EXPECT_TRUE(fs::exists(Target / LinePath(Line))) << Line;
}

// The report says each copy's folder and play number, a seeded dry run foresees them, and the
// playlist's lines are the report's copies.
TEST_P(StickLayoutLongTest, TheReportGivesFoldersAndNumbersAsTheDryRunForesawThem) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  MakeSources(12);
  // Copies of an earlier fill, and a user's file in a numbered folder.
  WriteFile(Target / "001" / "0007 old.mp3", "old");
  WriteFile(Target / "002" / "mine.txt", "kept\n");
  Configure({3, true, "trovamel.m3u8"});
  const auto Copies = [](const std::string& Out) {
    std::vector<std::tuple<std::string, std::string, int>> Found;
    const nlohmann::json Document = nlohmann::json::parse(Out, nullptr, false);
    EXPECT_FALSE(Document.is_discarded()) << Out;
    if (Document.is_discarded()) return Found;
    for (const auto& Copy : Document["copies"])
      Found.emplace_back(Copy["landed"].get<std::string>(),
                         Copy["folder"].is_null() ? "" : Copy["folder"].get<std::string>(),
                         Copy["play_number"].is_null() ? 0 : Copy["play_number"].get<int>());
    return Found;
  };
  FillFromTheCommandLine({"--dry-run", "--seed", "5", "--json"});
  const auto Foreseen = Copies(Run.Output);
  EXPECT_EQ(FillFromTheCommandLine({"--seed", "5", "--json"}), -1) << "a summary beside the JSON";
  const auto Landed = Copies(Run.Output);
  ASSERT_EQ(Landed.size(), 12u);
  EXPECT_EQ(Foreseen, Landed) << "the dry run foresaw other folders, numbers or names";

  const std::vector<std::string> Lines = PlaylistLines(ReadFile(Target / "trovamel.m3u8"));
  ASSERT_EQ(Lines.size(), Landed.size());
  for (std::size_t I = 0; I < Landed.size(); ++I) {
    const auto& [Path, Folder, Number] = Landed[I];
    SCOPED_TRACE(Path);
    const fs::path Relative = fs::relative(fs::path(Path), Target);
    EXPECT_EQ(LinePath(Lines[I]), Relative.string()) << "the playlist's lines are not the report's copies";
    EXPECT_EQ(Relative.parent_path().string(), Folder);
    EXPECT_EQ(Number, static_cast<int>(I) + 1);
    EXPECT_EQ(Relative.filename().string().rfind(Format("%03d ", Number), 0), 0u);
    EXPECT_TRUE(fs::exists(Path));
  }
  // 001 was emptied and removed, so it starts afresh; 002 had room for two beside the user's file.
  std::map<std::string, int> PerFolder;
  for (const auto& [Path, Folder, Number] : Landed)
    ++PerFolder[Folder];
  EXPECT_EQ(PerFolder,
            (std::map<std::string, int>{{"001", 3}, {"002", 2}, {"003", 3}, {"004", 3}, {"005", 1}}));
  EXPECT_EQ(ReadFile(Target / "002" / "mine.txt"), "kept\n");
}

// A plain fill after a laid-out one removes no folder and leaves the old playlist, which it does not
// know of: only the settings' own playlist is the clearing's.
TEST_P(StickLayoutLongTest, APlainFillRemovesNoFolder) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  MakeSources(6);
  Configure({2, false, ""});
  ASSERT_EQ(FillFromTheWindow(), 6);
  Configure({0, false, ""});
  ASSERT_EQ(FillFromTheCommandLine(), 6);
  EXPECT_EQ(FoldersIn(Target), (std::set<std::string>{"001", "002", "003"}));
  for (const auto& [Path, Content] : CopiesOn(Target))
    EXPECT_EQ(Path.find('/'), std::string::npos) << Path;
}

// The playlist renamed, then dropped, between fills, read after a remount: the one a fill wrote goes
// with the next fill whatever its settings say, so no playlist on the stick names a missing file;
// the user's own, and a recorded one the user rewrote since, stay as they were.
TEST_P(StickLayoutLongTest, ARenamedOrDroppedPlaylistGoesAndTheUsersOwnStays) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  MakeSources(12);
  const std::string Own = "#EXTM3U\nmine.mp3\n";
  WriteFile(Target / "mine.m3u", Own);
  const auto Remount = [&] {
    ASSERT_TRUE(Stick.Unmount());
    ASSERT_EQ(Stick.Remount(), "");
  };
  // Every playlist on the stick names files that are there.
  const auto ExpectWhole = [&] {
    for (const auto& E : fs::directory_iterator(Target)) {
      const std::string Name = E.path().filename().string();
      if (E.path().extension() != ".m3u" || Name == "mine.m3u") continue;
      std::istringstream Lines(ReadFile(E.path()));
      for (std::string Line; std::getline(Lines, Line);) {
        if (!Line.empty() && Line.back() == '\r') Line.pop_back();
        if (Line.empty() || Line[0] == '#') continue;
        std::replace(Line.begin(), Line.end(), '\\', '/');
        EXPECT_TRUE(fs::exists(Target / Line)) << Name << " names " << Line << ", which is not there";
      }
    }
  };
  Configure({0, false, "car.m3u"});
  FillFromTheCommandLine();
  Remount();
  ASSERT_TRUE(fs::exists(Target / "car.m3u"));
  Configure({0, false, "other.m3u"});
  FillFromTheCommandLine();
  Remount();
  EXPECT_FALSE(fs::exists(Target / "car.m3u")) << "the playlist of the fill before stayed";
  ASSERT_TRUE(fs::exists(Target / "other.m3u"));
  ExpectWhole();
  Configure({0, false, ""});
  FillFromTheWindow();
  Remount();
  EXPECT_FALSE(fs::exists(Target / "other.m3u")) << "the playlist of the fill before stayed";
  ExpectWhole();
  EXPECT_EQ(ReadFile(Target / "mine.m3u"), Own);

  // A recorded playlist the user rewrote since is the user's now.
  Configure({0, false, "car.m3u"});
  FillFromTheCommandLine();
  const std::string Rewritten = "#EXTM3U\nmy own now.mp3\n";
  // Made anew: fuse.fusefat does not grow a file it truncated.
  fs::remove(Target / "car.m3u");
  WriteFile(Target / "car.m3u", Rewritten);
  Configure({0, false, ""});
  FillFromTheCommandLine();
  Remount();
  EXPECT_EQ(ReadFile(Target / "car.m3u"), Rewritten);
  EXPECT_EQ(ReadFile(Target / "mine.m3u"), Own);
}

namespace {

// Each folder of the unmounted stick on Device with its entries in the order of its directory
// entries, as a player that ignores names reads them: "/" for the root, "/001/" for a folder below
// it. Read by Reader (fatsort, which lists the order without changing it); empty, with Why set, when
// it cannot.
std::map<std::string, std::vector<std::string>> DirectoryOrder(const std::string& Reader,
                                                               const std::string& Device, std::string& Why) {
  std::map<std::string, std::vector<std::string>> Folders;
  const stickdetail::TRun Listed = stickdetail::Run(Reader, {Reader, "-l", Device}, std::chrono::seconds(60));
  if (!stickdetail::Succeeded(Listed)) {
    Why = stickdetail::Failure("fatsort", Listed);
    return Folders;
  }
  std::istringstream Lines(Listed.Output);
  std::vector<std::string>* Folder = nullptr;
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.empty()) continue;
    if (Line.front() == '/') {
      Folder = &Folders[Line];
      continue;
    }
    if (Folder) Folder->push_back(Line);
  }
  if (Folders.empty()) Why = "fatsort listed no folder: " + stickdetail::LastLine(Listed.Output);
  return Folders;
}

// Sources named from 1 to 120 characters, of mixed lengths in no order, more than one fill takes:
// a name's run of directory entries differs from the next one's.
void MakeNamesOfMixedLengths(const fs::path& Source, int Count) {
  std::mt19937_64 Random(120);
  std::uniform_int_distribution<int> Length(1, 120), Size(6000, 12000);
  for (int I = 0; I < Count; ++I) {
    std::string Stem = std::to_string(I) + "_";
    Stem.resize(static_cast<std::size_t>(Length(Random)), static_cast<char>('a' + I % 26));
    WriteFile(Source / (Stem + ".mp3"), "source " + std::to_string(I) + std::string(Size(Random), 'x'));
  }
}

// Names that start with their play number, in the order listed, as numbers.
std::vector<int> PlayNumbersOf(const std::vector<std::string>& Entries) {
  std::vector<int> Played;
  for (const std::string& Name : Entries)
    if (!Name.empty() && Name[0] >= '0' && Name[0] <= '9') Played.push_back(std::atoi(Name.c_str()));
  return Played;
}

} // namespace

void StickLayoutFixture::ExpectThreeFillsReadInPlayOrder(const std::string& Folder, int PerFolder,
                                                         std::string More) {
  const std::string Reader = stickdetail::FindProgram("fatsort");
  if (Reader.empty()) GTEST_SKIP() << "fatsort not found on PATH (package fatsort)";
  const TStickKind Kind = dynamic_cast<const ::testing::WithParamInterface<TStickKind>&>(*this).GetParam();
  // Large enough for FAT32's count of clusters, which fatsort holds to.
  MAKE_STICK_OR_SKIP(Stick, Kind, Image(), Target, 64);
  fs::remove_all(Source);
  fs::create_directories(Source);
  MakeNamesOfMixedLengths(Source, 300);
  Configure({PerFolder, true, ""});
  if (!Folder.empty()) More += "TargetFolder=" + Folder + "\n";
  WriteFile(Settings / "trovamel.ini", ReadFile(Settings / "trovamel.ini") + More);
  const std::string Listed = Folder.empty() ? "/" : "/" + Folder + "/";
  for (int Fill = 1; Fill <= 3; ++Fill) {
    SCOPED_TRACE("fill " + std::to_string(Fill));
    const int Landed = FillFromTheCommandLine({"--seed", std::to_string(Fill)});
    ASSERT_GT(Landed, 60) << "too few copies for three folders";
    ASSERT_LT(Landed, 300) << "every source fits: the picks would not change from one fill to the next";
    ASSERT_TRUE(Stick.Unmount());
    std::string Why;
    const auto Folders = DirectoryOrder(Reader, Stick.Device(), Why);
    ASSERT_EQ(Stick.Remount(), "");
    ASSERT_FALSE(Folders.empty()) << Why;
    ASSERT_EQ(Folders.count(Listed), 1u) << "fatsort lists no " << Listed;

    if (PerFolder == 0) {
      std::vector<int> InOrder(static_cast<std::size_t>(Landed));
      std::iota(InOrder.begin(), InOrder.end(), 1);
      EXPECT_EQ(PlayNumbersOf(Folders.at(Listed)), InOrder) << Listed << " does not read in play order";
      continue;
    }
    std::vector<std::string> Numbered;
    for (const std::string& Name : Folders.at(Listed))
      if (IsDigits(Name)) Numbered.push_back(Name);
    std::vector<std::string> Sorted = Numbered;
    std::sort(Sorted.begin(), Sorted.end());
    EXPECT_EQ(Numbered, Sorted) << Listed << " holds the numbered folders out of play order";
    ASSERT_EQ(Sorted.size(), static_cast<std::size_t>((Landed + PerFolder - 1) / PerFolder));
    int Next = 1;
    for (const std::string& Numbers : Sorted) {
      const std::vector<std::string>& Entries = Folders.at(Listed + Numbers + "/");
      std::vector<int> InOrder(Entries.size());
      std::iota(InOrder.begin(), InOrder.end(), Next);
      EXPECT_EQ(PlayNumbersOf(Entries), InOrder) << Numbers << " does not read in play order";
      Next += static_cast<int>(Entries.size());
    }
    EXPECT_EQ(Next, Landed + 1);
  }
}

// Players that ignore names play a folder in the order of its directory entries: in every folder a
// fill made, that order is the play order, and the numbered folders follow one another so in the
// root, over fills that each clear the one before.
TEST_P(StickLayoutLongTest, EveryFolderTheFillMadeReadsInPlayOrder) {
  ExpectThreeFillsReadInPlayOrder("", 30);
}

// So in a TargetFolder too, its copies in numbered folders or in it directly: the clearing leaves
// it empty, and the fill makes it again.
TEST_P(StickLayoutLongTest, EveryFolderAFillMadeInItsTargetFolderReadsInPlayOrder) {
  // Columns: copies per folder, further settings (the history kept, rewritten as the copies land).
  const std::vector<std::pair<int, std::string>> Rows = {
      {30, ""}, {0, ""}, {0, "Clear=own\nPlaylist=car.m3u\n"}, {30, "Clear=own\n"}};
  for (const auto& [PerFolder, More] : Rows) {
    SCOPED_TRACE("FilesPerFolder=" + std::to_string(PerFolder) + " " + More);
    ExpectThreeFillsReadInPlayOrder("Music", PerFolder, More);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Stick.Unmount());
    Stick.Release();
  }
}

INSTANTIATE_TEST_SUITE_P(, StickLayoutLongTest, ::testing::Values(TStickKind::ExFat, TStickKind::Fat32),
                         KindName);

namespace {

// Every line of the playlist on the stick names a file that is there; true when there is none.
void ExpectPlaylistResolves(const fs::path& Target, const std::string& Name) {
  if (!fs::exists(Target / Name)) return;
  for (const std::string& Line : PlaylistLines(ReadFile(Target / Name)))
    EXPECT_TRUE(fs::exists(Target / LinePath(Line))) << "the playlist names a missing file: " << Line;
}

} // namespace

using StickLayoutFaultLongTest = StickLayoutFixture;

TEST_F(StickLayoutFaultLongTest, AStickPulledInMidFillLeavesNoPlaylistNamingAMissingFile) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Image(), Target, 64);
  MakeSources(30);
  const TLayoutRow Row = {4, true, "trovamel.m3u8"};
  Configure(Row);
  ASSERT_EQ(FillFromTheWindow(), 30);
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");

  std::atomic<int> Tries{0};
  bool Died = false;
  const pid_t Daemon = Stick.DaemonPid();
  ASSERT_GT(Daemon, 0);
  const fs::path Mounted = Target;
  Form->SetWorkerSetup([&, Daemon, Mounted](TTrovamelThread& W) {
    W.SetBeforeCopy([&, Daemon, Mounted](const std::string&) {
      if (++Tries != 9) return;
      ::kill(Daemon, SIGKILL);
      struct stat Info;
      Died = WaitUntil([&] { return ::stat(Mounted.c_str(), &Info) != 0 && errno == ENOTCONN; },
                       std::chrono::seconds(5));
    });
  });
  const std::string Filled = Form->ProgressBar1->Text();
  RunOnce();
  ASSERT_TRUE(Died) << "the driver did not die";
  TakeBoxes();
  // The bar and the caption tell the failure, never the fill before.
  EXPECT_EQ(Form->ProgressBar1->Text().rfind("Failed: F: went away; ", 0), 0u) << Form->ProgressBar1->Text();
  EXPECT_EQ(Form->Caption(), "Trovamel - " + Form->ProgressBar1->Text());
  EXPECT_NE(Form->ProgressBar1->Text(), Filled);
  EXPECT_EQ(Form->ProgressBar1->Hint().find(Filled), std::string::npos) << Form->ProgressBar1->Hint();
  ASSERT_EQ(Stick.Remount(), "");
  ExpectPlaylistResolves(Target, Row.Playlist);
}

TEST_F(StickLayoutFaultLongTest, AStoppedFillLeavesNoPlaylistNamingAMissingFile) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Image(), Target, 32);
  MakeSources(30);
  const TLayoutRow Row = {4, true, "trovamel.m3u8"};
  Configure(Row);
  ASSERT_EQ(FillFromTheWindow(), 30);

  std::atomic<int> Tries{0};
  Form->SetWorkerSetup([&](TTrovamelThread& W) {
    W.SetBeforeCopy([&W, &Tries](const std::string&) {
      if (++Tries == 7) W.Stop();
    });
  });
  RunOnce();
  TakeBoxes();
  const auto Copies = CopiesOn(Target);
  EXPECT_GT(Copies.size(), 0u) << "nothing landed before the stop: nothing was tested";
  EXPECT_LT(Copies.size(), 30u);
  ExpectPlaylistResolves(Target, Row.Playlist);
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  ExpectPlaylistResolves(Target, Row.Playlist);
}

// The window closed in mid-fill, Yes to its question: the copies that landed stay whole, the playlist
// lists exactly them, and the history of fresh picks records them.
TEST_F(StickLayoutFaultLongTest, YesToTheCloseQuestionLeavesWholeCopiesTheirPlaylistAndHistory) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Image(), Target, 32);
  MakeSources(30);
  const TLayoutRow Row = {4, true, "trovamel.m3u8"};
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\nFresh=1\n" +
                LayoutLines(Row));
  std::atomic<int> Tries{0};
  Form->SetWorkerSetup([&](TTrovamelThread& W) {
    W.SetBeforeCopy([this, &Tries](const std::string&) {
      // The close comes from the UI thread, as a user's would.
      if (++Tries == 7) Synchronize([this] { Form->Close(); });
    });
  });
  AnswerYesNo = IDYES;
  RunOnce();
  EXPECT_EQ(CloseQuestions(TakeBoxes()), 1);
  EXPECT_FALSE(Form->Visible());
  const int Landed = Form->Worker()->CopiedFiles();
  ASSERT_GT(Landed, 0) << "nothing landed before the stop: nothing was tested";
  EXPECT_LT(Landed, 30);
  EXPECT_EQ(Form->Worker()->Report().End, TFillEnd::Stopped);
  EXPECT_EQ(Form->ProgressBar1->Text(), Format("Stopped: %d files, ", Landed) +
                                            Format("%.1f MiB", Form->Worker()->BytesOnTarget() / 1048576.0) +
                                            " had landed; the playlist lists them.");
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  ExpectLaidOut(Row, Landed);
  // The history: one source line a copy, and one record of it, each of a copy's size (the sources'
  // sizes differ), and the playlist's record.
  THistory History;
  ASSERT_TRUE(ParseHistory(ReadFile(Target / kHistoryName), History));
  std::multiset<std::int64_t> Sources, Recorded, OnStick;
  for (const THistoryLine& Line : LinesOf(History, THistoryKind::Source))
    Sources.insert(Line.Size);
  for (const THistoryLine& Line : LinesOf(History, THistoryKind::Copy))
    Recorded.insert(Line.Size);
  for (const auto& [Path, Content] : CopiesOn(Target))
    OnStick.insert(static_cast<std::int64_t>(Content.size()));
  EXPECT_EQ(Sources, OnStick);
  EXPECT_EQ(Recorded, OnStick);
  EXPECT_EQ(LinesOf(History, THistoryKind::Playlist).size(), 1u);
}

// Ctrl+C in a terminal fill on a slow FAT stick: exit 130, the stop's line, and a playlist of exactly
// the whole copies that had landed.
TEST_F(StickLayoutFaultLongTest, CtrlCInTheTerminalListsTheCopiesThatLanded) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Image(), Target, 64);
  for (int I = 0; I < 60; ++I) {
    std::string Content = "big source " + std::to_string(I) + "\n";
    Content.resize(300000 + static_cast<std::size_t>(I) * 101, static_cast<char>('a' + I % 26));
    WriteFile(Source / ("big " + std::to_string(I) + ".mp3"), Content);
    Sources.insert(Content);
  }
  const TLayoutRow Row = {0, false, "trovamel.m3u8"};
  Configure(Row, "30");
  const fs::path Errors = Root / "stderr.txt";
  const pid_t Child = SpawnProgram(
      TROVAMEL_BINARY, {"--fill", "--settings", (Settings / "trovamel.ini").string()}, [&Errors] {
        const int Fd = ::open(Errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (Fd >= 0) ::dup2(Fd, 2);
      });
  ASSERT_GT(Child, 0);
  const bool Under = WaitUntil([this] { return CopiesOn(Target).size() >= 3; }, std::chrono::seconds(60),
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  ::kill(Child, SIGINT);
  EXPECT_EQ(WaitForExit(Child), 130) << ReadFile(Errors);
  ASSERT_TRUE(Under) << "no copy landed: " << ReadFile(Errors);
  const int Landed = static_cast<int>(CopiesOn(Target).size());
  ASSERT_LT(Landed, 60) << "the fill ended before the stop: nothing was tested";
  const std::string Said = ReadFile(Errors);
  EXPECT_NE(Said.find(Format("Stopped: %d files, ", Landed)), std::string::npos) << Said;
  EXPECT_NE(Said.find(" had landed; the playlist lists them.\n"), std::string::npos) << Said;
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  ExpectLaidOut(Row, Landed);
}

// The FAT driver of FUSE refuses a folder with EPERM once it has no cluster left for it.
TEST_F(StickLayoutFaultLongTest, AFolderRefusedOnAFullFatStickMeansItIsFull) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Image(), Target, 40);
  MapDrive('F', Target.string());
  {
    std::ofstream Fill(Target / "fill.bin", std::ios::binary);
    const std::string Block(1 << 20, 'x');
    while (Fill.write(Block.data(), static_cast<std::streamsize>(Block.size())))
      ;
  }
  {
    // The last clusters, in smaller pieces.
    std::ofstream Fill(Target / "fill.bin", std::ios::binary | std::ios::app);
    const std::string Block(4096, 'x');
    while (Fill.write(Block.data(), static_cast<std::streamsize>(Block.size())) && Fill.flush())
      ;
  }
  EXPECT_EQ(CreateFolder("F:\\001"), WinError::DiskFull);
  // The driver leaves the name it refused behind; the refusal takes it back.
  EXPECT_FALSE(fs::exists(Target / "001")) << "a half-made folder stayed";
  fs::remove(Target / "fill.bin");
  EXPECT_EQ(CreateFolder("F:\\001"), WinError::Success);
  EXPECT_TRUE(fs::is_directory(Target / "001"));
}

// FAT16 keeps its root in a table of 512 entries: with a folder a copy, the folders fill it.
TEST_F(StickLayoutFaultLongTest, AFullFat16RootOfFoldersEndsTheFillWithWhatLanded) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat16, Image(), Target, 32);
  for (int I = 0; I < 600; ++I)
    WriteFile(Source / Format("%03d.mp3", I), "copy " + std::to_string(I) + "\n");
  Configure({1, false, ""});
  RunOnce();
  int Files = 0;
  for (const auto& [Path, Content] : CopiesOn(Target)) {
    EXPECT_EQ(Content.rfind("copy ", 0), 0u) << Path;
    ++Files;
  }
  const int Folders = static_cast<int>(FoldersIn(Target).size());
  EXPECT_GT(Files, 100);
  EXPECT_LT(Files, 600) << "the root took them all: nothing was tested";
  EXPECT_EQ(Folders, Files) << "a folder without its copy, or one with two";
  EXPECT_EQ(Files, Form->Worker()->CopiedFiles());
  const auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Trovamel");
  EXPECT_EQ(Boxes[0].Text,
            Format("The root folder of F: can hold no more folders; %d files landed in %d folders.", Files,
                   Folders));
}

using StickLayoutSettingsTest = StickLayoutFixture;

TEST_F(StickLayoutSettingsTest, ABadValueIsRefusedBeforeTheClearingOnBothFronts) {
  WriteFile(Source / "a.mp3", "a");
  WriteFile(Target / "old.mp3", "old");
  WriteFile(Target / "trovamel.m3u8", "#EXTM3U\r\nold.mp3\r\n");
  fs::create_directories(Target / "001");
  WriteFile(Target / "001" / "older.mp3", "older");
  // Columns: the layout lines, what the refusal names.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"FilesPerFolder=ten\nPlaylist=trovamel.m3u8\n", "FilesPerFolder=\"ten\""},
      {"FilesPerFolder=2\nNumbered=yes\n", "Numbered=\"yes\""},
      {"FilesPerFolder=2\nPlaylist=lists/car.m3u\n", "Playlist=\"lists/car.m3u\""},
      {"Playlist=car.pls\n", "Playlist=\"car.pls\""},
  };
  for (const auto& [Lines, Named] : Cases) {
    SCOPED_TRACE(Lines);
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n" + Lines);
    RunOnce();
    const auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].Text.find(Named), std::string::npos) << Boxes[0].Text;
    const stickdetail::TRun Refused = stickdetail::Run(
        TROVAMEL_BINARY, {TROVAMEL_BINARY, "--fill", "--settings", (Settings / "trovamel.ini").string()},
        std::chrono::seconds(60));
    EXPECT_TRUE(Refused.Ended && WIFEXITED(Refused.Status) && WEXITSTATUS(Refused.Status) == 1)
        << stickdetail::Failure("trovamel", Refused);
    EXPECT_NE(Refused.Errors.find(Named), std::string::npos) << Refused.Errors;
    EXPECT_EQ(ReadFile(Target / "old.mp3"), "old");
    EXPECT_EQ(ReadFile(Target / "001" / "older.mp3"), "older");
    EXPECT_TRUE(fs::exists(Target / "trovamel.m3u8"));
  }
}

using StickLayoutFolderLongTest = StickLayoutFixture;

// Past 999 folders every folder's name keeps the fill's one width, so name order stays play order;
// a plain folder as the target, as the rule is the same on every target.
TEST_F(StickLayoutFolderLongTest, FolderNamesHaveOneWidthPast999) {
  constexpr int kCopies = 1500;
  for (int I = 0; I < kCopies; ++I)
    WriteFile(Source / ("s" + std::to_string(I) + ".mp3"), "source " + std::to_string(I) + "\n");
  Configure({1, true, ""});

  FillFromTheCommandLine({"--dry-run"});
  EXPECT_NE(Run.Output.find("Numbered folders: 4 digits (0001, 0002, ...).\n"), std::string::npos)
      << Run.Output;
  FillFromTheCommandLine({"--dry-run", "--json"});
  const nlohmann::json Plan = nlohmann::json::parse(Run.Output, nullptr, false);
  ASSERT_FALSE(Plan.is_discarded()) << Run.Output;
  EXPECT_EQ(Plan["plan"]["folder_digits"], 4);

  FillFromTheCommandLine({"--json"});
  const nlohmann::json Filled = nlohmann::json::parse(Run.Output, nullptr, false);
  ASSERT_FALSE(Filled.is_discarded()) << Run.Output;
  ASSERT_EQ(Filled["copies"].size(), static_cast<std::size_t>(kCopies));
  // In play order, as the report gives the copies.
  std::vector<std::string> Played;
  for (const auto& Copy : Filled["copies"])
    Played.push_back(Copy["folder"].get<std::string>());
  const std::set<std::string> Folders = FoldersIn(Target);
  EXPECT_EQ(std::vector<std::string>(Folders.begin(), Folders.end()), Played)
      << "the folders in name order are not the play order";
  EXPECT_EQ(Played.front(), "0001");
  EXPECT_EQ(Played.back(), "1500");
  std::vector<std::string> Paths;
  for (const auto& [Path, Content] : CopiesOn(Target))
    Paths.push_back(Path);
  ASSERT_EQ(Paths.size(), static_cast<std::size_t>(kCopies));
  for (std::size_t I = 0; I < Paths.size(); ++I)
    EXPECT_EQ(Paths[I].rfind(Played[I] + "/" + Format("%04zu ", I + 1), 0), 0u) << Paths[I];
}
