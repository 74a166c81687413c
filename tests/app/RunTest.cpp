// A run from the click to the end of the collection: settings, drive test, searches and the bar.
#include "tests/app/AppFixture.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

// Each row is tried on its own. Leading blanks and a sign are accepted before decimal digits, but
// trailing text or a sign before a hex prefix is not. Hex is read as a 32-bit pattern, so
// $FFFFFFFF gives -1, while $100000000 needs a 33rd bit and is refused.
TEST(StrToSizeTest, ConvertsAsTheSettingsDefine) {
  struct Row {
    const char* Text;
    bool Ok;
    std::int32_t Value;
  };
  // Columns: the "Size" text, whether it is a number, its value.
  const Row Rows[] = {
      {"250", true, 250},
      {"3000", true, 3000},
      {"-5", true, -5},
      {"+7", true, 7},
      {"  12", true, 12},
      {"\t12", true, 12},
      {"$100", true, 256},
      {"0x100", true, 256},
      {"0X100", true, 256},
      {"x1f", true, 31},
      {"X1F", true, 31},
      {"$FFFFFFFF", true, -1},
      {"$80000000", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"007", true, 7},
      {"", false, 0},
      {"   ", false, 0},
      {"250 MB", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$100000000", false, 0},
      {"-$10", false, 0},
      {"+0x10", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"+", false, 0},
      {"12a", false, 0},
      {"$1G", false, 0},
      {"1.5", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Text);
    // 12345 is no row's expected value, so a call that returns true without writing Value fails
    // the comparison below.
    std::int32_t Value = 12345;
    EXPECT_EQ(StrToSize(R.Text, Value), R.Ok);
    // Value is compared only after a success; the 0 in the refused rows is a filler, and what a
    // refusal leaves in Value is not pinned here.
    if (R.Ok) {
      EXPECT_EQ(Value, R.Value);
    }
  }
}

TEST_F(AppTest, BudgetIsComputedIn64Bits) {
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=3000\n");
  RunOnce();
  // 3000 * 1024 * 1024 = 3145728000, which is above INT32_MAX (2147483647); a 32-bit product would
  // wrap to -1149239296.
  EXPECT_EQ(Form->Worker()->MaxBytes(), 3145728000LL);
}

TEST_F(AppTest, BarClimbsHalfwayPerExtensionThenDropsForTheFill) {
  std::string Lines = "Directory=" + Source.string() + "\nLetter=F\nSize=10\n";
  for (int I = 0; I < 8; ++I)
    Lines += "Ext" + std::to_string(I) + "=e" + std::to_string(I) + "\n";
  WriteSettings(Lines);
  std::vector<int> Seen;
  // valueChanged fires only when the value differs from the one before, so Seen holds changes, not
  // calls.
  QObject::connect(Bar(), &QProgressBar::valueChanged, [&](int V) { Seen.push_back(V); });
  RunOnce();
  // Each search moves the bar half of the way left to 100, rounded up: 75 goes to 87.5, hence 88,
  // and 99 goes to 99.5, hence 100. Eight extensions show only seven climbs because the eighth
  // search finds the bar at 100 already.
  EXPECT_EQ(Seen, (std::vector<int>{50, 75, 88, 94, 97, 99, 100, 0}));
  // No candidates: the run says so and the bar stays at 0.
  auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Nothing to copy: no file with these extensions was found in the source folders.");
  EXPECT_EQ(Boxes[0].Caption, "Erreur");
  EXPECT_EQ(Bar()->value(), 0);
}

TEST_F(AppTest, ExtensionKeysStopAtTheFirstGap) {
  // One file for each extension, so the number of copies tells how many keys were read.
  WriteFile(Source / "a.mp3", "a");
  WriteFile(Source / "b.ogg", "b");
  WriteFile(Source / "c.flac", "c");
  struct Row {
    const char* Keys;
    std::vector<std::string> Extensions;
  };
  // Ext2 missing: Ext3 is never read. An empty value is a gap too.
  const Row Rows[] = {{"Ext0=mp3\nExt1=ogg\nExt3=flac\n", {"mp3", "ogg"}},
                      {"Ext0=mp3\nExt1=\nExt2=flac\n", {"mp3"}},
                      {"Ext1=mp3\n", {}}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Keys);
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=10\n" + R.Keys);
    RunOnce();
    std::vector<std::string> Read;
    for (int I = 0; I < Form->Worker()->Extensions().Count(); ++I)
      Read.push_back(Form->Worker()->Extensions()[I]);
    EXPECT_EQ(Read, R.Extensions);
    const auto Boxes = TakeBoxes();
    // The row that starts at Ext1 has its gap at Ext0, so no extension is read and the run ends
    // with the message for an empty search.
    if (R.Extensions.empty()) {
      ASSERT_EQ(Boxes.size(), 1u);
      EXPECT_EQ(Boxes[0].Text,
                "Nothing to copy: no file with these extensions was found in the source folders.");
    } else {
      EXPECT_TRUE(Boxes.empty());
      EXPECT_EQ(Form->Worker()->CopiedFiles(), static_cast<int>(R.Extensions.size()));
    }
    // The copies of this row must not be on the target when the next one runs. remove_all takes
    // the folder itself too, so it has to be made again.
    fs::remove_all(Target);
    fs::create_directories(Target);
  }
}

TEST_F(AppTest, ARunStartsFromTheBarAsTheLastRunLeftIt) {
  WriteFile(Source / "a.mp3", "a");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=10\nExt0=mp3\nExt1=ogg\n");
  RunOnce();
  // The second run proves something only if the first left the bar at 100, hence an ASSERT.
  ASSERT_EQ(Bar()->value(), 100);
  std::vector<int> Seen;
  QObject::connect(Bar(), &QProgressBar::valueChanged, [&](int V) { Seen.push_back(V); });
  RunOnce();
  // No reset: the searches keep it at 100 (no change to see), the fill drops it to 0 and ends at 100.
  ASSERT_FALSE(Seen.empty());
  EXPECT_EQ(Seen.front(), 0);
  EXPECT_EQ(Seen.back(), 100);
}

TEST_F(AppTest, MissingDiskOrBadLetterShowsTheMissingDiskMessage) {
  // Q is a well-formed letter without a drive; the others are no drive letter at all. FF and F::
  // begin with the letter that other tests fill, so reading just the first character would wrongly
  // let them through.
  for (const char* Letter : {"Q", "", "FF", "1", "F::"}) {
    SCOPED_TRACE(Letter);
    WriteSettings("Directory=" + Source.string() + "\nLetter=" + Letter + "\nSize=10\nExt0=mp3\n");
    RunOnce();
    auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    // The comparison is exact, and the blank at the end belongs to the message.
    EXPECT_EQ(Boxes[0].Text, "Pas de disque dans le lecteur ");
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_EQ(Boxes[0].Flags, MB_OK);
    EXPECT_EQ(Form->Worker()->FoundFiles().Count(), 0);
  }
}

TEST_F(AppTest, BadSettingsEndTheRunWithTheirMessage) {
  // This file matches Ext0=mp3, so in the rows with a bad Size an empty list means that the run
  // ended before searching, not that there was nothing to find.
  WriteFile(Source / "a.mp3", "x");
  struct Row {
    std::string Lines;
    std::string Expected; // a part of the message
  };
  const std::string Dir = "Directory=" + Source.string() + "\n";
  // Letter Q is not mapped: a bad Size is reported before the drive test.
  const Row Rows[] = {
      {Dir + "Letter=Q\nExt0=mp3\n", "Size=\"\""},
      {Dir + "Letter=Q\nSize=250 MB\nExt0=mp3\n",
       "\"250 MB\" in " + (Settings / "trovamel.ini").string() + " is neither a whole number"},
      {Dir + "Letter=F\nSize=$100000000\nExt0=mp3\n", "\"$100000000\""},
      {Dir + "Letter=F\nSize=2147483648\nExt0=mp3\n", "\"2147483648\""},
      {"Directory=" + Source.string() + "/*\nLetter=F\nSize=1\nExt0=mp3\n",
       "location cannot to be contained wildcards"},
      {Dir + "Letter=F\nSize=1\nExt0=sub\\mp3\n", "Invalid filename specified"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Lines);
    WriteSettings(R.Lines);
    RunOnce();
    auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].Text.find(R.Expected), std::string::npos) << Boxes[0].Text;
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_EQ(Form->Worker()->FoundFiles().Count(), 0);
  }
  // No settings file at all: said so, before any key is read; no bad Size.
  fs::remove(Settings / "trovamel.ini");
  RunOnce();
  auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  // rfind from position 0 can match only at the start, so this tests the beginning of the message
  // and leaves the rest of its wording free.
  EXPECT_EQ(Boxes[0].Text.rfind("No settings file at " + (Settings / "trovamel.ini").string() + ". ", 0), 0u)
      << Boxes[0].Text;
  EXPECT_EQ(Boxes[0].Caption, "Erreur");
}

TEST_F(AppTest, CandidatesComeInSearchOrderWithDriveRootsAndRepeats) {
  const fs::path Music = Root / "music", More = Root / "more";
  // .hidden.mp3 and d.mp3.txt are here to be left out, and sub/b.MP3 to be found whatever the case
  // of the extension.
  for (const char* F : {"a.mp3", "e..mp3", "c.tar.gz", ".hidden.mp3", "d.mp3.txt", "sub/b.MP3"})
    WriteFile(Music / F, "x");
  WriteFile(More / "x.mp3", "y");
  // The whole file is written here because the test needs its own [Drives] section; F has to be
  // mapped in it as well, or the drive test would end the run.
  WriteFile(Settings / "trovamel.ini",
            "[Drives]\nD=" + Music.string() + "\nF=" + Target.string() + "\n[Default]\nDirectory=D:\\;" +
                More.string() + "\nLetter=F\nSize=0\nExt0=mp3\nExt1=tar.gz\nExt2=.mp3\nExt3=MP3\n");
  RunOnce();
  const std::string MoreWin = ToWindowsPath(More.string());
  const std::vector<std::string> Mp3 = {"D:\\\\a.mp3", "D:\\\\e..mp3", "D:\\sub\\b.MP3", MoreWin + "\\x.mp3"};
  std::vector<std::string> Expected = Mp3;
  // After the four names for mp3 come one for tar.gz, then one for .mp3, whose own dot makes it
  // match only names ending in two dots and mp3, then the four again for MP3. That is ten entries,
  // with repeats kept.
  Expected.push_back("D:\\\\c.tar.gz");
  Expected.push_back("D:\\\\e..mp3");
  Expected.insert(Expected.end(), Mp3.begin(), Mp3.end());
  std::vector<std::string> Found;
  const TCandidateList& List = Form->Worker()->FoundFiles();
  for (int I = 0; I < List.Count(); ++I)
    Found.push_back(List[I]);
  EXPECT_EQ(Found, Expected);
}

TEST_F(AppTest, AFolderListedTwiceInAnotherCaseIsSearchedOnce) {
  WriteFile(Source / "x.mp3", "y");
  std::string Upper = Source.string();
  // toupper is defined only for unsigned char values and EOF, so a negative char has to be cast
  // first.
  for (char& C : Upper)
    C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  WriteSettings("Directory=" + Source.string() + ";" + Upper +
                ";/no/such/folder\nLetter=F\nSize=1\nExt0=mp3\n");
  RunOnce();
  // A count of one covers both the repeated folder and the one that does not exist, which adds
  // nothing and does not stop the run.
  ASSERT_EQ(Form->Worker()->FoundFiles().Count(), 1);
  EXPECT_EQ(Form->Worker()->FoundFiles()[0], ToWindowsPath(Source.string()) + "\\x.mp3");
}

TEST_F(AppTest, ClosingInMidSearchStopsBeforeTheFill) {
  for (int I = 0; I < 2000; ++I)
    WriteFile(Source / ("d" + std::to_string(I)) / "x.mp3", "x");
  // This file has an extension the run would fill. If it survives, alone on the target, neither
  // clearing nor copying got there.
  WriteFile(Target / "old.mp3", "keep me");
  std::string Lines = "Directory=" + Source.string() + "\nLetter=F\nSize=10\n";
  for (int I = 0; I < 300; ++I)
    Lines += "Ext" + std::to_string(I) + "=e" + std::to_string(I) + "\n";
  Lines += "Ext300=mp3\n";
  WriteSettings(Lines);
  // The button is clicked directly, as RunOnce returns only after the run and the close has to
  // come during it.
  Button("Button1")->click();
  // The answer must be in place before Close, which is what raises the question.
  AnswerYesNo = IDYES;
  Form->Close();
  ASSERT_TRUE(PumpUntil([this] { return !Form->Visible(); })) << "the window did not close";
  // The window may be gone before the thread has ended, so having been told to stop is enough.
  EXPECT_TRUE(Form->Worker()->Finished() || Form->Worker()->Terminated());
  EXPECT_EQ(ReadFile(Target / "old.mp3"), "keep me");
  EXPECT_EQ(FilesBelow(Target), std::vector<std::string>{"old.mp3"});
  EXPECT_EQ(CloseQuestions(TakeBoxes()), 1);
}

// Ten thousand searches in a row: a load case for the plain build only.
class RunLongTest : public AppTest {};

TEST_F(RunLongTest, TenThousandExtensionKeysRunWithoutCrashing) {
  // Only the last key, Ext9999, matches this file, so its copy shows that the searches got through
  // all the keys.
  WriteFile(Source / "a.e9999", "x");
  std::string Lines = "Directory=" + Source.string() + "\nLetter=F\nSize=1\n";
  for (int I = 0; I < 10000; ++I)
    Lines += "Ext" + std::to_string(I) + "=e" + std::to_string(I) + "\n";
  WriteSettings(Lines);
  RunOnce();
  EXPECT_EQ(Form->Worker()->Extensions().Count(), 10000);
  EXPECT_EQ(FilesBelow(Target), std::vector<std::string>{"a.e9999"});
}

// One walk for every extension lists, in the same order, what one search per extension lists, and a
// seeded dry run then picks the same files.
TEST_F(AppTest, OneWalkListsAndPicksAsOneSearchPerExtension) {
  const char* const Names[] = {"a.mp3",    "B.MP3",    "c.Mp3", "d.ogg", "E.OGG",  "f.gz",
                               "g.tar.gz", "H.TAR.GZ", "i.txt", "mp3",   ".j.mp3", "k.mp3.x"};
  const fs::path Folders[] = {Source, Source / "one", Source / "one" / "deep", Source / "Two",
                              Source / "shut"};
  // Size grows with every file, from 37 bytes to 60 * 37 = 2220, so no two of these files are
  // equally long.
  int Size = 1;
  for (const fs::path& Folder : Folders) {
    fs::create_directories(Folder);
    for (const char* Name : Names)
      WriteFile(Folder / Name, std::string(static_cast<std::size_t>(Size++ * 37), 'x'));
  }
  fs::create_symlink(Source / "one", Source / "Two" / "again");        // a second way into a folder
  fs::create_symlink(Source / "one" / "a.mp3", Source / "linked.mp3"); // a link to a file
  fs::create_symlink(Source / "nowhere.mp3", Source / "broken.mp3");   // and to nothing
  fs::create_directories(Source / "shut" / "in");
  WriteFile(Source / "shut" / "in" / "z.mp3", "z");
  ::chmod((Source / "shut" / "in").c_str(), 0); // unreadable, for a user who is not root
  struct TRun {
    std::vector<std::string> Found, Picked, Warnings;
    std::vector<int> Bar;
    std::string Message;
    int Unreadable = 0;
  };
  const auto Run = [this](bool OneWalk) {
    TRun R;
    // A dry run leaves the target as it was for the second run, and the fixed seed makes the picks
    // depend only on the list of candidates.
    Form->SetWorkerSetup([OneWalk](TTrovamelThread& W) {
      W.SetDryRun(true);
      W.SetSeed(42);
      W.SetOneWalk(OneWalk);
    });
    const auto Watch =
        QObject::connect(Bar(), &QProgressBar::valueChanged, [&R](int V) { R.Bar.push_back(V); });
    RunOnce();
    // The slot writes into R, which belongs to this call; left connected, it would still fire when
    // the bar is set back to 0 after the return.
    QObject::disconnect(Watch);
    const TTrovamelThread& W = *Form->Worker();
    for (int I = 0; I < W.FoundFiles().Count(); ++I)
      R.Found.push_back(W.FoundFiles()[I]);
    for (const TLandedCopy& Copy : W.Report().Copies)
      R.Picked.push_back(Copy.Source);
    for (const TFillWarning& Warning : W.Report().Warnings)
      R.Warnings.push_back(Warning.Text);
    R.Message = W.Report().Message;
    R.Unreadable = W.Report().UnreadableFolders;
    TakeBoxes();
    return R;
  };
  // Twins and one extension inside another; then one the finder refuses, after a walk's worth.
  const char* const Settings[] = {"Ext0=mp3\nExt1=ogg\nExt2=MP3\nExt3=gz\nExt4=tar.gz\nExt5=mp3\n",
                                  "Ext0=gz\nExt1=mp3\nExt2=bad\\x\nExt3=ogg\n", "Fresh=1\nExt0=ogg\nExt1=mp3\n"};
  for (const char* Extensions : Settings) {
    SCOPED_TRACE(Extensions);
    WriteSettings("Directory=" + Source.string() + ";" + (Source / "one").string() + "\nLetter=F\nSize=1\n" +
                  Extensions);
    Bar()->setValue(0);
    const TRun Old = Run(false);
    // A run starts from the bar as it stands. Left at the first run's value, it would give the
    // second a different series of changes.
    Bar()->setValue(0);
    const TRun New = Run(true);
    // Without this, two empty lists would pass as equal.
    EXPECT_FALSE(New.Found.empty());
    EXPECT_EQ(New.Found, Old.Found);
    EXPECT_EQ(New.Picked, Old.Picked);
    EXPECT_EQ(New.Warnings, Old.Warnings);
    EXPECT_EQ(New.Bar, Old.Bar);
    EXPECT_EQ(New.Message, Old.Message);
    EXPECT_EQ(New.Unreadable, Old.Unreadable);
    // Root reads the folder in spite of its mode, so the count is fixed only for other users. It
    // is 1 however many extensions are searched.
    if (::geteuid() != 0) {
      EXPECT_EQ(New.Unreadable, 1);
    }
  }
  ::chmod((Source / "shut" / "in").c_str(), 0755);
}
