// The history of fresh picks: its text read and written back, and the file on a real folder.
#include "fill/FreshHistory.h"
#include "fill/FreshHistoryFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Volumes.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kHead = "trovamel-history 1\n";
const std::string kHead2 = "trovamel-history 2\n";

TEST(FreshHistoryTest, LinesComeBackAsTheyWereWritten) {
  THistory History;
  // Columns: round (0 an extra), size, modified, path: escapes, non-ASCII and a time before 1970.
  History.Lines = {
      {1, 4194304, 1700000000, "Rock/a.mp3", ""},
      {2, 0, -86400, "tab\there/new\nline/back\\slash.ogg", ""},
      {0, 12, 0, "\xC3\x89t\xC3\xA9/d'amour.flac", ""},
      // A name that is not UTF-8 (Latin-1, a sequence cut short): the history stays UTF-8 text.
      {3, 1, 1, "caf\xE9/\xC3.mp3", ""},
  };
  const std::string Text = HistoryText(History);
  EXPECT_EQ(Text, kHead2 + "1\t4194304\t1700000000\tRock/a.mp3\n"
                           "2\t0\t-86400\ttab\\there/new\\nline/back\\\\slash.ogg\n"
                           "x\t12\t0\t\xC3\x89t\xC3\xA9/d'amour.flac\n"
                           "3\t1\t1\tcaf\\xe9/\\xc3.mp3\n");
  THistory Read;
  ASSERT_TRUE(ParseHistory(Text, Read));
  ASSERT_EQ(Read.Lines.size(), History.Lines.size());
  for (std::size_t I = 0; I < Read.Lines.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Read.Lines[I].Round, History.Lines[I].Round);
    EXPECT_EQ(Read.Lines[I].Size, History.Lines[I].Size);
    EXPECT_EQ(Read.Lines[I].Modified, History.Lines[I].Modified);
    EXPECT_EQ(Read.Lines[I].Path, History.Lines[I].Path);
  }
  EXPECT_EQ(HistoryText(Read), Text);
}

TEST(FreshHistoryTest, ReadLinesAreWrittenBackByteForByte) {
  // A leading zero, an empty line and an escape in capitals: what was read goes back as it was.
  const std::string Text = kHead + "07\t10\t5\tx.mp3\n\n3\t1\t2\ty\\xE9.mp3\n";
  THistory Read;
  ASSERT_TRUE(ParseHistory(Text, Read));
  ASSERT_EQ(Read.Lines.size(), 2u);
  EXPECT_EQ(Read.Lines[0].Round, 7);
  EXPECT_EQ(Read.Lines[1].Path, "y\xE9.mp3");
  // A version-1 history is written back as version 2, its lines as they were.
  EXPECT_EQ(HistoryText(Read), kHead2 + "07\t10\t5\tx.mp3\n3\t1\t2\ty\\xE9.mp3\n");
  ASSERT_TRUE(ParseHistory(kHead, Read));
  EXPECT_TRUE(Read.Lines.empty());
}

TEST(FreshHistoryTest, WhatIsNoHistoryIsRefused) {
  const std::vector<std::string> Refused = {
      "",
      "trovamel-history 3\n", // a version this program does not know
      "trovamel-history 1 \n",
      "TROVAMEL-HISTORY 1\n",
      "\xEF\xBB\xBFtrovamel-history 1\n",
      "1\t10\t5\tx.mp3\n",
      kHead + "1\t10\t5\n",               // three fields
      kHead + "1\t10\t5\t\n",             // no path
      kHead + "1\t10\t5\ta\tb\n",         // a raw TAB in the path
      kHead + "0\t10\t5\tx.mp3\n",        // round 0
      kHead + "-1\t10\t5\tx.mp3\n",       // a negative round
      kHead + "y\t10\t5\tx.mp3\n",        // neither a number nor x
      kHead + "1\t-10\t5\tx.mp3\n",       // a negative size
      kHead + "1\t1e3\t5\tx.mp3\n",       // not a whole number
      kHead + "1\t10\t\tx.mp3\n",         // no time
      kHead + "1\t10\t5\tbad\\qescape\n", // an escape that means nothing
      kHead + "1\t10\t5\ttrailing\\\n",   // a lone backslash at the end
      kHead + "1\t10\t5\t/etc/passwd\n",  // an absolute path
      kHead + "1\t99999999999999999999\t5\tx.mp3\n",
      kHead + "1\t10\t5\tbad\\x4\n",         // an escape cut short
      kHead + "1\t10\t5\tbad\\xg0\n",        // not hexadecimal
      kHead + "1\t10\t5\t\\x2fetc/passwd\n", // absolute once unescaped
      "PK\x03\x04\x14\x00",
      // Cut short: inside a line, and after a line that looks whole.
      kHead + "1\t10\t5\tcaf\xC3",
      kHead + "1\t10\t5\tx.mp3",
      // Not UTF-8: a byte in the middle of a file, in a path and in another field.
      kHead + "1\t10\t5\tx.mp3\n\xFF\n2\t1\t1\ty.mp3\n",
      kHead + "1\t10\t5\tcaf\xE9.mp3\n",
      kHead + "1\t10\t5\xC0\xAF\tx.mp3\n",
      // The kinds of version 2 in a version-1 history, and version 2's lines of the wrong form.
      kHead + "copy\t10\t5\tx.mp3\n",
      kHead + "tried\t1\t10\t5\tx.mp3\n",
      kHead2 + "tried\tx\t10\t5\tx.mp3\n",    // an extra is never tried
      kHead2 + "tried\t10\t5\tx.mp3\n",       // no round
      kHead2 + "copy\t1\t10\t5\tx.mp3\n",     // a round on a file
      kHead2 + "file\t10\t5\tx.mp3\n",        // a kind it does not know
      kHead2 + "copy\t10\t5\t../x.mp3\n",     // out of the target's root
      kHead2 + "playlist\t10\t5\ta//b.m3u\n", // an empty folder name
      kHead2 + "copy\t10\t5\ta/./b.mp3\n",
      // Version 2 cut short in its first line.
      "trovamel-history 2",
  };
  for (const std::string& Text : Refused) {
    SCOPED_TRACE(Text);
    THistory Read;
    EXPECT_FALSE(ParseHistory(Text, Read));
    EXPECT_TRUE(Read.Lines.empty());
  }
}

TEST(FreshHistoryTest, VersionTwoRecordsTheFilesOnTheTargetAndWhatWasTried) {
  THistory History;
  History.Lines = {
      {3, 10, 5, "Rock/a.mp3", ""},
      {3, 20, -6, "b\tc.ogg", "", THistoryKind::Tried},
      {0, 10, 1700000100, "001/a.mp3", "", THistoryKind::Copy},
      {0, 90, 1700000101, "car.m3u", "", THistoryKind::Playlist},
  };
  const std::string Text = HistoryText(History);
  EXPECT_EQ(Text, kHead2 + "3\t10\t5\tRock/a.mp3\n"
                           "tried\t3\t20\t-6\tb\\tc.ogg\n"
                           "copy\t10\t1700000100\t001/a.mp3\n"
                           "playlist\t90\t1700000101\tcar.m3u\n");
  THistory Read;
  ASSERT_TRUE(ParseHistory(Text, Read));
  ASSERT_EQ(Read.Lines.size(), 4u);
  for (std::size_t I = 0; I < 4; ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Read.Lines[I].Kind, History.Lines[I].Kind);
    EXPECT_EQ(Read.Lines[I].Round, History.Lines[I].Round);
    EXPECT_EQ(Read.Lines[I].Size, History.Lines[I].Size);
    EXPECT_EQ(Read.Lines[I].Modified, History.Lines[I].Modified);
    EXPECT_EQ(Read.Lines[I].Path, History.Lines[I].Path);
  }
  EXPECT_EQ(LinesOf(Read, THistoryKind::Copy).size(), 1u);

  // An append a kill cut short: the whole lines before it stand, the torn one is passed over, even
  // where it looks whole.
  for (const std::string& Torn : {std::string("copy\t10\t17"), std::string("copy\t10\t5\tx.mp3")}) {
    ASSERT_TRUE(ParseHistory(Text + Torn, Read)) << Torn;
    EXPECT_EQ(Read.Lines.size(), 4u);
  }
}

class FreshHistoryFileTest : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Held.Open(Root)); }

  TTree Tree;
  const std::string Root = Win("");
  TTargetRoot Held;
  std::filesystem::path Host(const std::string& Name) const { return Tree.Host(Name); }
};

TEST_F(FreshHistoryFileTest, WrittenWholeAndReadBack) {
  THistoryRead Missing = ReadHistory(Held, true);
  EXPECT_EQ(Missing.State, THistoryState::Missing);
  EXPECT_FALSE(std::filesystem::exists(Host(kBadHistoryName)));

  THistory History;
  History.Lines = {{1, 3, 4, "a/b.mp3", ""}, {0, 5, 6, "c.mp3", ""}};
  ASSERT_EQ(WriteHistory(Root, Root + ".trovamel-abc123-1.part", History), WinError::Success);
  EXPECT_FALSE(std::filesystem::exists(Host(".trovamel-abc123-1.part")));
  EXPECT_EQ(ReadFile(Host(kHistoryName)), HistoryText(History));
  const THistoryRead Read = ReadHistory(Held, true);
  EXPECT_EQ(Read.State, THistoryState::Read);
  EXPECT_EQ(HistoryText(Read.History), HistoryText(History));

  // A second write replaces the first.
  History.Lines.push_back({1, 7, 8, "d.mp3", ""});
  ASSERT_EQ(WriteHistory(Root, Root + ".trovamel-abc123-2.part", History), WinError::Success);
  EXPECT_EQ(ReadFile(Host(kHistoryName)), HistoryText(History));
}

// What stands at a name of the target's root, and how to tell it is still the same.
struct TEntry {
  enum TKind { File, Folder, Link, Pipe } Kind = File;
  std::string Content; // a file's bytes, a link's target, the one file a folder holds
};

void Make(const std::filesystem::path& Path, const TEntry& Entry) {
  namespace fs = std::filesystem;
  switch (Entry.Kind) {
  case TEntry::File:
    ASSERT_TRUE(WriteFile(Path, Entry.Content));
    break;
  case TEntry::Folder:
    ASSERT_TRUE(WriteFile(Path / "inside", Entry.Content));
    break;
  case TEntry::Link:
    fs::create_symlink(Entry.Content, Path);
    break;
  case TEntry::Pipe:
    ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
    break;
  }
}

void ExpectSame(const std::filesystem::path& Path, const TEntry& Entry) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(Path.string());
  switch (Entry.Kind) {
  case TEntry::File:
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path)));
    EXPECT_EQ(ReadFile(Path), Entry.Content);
    break;
  case TEntry::Folder:
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(Path)));
    EXPECT_EQ(ReadFile(Path / "inside"), Entry.Content);
    break;
  case TEntry::Link:
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(Path)));
    EXPECT_EQ(fs::read_symlink(Path).string(), Entry.Content);
    break;
  case TEntry::Pipe:
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Path)));
    break;
  }
}

TEST_F(FreshHistoryFileTest, WhatCannotBeReadGoesToTheFirstFreeNameAndNothingIsReplaced) {
  // A valid history outside the target: read through a link, it would steer the picks.
  TTempDir Outside("trovamel-outside");
  const std::string Elsewhere = Outside / "history";
  const std::string Valid = kHead + "1\t10\t5\tx.mp3\n";
  ASSERT_TRUE(WriteFile(Elsewhere, Valid));
  const TEntry Damaged{TEntry::File, kHead + "1\tten\t5\tx.mp3\n"};
  const TEntry Taken{TEntry::File, "kept"};
  std::vector<std::pair<std::string, TEntry>> AllTaken;
  for (int N = 0; N < kSetAsideNames; ++N)
    AllTaken.push_back({SetAsideName(N), N == 4 ? TEntry{TEntry::Folder, "a folder"} : Taken});
  // Columns: what stands at the history's name, what holds set-aside names already, the name it goes
  // to ("" for none: it stays where it is).
  struct Row {
    const char* Name;
    TEntry History;
    std::vector<std::pair<std::string, TEntry>> Before;
    std::string Expected;
  };
  const Row Rows[] = {
      {"a damaged history", Damaged, {}, kBadHistoryName},
      {"a user's file, two set aside before",
       {TEntry::File, "my notes"},
       {{kBadHistoryName, Taken}, {SetAsideName(1), {TEntry::File, "older"}}},
       SetAsideName(2)},
      {"the first name a folder", Damaged, {{kBadHistoryName, {TEntry::Folder, "mine"}}}, SetAsideName(1)},
      {"a link to a history elsewhere", {TEntry::Link, Elsewhere}, {}, kBadHistoryName},
      {"a folder", {TEntry::Folder, "inside the history's name"}, {}, kBadHistoryName},
      {"a pipe", {TEntry::Pipe, ""}, {}, kBadHistoryName},
      {"every name taken", Damaged, AllTaken, ""},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    for (const auto& E : std::filesystem::directory_iterator(Host("")))
      std::filesystem::remove_all(E.path());
    Make(Host(kHistoryName), R.History);
    for (const auto& [Name, Entry] : R.Before)
      Make(Host(Name), Entry);

    // A dry run finds the same name and changes nothing.
    const THistoryRead Looked = ReadHistory(Held, false);
    EXPECT_EQ(Looked.State, THistoryState::Damaged);
    EXPECT_TRUE(Looked.History.Lines.empty());
    EXPECT_EQ(Looked.SetAside, R.Expected);
    ExpectSame(Host(kHistoryName), R.History);
    if (!R.Expected.empty()) {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host(R.Expected))));
    }

    const THistoryRead Moved = ReadHistory(Held, true);
    EXPECT_EQ(Moved.State, THistoryState::Damaged);
    EXPECT_TRUE(Moved.History.Lines.empty());
    EXPECT_EQ(Moved.SetAside, R.Expected);
    if (R.Expected.empty()) {
      EXPECT_EQ(Moved.NotSetAside.Number, WinError::FileExists);
      ExpectSame(Host(kHistoryName), R.History);
    } else {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host(kHistoryName))));
      ExpectSame(Host(R.Expected), R.History);
    }
    for (const auto& [Name, Entry] : R.Before)
      ExpectSame(Host(Name), Entry);
  }
  EXPECT_EQ(ReadFile(Elsewhere), Valid);
}

TEST_F(FreshHistoryFileTest, AFailedWriteLeavesTheOldHistory) {
  THistory Old;
  Old.Lines = {{1, 3, 4, "old.mp3", ""}};
  ASSERT_EQ(WriteHistory(Root, Root + ".trovamel-abc123-1.part", Old), WinError::Success);
  THistory New;
  New.Lines = {{2, 9, 9, "new.mp3", ""}};
  // The temporary file cannot be made.
  EXPECT_NE(WriteHistory(Root, Root + "missing\\.trovamel-abc123-2.part", New), WinError::Success);
  EXPECT_EQ(ReadFile(Host(kHistoryName)), HistoryText(Old));

  // The rename cannot replace what holds the name (a folder, here): the temporary file goes too.
  std::filesystem::remove(Host(kHistoryName));
  std::filesystem::create_directories(Host(std::string(kHistoryName) + "/inside"));
  EXPECT_NE(WriteHistory(Root, Root + ".trovamel-abc123-3.part", New), WinError::Success);
  EXPECT_FALSE(std::filesystem::exists(Host(".trovamel-abc123-3.part")));
  EXPECT_TRUE(std::filesystem::is_directory(Host(std::string(kHistoryName) + "/inside")));
}

} // namespace
