// The history of fresh picks: its text read and written back, and the file on a real folder.
#include "fill/FreshHistory.h"
#include "fill/FreshHistoryFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

const std::string kHead = "trovamel-history 1\n";

TEST(FreshHistoryTest, LinesComeBackAsTheyWereWritten) {
  THistory History;
  // Columns: round (0 an extra), size, modified, path: escapes, non-ASCII and a time before 1970.
  History.Lines = {
      {1, 4194304, 1700000000, "Rock/a.mp3", ""},
      {2, 0, -86400, "tab\there/new\nline/back\\slash.ogg", ""},
      {0, 12, 0, "\xC3\x89t\xC3\xA9/d'amour.flac", ""},
  };
  const std::string Text = HistoryText(History);
  EXPECT_EQ(Text, kHead + "1\t4194304\t1700000000\tRock/a.mp3\n"
                          "2\t0\t-86400\ttab\\there/new\\nline/back\\\\slash.ogg\n"
                          "x\t12\t0\t\xC3\x89t\xC3\xA9/d'amour.flac\n");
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
  // A leading zero, an empty line and no final newline: what was read goes back as it was.
  const std::string Text = kHead + "07\t10\t5\tx.mp3\n\n3\t1\t2\ty.mp3";
  THistory Read;
  ASSERT_TRUE(ParseHistory(Text, Read));
  ASSERT_EQ(Read.Lines.size(), 2u);
  EXPECT_EQ(Read.Lines[0].Round, 7);
  EXPECT_EQ(HistoryText(Read), kHead + "07\t10\t5\tx.mp3\n3\t1\t2\ty.mp3\n");
  ASSERT_TRUE(ParseHistory(kHead, Read));
  EXPECT_TRUE(Read.Lines.empty());
}

TEST(FreshHistoryTest, WhatIsNoHistoryIsRefused) {
  const std::vector<std::string> Refused = {
      "",
      "trovamel-history 2\n",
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
      "PK\x03\x04\x14\x00",
  };
  for (const std::string& Text : Refused) {
    SCOPED_TRACE(Text);
    THistory Read;
    EXPECT_FALSE(ParseHistory(Text, Read));
    EXPECT_TRUE(Read.Lines.empty());
  }
}

class FreshHistoryFileTest : public testing::Test {
protected:
  TTree Tree;
  const std::string Root = Win("");
  std::filesystem::path Host(const std::string& Name) const { return Tree.Host(Name); }
};

TEST_F(FreshHistoryFileTest, WrittenWholeAndReadBack) {
  THistoryRead Missing = ReadHistory(Root, true);
  EXPECT_EQ(Missing.State, THistoryState::Missing);
  EXPECT_FALSE(std::filesystem::exists(Host(kBadHistoryName)));

  THistory History;
  History.Lines = {{1, 3, 4, "a/b.mp3", ""}, {0, 5, 6, "c.mp3", ""}};
  ASSERT_EQ(WriteHistory(Root, Root + ".trovamel-abc123-1.part", History), WinError::Success);
  EXPECT_FALSE(std::filesystem::exists(Host(".trovamel-abc123-1.part")));
  EXPECT_EQ(ReadFile(Host(kHistoryName)), HistoryText(History));
  const THistoryRead Read = ReadHistory(Root, true);
  EXPECT_EQ(Read.State, THistoryState::Read);
  EXPECT_EQ(HistoryText(Read.History), HistoryText(History));

  // A second write replaces the first.
  History.Lines.push_back({1, 7, 8, "d.mp3", ""});
  ASSERT_EQ(WriteHistory(Root, Root + ".trovamel-abc123-2.part", History), WinError::Success);
  EXPECT_EQ(ReadFile(Host(kHistoryName)), HistoryText(History));
}

TEST_F(FreshHistoryFileTest, DamagedHistoryIsMovedAsideOnlyByARealRun) {
  const std::string Damaged = "trovamel-history 1\n1\tten\t5\tx.mp3\n";
  ASSERT_TRUE(WriteFile(Host(kHistoryName), Damaged));
  // A dry run changes nothing.
  const THistoryRead Looked = ReadHistory(Root, false);
  EXPECT_EQ(Looked.State, THistoryState::Damaged);
  EXPECT_FALSE(Looked.MovedAside);
  EXPECT_EQ(ReadFile(Host(kHistoryName)), Damaged);

  // An older .bad is replaced by the newer damaged history.
  ASSERT_TRUE(WriteFile(Host(kBadHistoryName), "older"));
  const THistoryRead Moved = ReadHistory(Root, true);
  EXPECT_EQ(Moved.State, THistoryState::Damaged);
  EXPECT_TRUE(Moved.MovedAside);
  EXPECT_TRUE(Moved.History.Lines.empty());
  EXPECT_FALSE(std::filesystem::exists(Host(kHistoryName)));
  EXPECT_EQ(ReadFile(Host(kBadHistoryName)), Damaged);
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
