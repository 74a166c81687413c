// The layout of copies on a real folder: the root as listed, folders made as copies land, play
// numbers, and the playlist written into place.
#include "fill/LandingLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fill/TargetNames.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// A 0, a false or an empty name turns that part of the layout off.
TLayoutSettings Layout(int PerFolder, bool Numbered, const std::string& Playlist) {
  TLayoutSettings Settings;
  Settings.FilesPerFolder = PerFolder;
  Settings.Numbered = Numbered;
  Settings.Playlist = Playlist;
  return Settings;
}

TEST(LandingLayoutTest, TheRootAsTheLayoutSeesIt) {
  const TTree Tree({"001", "002", "Music", "01"},
                   {{"001/a.mp3", "a"}, {"001/.hidden", "h"}, {"Music/b.mp3", "b"}, {"003", "a file"}});
  // With this folder 001 holds three entries of different kinds, a file, a hidden file and a
  // folder, and all three count towards its room.
  fs::create_directories(Tree.Host("001/sub"));
  std::vector<TRootEntry> Entries = ListRootEntries(Win(""));
  ASSERT_EQ(Entries.size(), 5u);
  // Columns: name, folder, what it holds as counted.
  const std::vector<TRootEntry> Want = {
      {"001", true, 3}, {"002", true, 0}, {"003", false, 0}, {"01", true, 0}, {"Music", true, 0}};
  // Music holds b.mp3 and still counts 0, as its name is not that of a numbered folder. The file
  // 003 is listed too, since no folder can be made under a name already taken.
  for (std::size_t I = 0; I < Want.size(); ++I) {
    SCOPED_TRACE(Want[I].Name);
    EXPECT_EQ(Entries[I].Name, Want[I].Name);
    EXPECT_EQ(Entries[I].Folder, Want[I].Folder);
    EXPECT_EQ(Entries[I].Entries, Want[I].Entries);
  }
  EXPECT_TRUE(ListRootEntries(Win("missing\\")).empty());
}

TEST(LandingLayoutTest, CopiesLandInFoldersWithNumbersAndAPlaylist) {
  const TTree Tree({"001"}, {{"001/mine.txt", "kept"}});
  TLandingLayout Lay(Layout(2, true, "car.m3u8"), Win(""), ListRootEntries(Win("")), 4, 3, '\\');
  // #EXTM3U is 7 bytes and its CRLF 2.
  EXPECT_EQ(Lay.HeaderBytes(), 9);
  std::vector<std::string> Paths;
  for (const std::string Name : {"a.mp3", "b.mp3", "c.mp3"}) {
    // MakeFolder comes before each write because the copy's folder may not exist yet: 001 is there
    // from the start, 002 is made for the second copy, and the third call finds it there and still
    // succeeds.
    ASSERT_EQ(Lay.MakeFolder(), WinError::Success);
    const std::string Landed = Lay.Prefix() + Name;
    const std::string Path = Lay.Folder() + Landed;
    ASSERT_TRUE(WriteFile(Tree.Host(Path.substr(3)), Name)) << Path;
    // The bound is asked before the copy lands, from the name without its number. Landed then
    // gives the bytes the playlist grew by: for 001\0001 a.mp3 and its CRLF, 3 + 1 + 10 + 2 = 16.
    const std::int64_t Bound = Lay.LineBound(Name);
    const std::int64_t Line = Lay.Landed(Landed);
    EXPECT_LE(Line, Bound);
    // LastFolder tells where this copy went; the first copy fills 001, so the next one already
    // belongs in 002.
    EXPECT_EQ(Lay.LastFolder() + "\\" + Landed + "\r\n",
              Lay.Playlist().Text().substr(Lay.Playlist().Text().size() - Line));
    Paths.push_back(Path);
  }
  // 001 had one place left beside the user's file.
  EXPECT_EQ(Paths, (std::vector<std::string>{Win("001\\0001 a.mp3"), Win("002\\0002 b.mp3"),
                                             Win("002\\0003 c.mp3")}));
  EXPECT_EQ(Lay.LastNumber(), 3);

  std::string Landed;
  ASSERT_EQ(Lay.WritePlaylist("abc123", Landed).Number, WinError::Success);
  EXPECT_EQ(Landed, Win("car.m3u8"));
  EXPECT_EQ(ReadFile(Tree.Host("car.m3u8")),
            "#EXTM3U\r\n001\\0001 a.mp3\r\n002\\0002 b.mp3\r\n002\\0003 c.mp3\r\n");
  // A name taken is never replaced, and the try leaves nothing behind.
  EXPECT_EQ(Lay.WritePlaylist("abc124", Landed).Number, WinError::FileExists);
  // The listing does not go into subfolders: the playlist is written in the root, so a leftover
  // would be there.
  for (const auto& Entry : fs::directory_iterator(Tree.Host()))
    EXPECT_EQ(Entry.path().filename().string().find(".trovamel-"), std::string::npos) << Entry.path();
}

TEST(LandingLayoutTest, ThePlainLayoutChangesNothing) {
  const TTree Tree;
  TLandingLayout Lay(Layout(0, false, ""), Win(""), ListRootEntries(Win("")), 3, 3, '/');
  EXPECT_EQ(Lay.MakeFolder(), WinError::Success);
  EXPECT_EQ(Lay.Folder(), Win(""));
  EXPECT_EQ(Lay.Prefix(), "");
  EXPECT_EQ(Lay.LineBound("a.mp3"), 0);
  EXPECT_EQ(Lay.HeaderBytes(), 0);
  EXPECT_EQ(Lay.Landed("a.mp3"), 0);
  EXPECT_EQ(Lay.LastNumber(), 0);
  // MakeFolder reported success above without making a folder.
  EXPECT_TRUE(fs::is_empty(Tree.Host()));
}

TEST(LandingLayoutTest, TheLineBoundHoldsForEveryFormOfAName) {
  // Long and awkward names, past the width and the folders' three digits.
  const std::vector<std::string> Names = {std::string(300, 'x') + ".mp3", "\xC3\x86\xC3\x9F:?.mp3",
                                          "\xF0\x9F\x98\x80.mp3", "a.mp3"};
  TLandingLayout Lay(Layout(1, true, "l.m3u"), Win(""), {}, 3, 3, '\\');
  for (const std::string& Name : Names)
    for (const TNameForm Form : {TNameForm::AsFound, TNameForm::Safe, TNameForm::PlainAscii}) {
      SCOPED_TRACE(Name.substr(0, 20));
      // The number 12345 and the folder 1000 are both wider than the three digits given to the
      // layout, so the bound has to leave room for numbers that outgrow their width.
      const std::string Landed = LandingName(Name, "mp3", Form, 123456, TNameLimit::Utf16Units255, "12345 ");
      EXPECT_LE(static_cast<std::int64_t>(Lay.Playlist().LineFor("1000", Landed).size()),
                Lay.LineBound(Name));
    }
}

} // namespace
