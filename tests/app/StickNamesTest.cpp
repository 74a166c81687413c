// The names and sizes of copies on real sticks: the form each file system takes a name in, numbering,
// the cut of long names, the clearing, and the size limits checked before anything is written.
#include "tests/app/StickAppFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

using namespace apptest;

namespace {

constexpr std::int64_t MiB = 1048576;
constexpr std::int64_t GiB = 1024 * MiB;

std::string RandomBytes(std::mt19937_64& Random, std::size_t Size) {
  std::string Bytes(Size, '\0');
  for (char& B : Bytes)
    B = static_cast<char>(Random());
  return Bytes;
}

std::string Repeat(const std::string& Piece, std::size_t Count) {
  std::string Out;
  for (std::size_t I = 0; I < Count; ++I)
    Out += Piece;
  return Out;
}

std::set<std::string> NamesIn(const fs::path& Folder) {
  std::set<std::string> Names;
  for (const auto& E : fs::directory_iterator(Folder))
    Names.insert(E.path().filename().string());
  return Names;
}

// Temporary copies anywhere below Root; none may outlive a run that ended normally.
std::vector<std::string> PartsBelow(const fs::path& Root) {
  std::vector<std::string> Parts;
  for (const std::string& Name : FilesBelow(Root))
    if (Name.find(".trovamel-") != std::string::npos) Parts.push_back(Name);
  return Parts;
}

std::string CaptionFor(int Files, std::int64_t Bytes, int Failed) {
  std::string Caption =
      Format("Trovamel - %d files, %.1f MiB", Files, static_cast<double>(Bytes) / 1048576.0);
  if (Failed > 0) Caption += ", " + std::to_string(Failed) + " failed";
  return Caption;
}

// A file of Size bytes that takes no room on the disk.
void WriteSparse(const fs::path& Path, std::int64_t Size) {
  fs::create_directories(Path.parent_path());
  const int Handle = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(Handle, 0) << Path;
  EXPECT_EQ(::ftruncate(Handle, static_cast<off_t>(Size)), 0);
  ::close(Handle);
}

// What the image file holds on the host's disk: every data block the stick's driver wrote shows here.
std::int64_t AllocatedBytes(const fs::path& Image) {
  struct stat Info {};
  if (::stat(Image.c_str(), &Info) != 0) return -1;
  return static_cast<std::int64_t>(Info.st_blocks) * 512;
}

std::int64_t FreeBytes(const fs::path& Folder) {
  struct statvfs Info {};
  if (::statvfs(Folder.c_str(), &Info) != 0) return -1;
  return static_cast<std::int64_t>(Info.f_bfree) * static_cast<std::int64_t>(Info.f_frsize);
}

std::string KindName(const ::testing::TestParamInfo<TStickKind>& Info) {
  return StickKindName(Info.param);
}

class StickNamesFixture : public StickAppTest {
protected:
  void UseBudget(const std::string& Size) {
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=" + Size + "\nExt0=mp3\n");
  }

  // What a reader finds once the stick has been unmounted and mounted again.
  void ExpectSameAfterRemount(const std::map<std::string, std::string>& Before) {
    ASSERT_TRUE(Stick.Unmount());
    ASSERT_EQ(Stick.Remount(), "");
    EXPECT_TRUE(ContentsBelow(Target) == Before) << "the stick changed over a remount";
  }

  void ExpectNoBoxes() {
    for (const auto& Box : TakeBoxes())
      ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;
  }
};

class StickNamesLongTest : public StickNamesFixture, public ::testing::WithParamInterface<TStickKind> {
protected:
  bool OnFuseFat() const { return GetParam() != TStickKind::ExFat; }
};

} // namespace

TEST_P(StickNamesLongTest, EachNameLandsInTheFormTheStickTakes) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  struct Row {
    std::string Source, OnExFat, OnFat;
  };
  const Row Rows[] = {
      {"lt<.mp3", "lt_.mp3", "lt_.mp3"},
      {"gt>.mp3", "gt_.mp3", "gt_.mp3"},
      {"AC:DC.mp3", "AC_DC.mp3", "AC_DC.mp3"},
      {"say \"hi\".mp3", "say _hi_.mp3", "say _hi_.mp3"},
      {"pipe|.mp3", "pipe_.mp3", "pipe_.mp3"},
      {"What?.mp3", "What_.mp3", "What_.mp3"},
      {"star*.mp3", "star_.mp3", "star_.mp3"},
      {"ctl\x01x\x1f.mp3", "ctl_x_.mp3", "ctl_x_.mp3"},
      {"bad\xff\xc3.mp3", "bad__.mp3", "bad__.mp3"},
      {"con.mp3", "con_.mp3", "con_.mp3"},
      {"LPT9.mp3", "LPT9_.mp3", "LPT9_.mp3"},
      // Near the reserved stems, but none of them.
      {"com10.mp3", "com10.mp3", "com10.mp3"},
      {"console.mp3", "console.mp3", "console.mp3"},
      {"dots...mp3", "dots.mp3", "dots.mp3"},
      {"space .mp3", "space.mp3", "space.mp3"},
      {"mixed. . .mp3", "mixed.mp3", "mixed.mp3"},
      {"\xc3\xa9t\xc3\xa9 3.mp3", "\xc3\xa9t\xc3\xa9 3.mp3", "ete 3.mp3"},
      {"Stra\xc3\x9f"
       "e.mp3",
       "Stra\xc3\x9f"
       "e.mp3",
       "Strasse.mp3"},
      {"\xc3\xa6on.mp3", "\xc3\xa6on.mp3", "aeon.mp3"},
      {"\xe6\x97\xa5\xe6\x9c\xac.mp3", "\xe6\x97\xa5\xe6\x9c\xac.mp3", "__.mp3"},
      {"plain name.MP3", "plain name.MP3", "plain name.MP3"},
  };
  std::mt19937_64 Random(7);
  std::map<std::string, std::string> Expected; // landing name -> content
  for (const Row& R : Rows) {
    const std::string Content = RandomBytes(Random, 1000 + Expected.size() * 37);
    WriteFile(Source / R.Source, Content);
    Expected[OnFuseFat() ? R.OnFat : R.OnExFat] = Content;
  }
  ASSERT_EQ(Expected.size(), std::size(Rows)) << "two rows land under one name";
  // No Windows form: never a candidate, and the run goes on without it.
  WriteFile(Source / "back\\slash.mp3", "never copied");
  UseBudget("10");

  RunOnce();

  const std::map<std::string, std::string> OnStick = ContentsBelow(Target);
  std::set<std::string> Got, Want;
  for (const auto& [Name, Content] : OnStick)
    Got.insert(Name);
  for (const auto& [Name, Content] : Expected)
    Want.insert(Name);
  EXPECT_EQ(Got, Want);
  for (const Row& R : Rows) {
    const std::string& Name = OnFuseFat() ? R.OnFat : R.OnExFat;
    SCOPED_TRACE(R.Source + " -> " + Name);
    const auto It = OnStick.find(Name);
    if (It == OnStick.end()) continue; // reported by the set above
    EXPECT_TRUE(It->second == Expected[Name]) << "other bytes than its source's";
  }
  EXPECT_EQ(Form->Worker()->CopiedFiles(), static_cast<int>(std::size(Rows)));
  EXPECT_EQ(Form->Worker()->FailedCopies(), 0);
  EXPECT_EQ(Bar()->value(), 100);
  ExpectNoBoxes();
  ExpectSameAfterRemount(OnStick);
}

TEST_P(StickNamesLongTest, LongNamesKeepTheirNumberAndExtensionWithinTheLimit) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  enum TOn { Both, ExFatOnly, FatOnly };
  // On the FUSE driver of FAT, which refuses some names over 208 characters (by where their entries
  // fall in the folder), FatFirst and FatSecond where they differ.
  struct Row {
    TOn On;
    std::string Source, First, Second, FatFirst = "", FatSecond = "";
  };
  const std::string E = "\xc3\xa9";             // é: two bytes, one UTF-16 unit
  const std::string Smile = "\xf0\x9f\x98\x80"; // four bytes, two UTF-16 units
  const Row Rows[] = {
      // 253, 254 and 255 characters: the second always cut to 255 with " (2).mp3" whole.
      {Both, std::string(249, 'a') + ".mp3", std::string(249, 'a') + ".mp3",
       std::string(247, 'a') + " (2).mp3", std::string(204, 'a') + ".mp3",
       std::string(200, 'a') + " (2).mp3"},
      {Both, std::string(250, 'b') + ".mp3", std::string(250, 'b') + ".mp3",
       std::string(247, 'b') + " (2).mp3", std::string(204, 'b') + ".mp3",
       std::string(200, 'b') + " (2).mp3"},
      {Both, std::string(251, 'c') + ".mp3", std::string(251, 'c') + ".mp3",
       std::string(247, 'c') + " (2).mp3", std::string(204, 'c') + ".mp3",
       std::string(200, 'c') + " (2).mp3"},
      // 257 bytes, but only 133 units: nothing to cut.
      {ExFatOnly, Repeat(E, 124) + "d.mp3", Repeat(E, 124) + "d.mp3", Repeat(E, 124) + "d (2).mp3"},
      // 252 units: one to go, and that is a whole é.
      {ExFatOnly, std::string(246, 'f') + E + E + ".mp3", std::string(246, 'f') + E + E + ".mp3",
       std::string(246, 'f') + E + " (2).mp3"},
      // 252 units: one to go, and half a pair would be no character: the pair goes.
      {ExFatOnly, std::string(246, 'g') + Smile + ".mp3", std::string(246, 'g') + Smile + ".mp3",
       std::string(246, 'g') + " (2).mp3"},
      // The written form is what is measured: "ss" for ß, "e" for é.
      {FatOnly, std::string(247, 'h') + "\xc3\x9f\xc3\x9f.mp3", std::string(247, 'h') + "ssss.mp3",
       std::string(247, 'h') + " (2).mp3", std::string(204, 'h') + ".mp3",
       std::string(200, 'h') + " (2).mp3"},
      {FatOnly, Repeat(E, 125) + ".mp3", std::string(125, 'e') + ".mp3", std::string(125, 'e') + " (2).mp3"},
  };
  std::mt19937_64 Random(11);
  std::map<std::string, std::string> FirstSeen; // source name -> content of the copy in "one"
  std::vector<const Row*> Used;
  for (const Row& R : Rows) {
    if (R.On == (OnFuseFat() ? ExFatOnly : FatOnly)) continue;
    ASSERT_LE(R.Source.size(), 255u) << "no host file system holds this source";
    WriteFile(Source / "one" / R.Source, RandomBytes(Random, 2000));
    WriteFile(Source / "two" / R.Source, RandomBytes(Random, 3000));
    Used.push_back(&R);
  }
  UseBudget("10");

  RunOnce();

  const auto FirstOf = [&](const Row* R) {
    return OnFuseFat() && !R->FatFirst.empty() ? R->FatFirst : R->First;
  };
  const auto SecondOf = [&](const Row* R) {
    return OnFuseFat() && !R->FatSecond.empty() ? R->FatSecond : R->Second;
  };
  std::set<std::string> Want;
  for (const Row* R : Used)
    Want.insert({FirstOf(R), SecondOf(R)});
  EXPECT_EQ(NamesIn(Target), Want);
  for (const Row* R : Used) {
    SCOPED_TRACE(std::to_string(R->Source.size()) + " bytes: " + R->Source);
    // Which folder's copy came first is up to the random picks.
    const std::set<std::string> Copies = {ReadFile(Target / FirstOf(R)), ReadFile(Target / SecondOf(R))};
    const std::set<std::string> Sources = {ReadFile(Source / "one" / R->Source),
                                           ReadFile(Source / "two" / R->Source)};
    EXPECT_TRUE(Copies == Sources) << "the two copies are not the two sources";
  }
  EXPECT_EQ(Form->Worker()->CopiedFiles(), static_cast<int>(2 * Used.size()));
  EXPECT_EQ(Form->Worker()->FailedCopies(), 0);
  ExpectNoBoxes();
  ExpectSameAfterRemount(ContentsBelow(Target));
}

TEST_P(StickNamesLongTest, CaseTwinsFromTwoFoldersBothLandOneNumbered) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  struct Row {
    std::string One, Two; // as in the two folders
    std::string WrittenOne, WrittenTwo;
  };
  std::vector<Row> Rows = {{"Song.mp3", "song.mp3", "Song", "song"},
                           {"LOUD.MP3", "loud.mp3", "LOUD", "loud"}};
  if (OnFuseFat())
    Rows.push_back({"\xc3\x89t\xc3\xa9.mp3", "ete.mp3", "Ete", "ete"}); // alike once in plain ASCII
  else
    Rows.push_back({"\xc3\x89t\xc3\xa9.mp3", "\xc3\xa9t\xc3\xa9.mp3", "\xc3\x89t\xc3\xa9",
                    "\xc3\xa9t\xc3\xa9"}); // exFAT folds accented letters too
  std::mt19937_64 Random(13);
  for (const Row& R : Rows) {
    WriteFile(Source / "one" / R.One, RandomBytes(Random, 1500));
    WriteFile(Source / "two" / R.Two, RandomBytes(Random, 2500));
  }
  UseBudget("10");

  RunOnce();

  const std::set<std::string> Names = NamesIn(Target);
  EXPECT_EQ(Names.size(), 2 * Rows.size());
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.One + " / " + R.Two);
    const std::string ExtOne = fs::path(R.One).extension().string();
    const std::string ExtTwo = fs::path(R.Two).extension().string();
    const std::string One = ReadFile(Source / "one" / R.One);
    const std::string Two = ReadFile(Source / "two" / R.Two);
    // One lands under its own name, the other numbered.
    const bool OneFirst = Names.count(R.WrittenOne + ExtOne) && Names.count(R.WrittenTwo + " (2)" + ExtTwo);
    const bool TwoFirst = Names.count(R.WrittenTwo + ExtTwo) && Names.count(R.WrittenOne + " (2)" + ExtOne);
    ASSERT_TRUE(OneFirst || TwoFirst) << "on the stick: " << ::testing::PrintToString(Names);
    if (OneFirst) {
      EXPECT_TRUE(ReadFile(Target / (R.WrittenOne + ExtOne)) == One);
      EXPECT_TRUE(ReadFile(Target / (R.WrittenTwo + " (2)" + ExtTwo)) == Two);
    } else {
      EXPECT_TRUE(ReadFile(Target / (R.WrittenTwo + ExtTwo)) == Two);
      EXPECT_TRUE(ReadFile(Target / (R.WrittenOne + " (2)" + ExtOne)) == One);
    }
  }
  EXPECT_EQ(Form->Worker()->FailedCopies(), 0);
  ExpectNoBoxes();
  ExpectSameAfterRemount(ContentsBelow(Target));
}

TEST_P(StickNamesLongTest, TheClearingTakesEveryCaseOfTheExtensionAndLeftoverPartsOnly) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 32);
  WriteFile(Target / "A.MP3", "old A");
  WriteFile(Target / "b.mp3", "old b");
  WriteFile(Target / "sub/C.Mp3", "old C");
  WriteFile(Target / "keep.txt", "kept");
  WriteFile(Target / "sub/keep.ogg", "kept too");
  WriteFile(Target / ".trovamel-abc-1.part", "left by a run that died");
  // Same names as old files: they land unnumbered once the old ones are gone.
  WriteFile(Source / "a.mp3", "new a");
  WriteFile(Source / "b.mp3", "new b");
  UseBudget("10");

  RunOnce();

  const std::map<std::string, std::string> OnStick = ContentsBelow(Target);
  const std::map<std::string, std::string> Want = {
      {"a.mp3", "new a"}, {"b.mp3", "new b"}, {"keep.txt", "kept"}, {"sub/keep.ogg", "kept too"}};
  EXPECT_TRUE(OnStick == Want) << ::testing::PrintToString(OnStick);
  EXPECT_EQ(Form->Caption(), CaptionFor(2, 10, 0));
  ExpectNoBoxes();
  ExpectSameAfterRemount(OnStick);
}

TEST_P(StickNamesLongTest, AStickFullerThanTheBudgetTakesOnlyWholeCopies) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 64);
  std::mt19937_64 Random(17);
  // Other files leave about 5 MiB of the stick free.
  std::map<std::string, std::string> Others;
  for (int I = 0; I < 58; ++I) {
    const std::string Name = "other " + std::to_string(I) + ".dat";
    Others[Name] = RandomBytes(Random, MiB);
    WriteFile(Target / Name, Others[Name]);
  }
  std::map<std::string, std::string> Sources; // content -> source name
  for (int I = 0; I < 40; ++I) {
    const std::string Name = "song " + std::to_string(I) + ".mp3";
    const std::string Content = RandomBytes(Random, 150000 + static_cast<std::size_t>(I) * 5111);
    WriteFile(Source / Name, Content);
    Sources[Content] = Name;
  }
  ASSERT_EQ(Sources.size(), 40u);
  // FAT's driver tells no free space.
  const std::int64_t FreeBefore = OnFuseFat() ? -1 : FreeBytes(Target);
  UseBudget("20");

  RunOnce();

  const std::map<std::string, std::string> OnStick = ContentsBelow(Target);
  int Copies = 0;
  std::int64_t Bytes = 0;
  for (const auto& [Name, Content] : OnStick) {
    SCOPED_TRACE(Name);
    if (Others.count(Name)) {
      EXPECT_TRUE(Content == Others[Name]) << "another file was damaged";
      continue;
    }
    const auto It = Sources.find(Content);
    ASSERT_NE(It, Sources.end()) << "not a whole copy of a source (" << Content.size() << " bytes)";
    EXPECT_EQ(Name, It->second);
    ++Copies;
    Bytes += static_cast<std::int64_t>(Content.size());
  }
  EXPECT_EQ(OnStick.size(), Others.size() + static_cast<std::size_t>(Copies)) << "another file went";
  EXPECT_TRUE(PartsBelow(Target).empty()) << ::testing::PrintToString(PartsBelow(Target));
  EXPECT_GE(Copies, 10) << "the free space held more";
  if (FreeBefore >= 0) {
    EXPECT_LT(Bytes, FreeBefore);
  }
  EXPECT_EQ(Copies, Form->Worker()->CopiedFiles());
  EXPECT_EQ(Bytes, Form->Worker()->BytesOnTarget());
  EXPECT_EQ(Form->Caption(), CaptionFor(Copies, Bytes, Form->Worker()->FailedCopies()));
  const int Failed = Form->Worker()->FailedCopies();
  const auto Boxes = TakeBoxes();
  if (!OnFuseFat()) {
    // The free space was known: picks that did not fit were misses, never writes that failed.
    EXPECT_EQ(Failed, 0);
  }
  // FAT's driver tells no free space: there a copy that met the full stick failed, it and every
  // larger candidate left the pool, and the window says the stick is full.
  if (Failed > 0) {
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Trovamel");
    EXPECT_EQ(Boxes[0].Text, Format("F: is full; %d files, %.1f MiB landed there.", Copies,
                                    static_cast<double>(Bytes) / 1048576.0));
  } else {
    for (const auto& Box : Boxes)
      ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;
  }
  ExpectSameAfterRemount(OnStick);
}

TEST_P(StickNamesLongTest, AMixedCollectionFillsTheBudgetWithWholeCopiesUnderTheirForms) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 64);
  // A third of the names are refused as they are on FAT; each template with its forms on exFAT and on
  // FAT, %03d the file's number.
  struct TForms {
    const char *Source, *OnExFat, *OnFat;
  };
  const TForms Refused[] = {
      {"What? %03d.mp3", "What_ %03d.mp3", "What_ %03d.mp3"},
      {"AC:DC - Live %03d.mp3", "AC_DC - Live %03d.mp3", "AC_DC - Live %03d.mp3"},
      {"say \"hi\" %03d.mp3", "say _hi_ %03d.mp3", "say _hi_ %03d.mp3"},
      {"ends %03d..mp3", "ends %03d.mp3", "ends %03d.mp3"},
      {"\xc3\xa9t\xc3\xa9 %03d.mp3", "\xc3\xa9t\xc3\xa9 %03d.mp3", "ete %03d.mp3"},
      {"\xc3\x87"
       "a va %03d.mp3",
       "\xc3\x87"
       "a va %03d.mp3",
       "Ca va %03d.mp3"},
  };
  const TForms Plain = {"track %03d.mp3", "track %03d.mp3", "track %03d.mp3"};
  std::mt19937_64 Random(19);
  std::uniform_int_distribution<std::size_t> Size(2 * 1024, 100 * 1024);
  std::map<std::string, std::string> Landing; // content -> the name its copy must have
  for (int I = 0; I < 300; ++I) {
    const TForms& F = I % 3 == 0 ? Refused[(I / 3) % std::size(Refused)] : Plain;
    const std::string Content = RandomBytes(Random, Size(Random));
    WriteFile(Source / ("folder " + std::to_string(I % 7)) / Format(F.Source, I), Content);
    Landing[Content] = Format(OnFuseFat() ? F.OnFat : F.OnExFat, I);
  }
  ASSERT_EQ(Landing.size(), 300u);
  const std::map<std::string, std::string> SourcesBefore = ContentsBelow(Source);
  UseBudget("3");

  RunOnce();

  const std::map<std::string, std::string> OnStick = ContentsBelow(Target);
  std::int64_t Bytes = 0;
  for (const auto& [Name, Content] : OnStick) {
    SCOPED_TRACE(Name);
    const auto It = Landing.find(Content);
    ASSERT_NE(It, Landing.end()) << "not a whole copy of a source (" << Content.size() << " bytes)";
    EXPECT_EQ(Name, It->second);
    Bytes += static_cast<std::int64_t>(Content.size());
  }
  EXPECT_TRUE(ContentsBelow(Source) == SourcesBefore) << "a source changed";
  // Files of at most 100 KiB all fit while more than that is left: only refused names could stop
  // the fill early.
  EXPECT_GE(Form->Worker()->BytesOnTarget(), 95 * 3 * MiB / 100);
  EXPECT_LT(Form->Worker()->BytesOnTarget(), 3 * MiB);
  EXPECT_EQ(Bytes, Form->Worker()->BytesOnTarget());
  EXPECT_EQ(static_cast<int>(OnStick.size()), Form->Worker()->CopiedFiles());
  EXPECT_EQ(Form->Worker()->FailedCopies(), 0);
  EXPECT_EQ(Form->Caption(), CaptionFor(static_cast<int>(OnStick.size()), Bytes, 0));
  EXPECT_EQ(Bar()->value(), 100);
  ExpectNoBoxes();
  ExpectSameAfterRemount(OnStick);
}

TEST_P(StickNamesLongTest, AFileTooLargeForTheStickIsNeverWritten) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Image(), Target, 64);
  const std::string TooLarge = "The file is too large for the target's file system.";
  // Each larger than the stick's free space, and on FAT than any file it can hold (2 GiB exactly is
  // one byte too many).
  struct Row {
    std::int64_t Size;
    bool WithSmallOnes;
  };
  std::vector<Row> Rows = {{3 * GiB, false}, {3 * GiB, true}};
  if (OnFuseFat()) Rows.insert(Rows.begin() + 1, Row{2 * GiB, false});
  std::mt19937_64 Random(23);
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::to_string(R.Size) + (R.WithSmallOnes ? " bytes beside small ones" : " bytes alone"));
    fs::remove_all(Source);
    fs::create_directories(Source);
    WriteSparse(Source / "huge.mp3", R.Size);
    std::set<std::string> Small;
    std::int64_t SmallBytes = 0;
    if (R.WithSmallOnes)
      for (int I = 0; I < 3; ++I) {
        const std::string Content = RandomBytes(Random, 10000 + static_cast<std::size_t>(I));
        WriteFile(Source / ("small " + std::to_string(I) + ".mp3"), Content);
        Small.insert(Content);
        SmallBytes += static_cast<std::int64_t>(Content.size());
      }
    UseBudget("6000");
    ASSERT_TRUE(Stick.Unmount());
    const std::int64_t WrittenBefore = AllocatedBytes(Image());
    ASSERT_EQ(Stick.Remount(), "");
    const std::int64_t FreeBefore = OnFuseFat() ? -1 : FreeBytes(Target);

    RunOnce();

    const std::map<std::string, std::string> OnStick = ContentsBelow(Target);
    std::set<std::string> Copied;
    for (const auto& [Name, Content] : OnStick)
      Copied.insert(Content);
    EXPECT_TRUE(Copied == Small) << "on the stick: " << ::testing::PrintToString(NamesIn(Target));
    EXPECT_EQ(Form->Worker()->CopiedFiles(), static_cast<int>(Small.size()));
    // On FAT a failure, told once: it is not tried again. On exFAT a pick larger than the free space.
    const int Failed = OnFuseFat() ? 1 : 0;
    EXPECT_EQ(Form->Worker()->FailedCopies(), Failed);
    EXPECT_EQ(Form->Caption(), CaptionFor(static_cast<int>(Small.size()), SmallBytes, Failed));
    const auto Boxes = TakeBoxes();
    if (OnFuseFat() && Small.empty()) {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Caption, "Erreur");
      EXPECT_EQ(Boxes[0].Text, "No file could be copied to F:. " + TooLarge);
    } else {
      for (const auto& Box : Boxes)
        ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;
    }
    if (!OnFuseFat() && Small.empty()) {
      EXPECT_EQ(FreeBytes(Target), FreeBefore);
    }
    ASSERT_TRUE(Stick.Unmount());
    // Not one block of it reached the medium, not even for a while.
    EXPECT_LT(AllocatedBytes(Image()) - WrittenBefore, 2 * MiB);
    ASSERT_EQ(Stick.Remount(), "");
    EXPECT_TRUE(ContentsBelow(Target) == OnStick) << "the stick changed over a remount";
  }
}

INSTANTIATE_TEST_SUITE_P(, StickNamesLongTest, ::testing::Values(TStickKind::ExFat, TStickKind::Fat32),
                         KindName);

class StickNamesRootLongTest : public StickNamesFixture,
                               public ::testing::WithParamInterface<std::pair<const char*, int>> {};

// FAT16 keeps its root in a table of 512 entries, and a long name takes several of them. A name
// that takes no more entries than the copy's temporary one did is the root full too, not refused.
TEST_P(StickNamesRootLongTest, AFullFat16RootEndsTheFillWithWhatLanded) {
  const auto [NameFormat, Count] = GetParam();
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat16, Image(), Target, 32);
  std::mt19937_64 Random(29);
  std::map<std::string, std::string> Sources; // content -> source name
  for (int I = 0; I < Count; ++I) {
    const std::string Name = Format(NameFormat, I);
    const std::string Content = RandomBytes(Random, 1000 + static_cast<std::size_t>(I) * 7);
    WriteFile(Source / Name, Content);
    Sources[Content] = Name;
  }
  UseBudget("100");

  RunOnce();

  const std::map<std::string, std::string> OnStick = ContentsBelow(Target);
  std::int64_t Bytes = 0;
  for (const auto& [Name, Content] : OnStick) {
    SCOPED_TRACE(Name);
    const auto It = Sources.find(Content);
    ASSERT_NE(It, Sources.end()) << "not a whole copy of a source (" << Content.size() << " bytes)";
    EXPECT_EQ(Name, It->second);
    Bytes += static_cast<std::int64_t>(Content.size());
  }
  const int Landed = static_cast<int>(OnStick.size());
  EXPECT_GT(Landed, 50);
  EXPECT_LT(Landed, Count) << "the root took them all: nothing was tested";
  EXPECT_EQ(Landed, Form->Worker()->CopiedFiles());
  EXPECT_EQ(Bytes, Form->Worker()->BytesOnTarget());
  EXPECT_EQ(Form->Caption(), CaptionFor(Landed, Bytes, Form->Worker()->FailedCopies()));
  const auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Trovamel");
  EXPECT_EQ(Boxes[0].Text, "The root folder of F: can hold no more files; " + std::to_string(Landed) +
                               " files landed there.");
  ExpectSameAfterRemount(OnStick);
}

INSTANTIATE_TEST_SUITE_P(
    , StickNamesRootLongTest,
    ::testing::Values(std::pair("%03d a name long enough to take several root entries.mp3", 300),
                      std::pair("Track %03d, short.mp3", 400)),
    [](const auto& Info) { return Info.index == 0 ? "LongNames" : "ShortNames"; });

using StickNamesFuseFatLongTest = StickNamesFixture;

// The FUSE driver of FAT refuses names over 208 characters: such a name lands cut, and the root is
// not taken for full.
TEST_F(StickNamesFuseFatLongTest, ANameOverTheDriversLimitLandsCut) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Image(), Target, 40);
  std::mt19937_64 Random(31);
  const std::string Long = std::string(246, 'L') + ".mp3";
  std::map<std::string, std::string> Want; // landing name -> content
  Want[std::string(204, 'L') + ".mp3"] = RandomBytes(Random, 3000);
  WriteFile(Source / Long, Want.begin()->second);
  for (int I = 0; I < 9; ++I) {
    const std::string Name = Format("song %d.mp3", I);
    Want[Name] = RandomBytes(Random, 2000 + static_cast<std::size_t>(I));
    WriteFile(Source / Name, Want[Name]);
  }
  UseBudget("10");

  RunOnce();

  EXPECT_TRUE(ContentsBelow(Target) == Want) << ::testing::PrintToString(NamesIn(Target));
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 10);
  EXPECT_EQ(Form->Worker()->FailedCopies(), 0);
  ExpectNoBoxes();
  ExpectSameAfterRemount(Want);
}

// A driver whose free space is no guide (FUSE on FAT32): the copy that meets the full stick fails once,
// leaves the pool with every larger candidate, and the smaller ones still land.
TEST_F(StickNamesFuseFatLongTest, ACopyThatFindsTheStickFullIsTriedOnceAndTheBoxSaysSo) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Image(), Target, 32);
  std::mt19937_64 Random(37);
  WriteSparse(Source / "huge.mp3", 150 * MiB);
  std::map<std::string, std::string> Small;
  std::int64_t Bytes = 0;
  for (int I = 0; I < 10; ++I) {
    const std::string Name = Format("song %d.mp3", I);
    Small[Name] = RandomBytes(Random, 100000 + static_cast<std::size_t>(I));
    Bytes += static_cast<std::int64_t>(Small[Name].size());
    WriteFile(Source / Name, Small[Name]);
  }
  UseBudget("500");

  RunOnce();

  EXPECT_TRUE(ContentsBelow(Target) == Small) << ::testing::PrintToString(NamesIn(Target));
  EXPECT_TRUE(PartsBelow(Target).empty()) << ::testing::PrintToString(PartsBelow(Target));
  EXPECT_EQ(Form->Worker()->FailedCopies(), 1);
  const auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Trovamel");
  EXPECT_EQ(Boxes[0].Text,
            Format("F: is full; 10 files, %.1f MiB landed there.", static_cast<double>(Bytes) / 1048576.0));
  EXPECT_EQ(Bar()->value(), 100);
  ExpectSameAfterRemount(Small);
}

class StickNamesCountLongTest : public StickNamesFixture {
protected:
  void SetUp() override {
    StickNamesFixture::SetUp();
    // In memory: the copies' flushes then cost what the driver takes, not the host's disk.
    char Template[] = "/dev/shm/trovamel-stick-XXXXXX";
    if (::mkdtemp(Template) != nullptr) Memory = Template;
  }
  void TearDown() override {
    StickNamesFixture::TearDown();
    std::error_code Ignored;
    if (!Memory.empty()) fs::remove_all(Memory, Ignored);
  }

  fs::path Memory;
};

// The numbers of one name have no cap.
TEST_F(StickNamesCountLongTest, TenThousandOfOneNameAllLandNumbered) {
  constexpr int Count = 10000;
  // FAT through its driver takes minutes for this many names in one folder; exFAT seconds.
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Memory.empty() ? Image() : Memory / "stick.img", Target, 128);
  std::set<std::string> Contents;
  for (int I = 1; I <= Count; ++I) {
    const std::string Content = "copy " + std::to_string(I) + "\n";
    WriteFile(Source / Format("%05d", I) / "a.mp3", Content);
    Contents.insert(Content);
  }
  UseBudget("3");

  // Ten thousand creations through a FUSE daemon: on a busy machine well past the usual minute.
  Button("Button1")->click();
  ASSERT_TRUE(PumpUntil([this] { return Button("Button1")->isEnabled(); }, std::chrono::seconds(280)))
      << "the run did not end";

  std::set<std::string> Want, Copied;
  Want.insert("a.mp3");
  for (int N = 2; N <= Count; ++N)
    Want.insert("a (" + std::to_string(N) + ").mp3");
  const std::set<std::string> Names = NamesIn(Target);
  EXPECT_EQ(Names.size(), Want.size());
  EXPECT_TRUE(Names == Want) << "first of the names: " << *Names.begin() << ", last: " << *Names.rbegin();
  for (const std::string& Name : Names)
    Copied.insert(ReadFile(Target / Name));
  EXPECT_TRUE(Copied == Contents) << "not each source once";
  EXPECT_EQ(Form->Worker()->CopiedFiles(), Count);
  EXPECT_EQ(Form->Worker()->FailedCopies(), 0);
  ExpectNoBoxes();
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  EXPECT_EQ(NamesIn(Target).size(), Want.size()) << "the stick changed over a remount";
}
