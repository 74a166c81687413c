// Tests of listing by mask: the mask rule, and real folders with every kind of entry.
#include "platform/Listing.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Drives.h"
#include "platform/Time.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace {

std::vector<std::string> Names(const std::vector<TSearchRec>& Entries) {
  std::vector<std::string> Result;
  for (const TSearchRec& E : Entries)
    Result.push_back(E.Name);
  return Result;
}

const TSearchRec* Find(const std::vector<TSearchRec>& Entries, const std::string& Name) {
  for (const TSearchRec& E : Entries)
    if (E.Name == Name) return &E;
  return nullptr;
}

} // namespace

TEST(ListingMaskTest, Table) {
  struct Case {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  const std::string LongA(300, 'a');
  const Case Cases[] = {
      // name, mask, matches
      {"song.mp3", "*.mp3", true},
      {"SONG.MP3", "*.mp3", true}, // a-z in either case
      {"song.mp3x", "*.mp3", false},
      {"x.tar.gz", "*.gz", true},
      {"x.tar.gz", "*.tar", false},
      {"readme", "*.*", true}, // "*.*" takes names without a dot
      {".profile", "*.*", true},
      {"a.b.c", "*.*", true},
      {"mp3", "mp3.*", true}, // ".*" at the end also takes the bare name
      {"mp3.", "mp3.*", true},
      {"mp3x", "mp3.*", false},
      {"mp3.ogg", "mp3.*", true},
      {"noext", "*.", true}, // "." at the end: names without a dot
      {"a.b", "*.", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false}, // "?" is exactly one character
      {"abbc", "a?c", false},
      {"ab", "ab?", false},
      {"ab", "ab*", true},
      {"\xC3\xA9.txt", "?.txt", true}, // "é" is one character
      {"\xC3\xA9", "\xC3\x89", false}, // only a-z ignore case
      {"aXbYc", "a*b*c", true},
      {"abcbc", "a*bc", true}, // the first stop after the star is the wrong one
      {"ab", "a*b*c", false},
      {"a_b", "A_B", true},
      {"a[1].txt", "a[1].txt", true}, // brackets are plain characters
      {"a1.txt", "a[1].txt", false},
      {"abc", "", false},
      {"abc", "**", true},
      {".mp3", "*.mp3", true}, // a star followed by plain text: the name's end decides
      {"mp3", "*.mp3", false},
      {"", "*a", false},
      {"caf\xC3\xA9", "*\xC3\xA9", true},
      {"\xC3\xA9", "*\xA9", false}, // a star never stops inside "é"
      {"caf\xC3\xA9", "*\xC3\x89", false},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " ~ " + C.Mask);
    EXPECT_EQ(MatchesListingMask(C.Name, C.Mask), C.Matches);
  }
  // Many stars against a long name that fails at the very end: backtracking to every star would
  // never finish.
  EXPECT_FALSE(MatchesListingMask(LongA, "*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchesListingMask(LongA + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
}

class ListingFolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    Windows = ToWindowsPath(Dir.Path());
    ASSERT_FALSE(Windows.empty());
  }
  std::vector<TSearchRec> List(const std::string& Mask, std::uint32_t Attr) {
    std::vector<TSearchRec> Entries;
    EXPECT_TRUE(ListFolder(Windows + "\\" + Mask, Attr, Entries));
    return Entries;
  }
  TTempDir Dir;
  std::string Windows;
};

TEST_F(ListingFolderTest, SortsByNameIgnoringCaseWithByteTies) {
  for (const char* Name : {"b.txt", "a.txt", "A.txt", "_u.txt", "C.txt", "ab.txt"})
    WriteFile(Dir / Name, "");
  // Upper-cased comparison puts "_" after the letters; "A" and "a" tie and keep byte order.
  const std::vector<std::string> Expected{"A.txt", "a.txt", "ab.txt", "b.txt", "C.txt", "_u.txt"};
  EXPECT_EQ(Names(List("*.*", faAnyFile)), Expected);
}

TEST_F(ListingFolderTest, AttributesSizesAndTimes) {
  WriteFile(Dir / "plain.txt", "12345");
  WriteFile(Dir / "locked.txt", "");
  ASSERT_EQ(chmod((Dir / "locked.txt").c_str(), 0444), 0);
  WriteFile(Dir / ".hidden", "xy");
  ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("plain.txt", (Dir / "link.txt").c_str()), 0);
  ASSERT_EQ(symlink("sub", (Dir / "linkdir").c_str()), 0);

  // A fixed write time and access time, read back as file times.
  const timespec Times[2] = {{1'600'000'000, 250'000'000}, {1'500'000'000, 123'456'700}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Dir / "plain.txt").c_str(), Times, 0), 0);

  const std::vector<TSearchRec> Entries = List("*", faAnyFile);
  struct Expect {
    const char* Name;
    std::uint32_t Attr;
    std::int64_t Size;
  };
  const Expect Table[] = {
      // name, attributes, size
      {".hidden", faArchive | faHidden, 2}, {"link.txt", faArchive, 5}, // the link is followed
      {"linkdir", faDirectory, 0},          {"locked.txt", faArchive | faReadOnly, 0},
      {"plain.txt", faArchive, 5},          {"sub", faDirectory, 0},
  };
  ASSERT_EQ(Entries.size(), std::size(Table));
  for (const Expect& E : Table) {
    SCOPED_TRACE(E.Name);
    const TSearchRec* Rec = Find(Entries, E.Name);
    ASSERT_NE(Rec, nullptr);
    EXPECT_EQ(Rec->Attr, E.Attr);
    EXPECT_EQ(Rec->Size, E.Size);
    EXPECT_NE(Rec->CreationTime, 0u);
  }
  const TSearchRec* Plain = Find(Entries, "plain.txt");
  EXPECT_EQ(Plain->LastAccessTime, UnixToFileTime(1'600'000'000, 250'000'000));
  EXPECT_EQ(Plain->LastWriteTime, UnixToFileTime(1'500'000'000, 123'456'700));
}

TEST_F(ListingFolderTest, LeavesOutWhatHasNoPlaceInAListing) {
  WriteFile(Dir / "keep", "");
  WriteFile(Dir / "back\\slash", "");
  ASSERT_EQ(mkfifo((Dir / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("missing-target", (Dir / "broken").c_str()), 0);
  ASSERT_EQ(symlink("pipe", (Dir / "linktopipe").c_str()), 0);

  const int Sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(Sock, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  const std::string SockPath = Dir / "sock";
  ASSERT_LT(SockPath.size(), sizeof Address.sun_path);
  std::strcpy(Address.sun_path, SockPath.c_str());
  ASSERT_EQ(bind(Sock, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0);

  EXPECT_EQ(Names(List("*", faAnyFile)), std::vector<std::string>{"keep"});
  close(Sock);
}

TEST_F(ListingFolderTest, MaskAndAttrSelectEntries) {
  for (const char* Name : {"a.mp3", "b.MP3", "c.ogg", ".d.mp3", "mp3"})
    WriteFile(Dir / Name, "");
  ASSERT_EQ(mkdir((Dir / "e.mp3").c_str(), 0755), 0);

  struct Case {
    const char* Mask;
    std::uint32_t Attr;
    std::vector<std::string> Expected;
  };
  const Case Cases[] = {
      // mask, attributes asked for, names listed
      {"*.mp3", faAnyFile, {".d.mp3", "a.mp3", "b.MP3", "e.mp3"}},
      {"*.mp3", faArchive | faReadOnly, {"a.mp3", "b.MP3"}}, // no hidden file, no folder
      {"*.mp3", faArchive | faHidden, {".d.mp3", "a.mp3", "b.MP3"}},
      {"*.mp3", faArchive | faDirectory, {"a.mp3", "b.MP3", "e.mp3"}},
      {"mp3.*", faAnyFile, {"mp3"}},
      {"*.", faAnyFile, {"mp3"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Mask) + " attr " + std::to_string(C.Attr));
    EXPECT_EQ(Names(List(C.Mask, C.Attr)), C.Expected);
  }
  // "/" separates like "\".
  std::vector<TSearchRec> Entries;
  ASSERT_TRUE(ListFolder(Windows + "/*.ogg", faAnyFile, Entries));
  EXPECT_EQ(Names(Entries), std::vector<std::string>{"c.ogg"});
}

TEST_F(ListingFolderTest, MissingOrUnreadableFolderListsNothing) {
  std::vector<TSearchRec> Entries{TSearchRec{}};
  EXPECT_FALSE(ListFolder(Windows + "\\nope\\*.*", faAnyFile, Entries));
  EXPECT_TRUE(Entries.empty());
  EXPECT_FALSE(ListFolder("Q:\\*.*", faAnyFile, Entries)); // unmapped drive

  // Root reads any folder, so the unreadable case runs unprivileged.
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((Dir / "locked").c_str(), 0), 0);
  WriteFile(Dir / "locked/inside", "");
  const std::string Pattern = Windows + "\\locked\\*.*";
  const TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        std::vector<TSearchRec> Found;
        const bool Listed = ListFolder(Pattern, faAnyFile, Found);
        Output = std::to_string(Listed) + " " + std::to_string(Found.size());
        return ChildOk;
      },
      TChildUser::Nobody);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  EXPECT_EQ(Outcome.Output, "0 0");
}

TEST_F(ListingFolderTest, FolderIdSeesThroughLinks) {
  ASSERT_EQ(mkdir((Dir / "one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((Dir / "two").c_str(), 0755), 0);
  ASSERT_EQ(symlink("one", (Dir / "alias").c_str()), 0);
  TFileIdentity One, Alias, Two, Missing;
  ASSERT_TRUE(GetFolderIdentity(Windows + "\\one", One));
  ASSERT_TRUE(GetFolderIdentity(Windows + "\\alias\\", Alias));
  ASSERT_TRUE(GetFolderIdentity(Windows + "\\two", Two));
  EXPECT_EQ(One, Alias);
  EXPECT_FALSE(One == Two);
  EXPECT_FALSE(GetFolderIdentity(Windows + "\\none", Missing));
}

// What a reader holds after one read: the names in order and, per entry, its record or nothing.
struct TReaderView {
  std::vector<std::string> Names;
  std::vector<TSearchRec> Records;
  std::vector<std::string> Folders;
};

TReaderView ReadWith(TFolderReader& Reader, const std::string& HostFolder, std::uint32_t Attr) {
  TReaderView View;
  TFileIdentity Id;
  EXPECT_TRUE(Reader.Open(HostFolder, Id));
  EXPECT_TRUE(Reader.Read());
  for (std::size_t I = 0; I < Reader.Count(); ++I) {
    View.Names.emplace_back(Reader.Name(I));
    TSearchRec Rec;
    if (Reader.Get(I, Attr, Rec)) View.Records.push_back(Rec);
    if (Reader.IsFolder(I)) View.Folders.emplace_back(Reader.Name(I));
  }
  Reader.CloseFolder();
  return View;
}

std::vector<std::string> NamesIn(const std::string& HostFolder, TFolderListings& Listings) {
  TFolderReader Reader(&Listings);
  return ReadWith(Reader, HostFolder, faAnyFile).Names;
}

// Listings with no tick to allow for, used once the clock has moved on from the folder's last change
// (WaitForTimestampTick): a read then is kept for reuse, and every later change moves the times.

TEST_F(ListingFolderTest, ReaderGivesWhatListFolderGivesFromOneRead) {
  WriteFile(Dir / "b.txt", "12345");
  WriteFile(Dir / "A.txt", "");
  WriteFile(Dir / ".hidden", "x");
  WriteFile(Dir / "ro.txt", "");
  ASSERT_EQ(chmod((Dir / "ro.txt").c_str(), 0444), 0);
  WriteFile(Dir / "back\\slash", "");
  ASSERT_EQ(mkdir((Dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub", (Dir / "to-sub").c_str()), 0);
  ASSERT_EQ(symlink("b.txt", (Dir / "to-b").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (Dir / "broken").c_str()), 0);
  ASSERT_EQ(mkfifo((Dir / "pipe").c_str(), 0644), 0);

  for (const std::uint32_t Attr : {faAnyFile, faArchive | faReadOnly, faDirectory}) {
    SCOPED_TRACE(Attr);
    TFolderReader Reader;
    const TReaderView View = ReadWith(Reader, Dir.Path(), Attr);
    // Every name but "\" ones, sorted as listings are; records only where a listing has them.
    const std::vector<std::string> AllNames{".hidden", "A.txt", "b.txt", "broken", "pipe",
                                            "ro.txt",  "sub",   "to-b",  "to-sub"};
    EXPECT_EQ(View.Names, AllNames);
    const std::vector<std::string> Folders{"sub", "to-sub"};
    EXPECT_EQ(View.Folders, Folders);
    const std::vector<TSearchRec> Listed = List("*.*", Attr);
    ASSERT_EQ(Names(View.Records), Names(Listed));
    for (std::size_t I = 0; I < Listed.size(); ++I) {
      SCOPED_TRACE(Listed[I].Name);
      EXPECT_EQ(View.Records[I].Size, Listed[I].Size);
      EXPECT_EQ(View.Records[I].Attr, Listed[I].Attr);
      EXPECT_EQ(View.Records[I].CreationTime, Listed[I].CreationTime);
      EXPECT_EQ(View.Records[I].LastWriteTime, Listed[I].LastWriteTime);
    }
  }
}

TEST_F(ListingFolderTest, ReaderOpensFoldersByPathOrFromTheirParentAndKnowsThemThroughLinks) {
  ASSERT_EQ(mkdir((Dir / "one").c_str(), 0755), 0);
  ASSERT_EQ(symlink("one", (Dir / "alias").c_str()), 0);
  WriteFile(Dir / "one/in.txt", "");
  TFileIdentity ById, One;
  ASSERT_TRUE(GetFolderIdentity(Windows + "\\one", One));

  TFolderReader Parent, Child;
  TFileIdentity ParentId;
  ASSERT_TRUE(Parent.Open(Dir.Path(), ParentId));
  ASSERT_TRUE(Parent.Read());
  std::size_t Alias = Parent.Count();
  for (std::size_t I = 0; I < Parent.Count(); ++I)
    if (Parent.Name(I) == "alias") Alias = I;
  ASSERT_LT(Alias, Parent.Count());
  ASSERT_TRUE(Child.OpenEntry(Parent, Alias, Dir / "alias", ById));
  EXPECT_EQ(ById, One);
  ASSERT_TRUE(Child.Read());
  ASSERT_EQ(Child.Count(), 1u);
  EXPECT_EQ(Child.Name(0), "in.txt");
  // With the parent closed the full path is used.
  Parent.CloseFolder();
  TFileIdentity ByPath;
  ASSERT_TRUE(Child.OpenEntry(Parent, Alias, Dir / "alias", ByPath));
  EXPECT_EQ(ByPath, One);

  TFileIdentity Ignored;
  EXPECT_FALSE(Child.Open(Dir / "none", Ignored));
  EXPECT_FALSE(Child.Read());
  EXPECT_EQ(Child.Count(), 0u);
  EXPECT_FALSE(Child.Open(Dir / "one/in.txt", Ignored));
  EXPECT_FALSE(Child.Open("", Ignored));
}

TEST_F(ListingFolderTest, UnreadableFolderHasAnIdentityButNoNames) {
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((Dir / "shut").c_str(), 0755), 0);
  WriteFile(Dir / "shut/x.txt", "");
  ASSERT_EQ(chmod((Dir / "shut").c_str(), 0311), 0);
  const std::string Shut = Dir / "shut";
  const TChildOutcome Outcome = RunInChild(
      [&Shut](std::string& Output) {
        TFolderReader Reader;
        TFileIdentity Id;
        const bool Known = Reader.Open(Shut, Id);
        const bool Read = Reader.Read();
        Output = std::to_string(Known) + " " + std::to_string(Read) + " " + std::to_string(Reader.Count());
        return ChildOk;
      },
      TChildUser::Nobody);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  EXPECT_EQ(Outcome.Output, "1 0 0");
}

TEST_F(ListingFolderTest, ReusedNamesFollowEveryChangeOfTheFolder) {
  TFolderListings Listings(0);
  WriteFile(Dir / "a.txt", "");
  WriteFile(Dir / "gone.txt", "");
  WaitForTimestampTick();
  const std::vector<std::string> First{"a.txt", "gone.txt"};
  ASSERT_EQ(NamesIn(Dir.Path(), Listings), First);
  EXPECT_EQ(NamesIn(Dir.Path(), Listings), First); // from the kept listing

  ASSERT_EQ(unlink((Dir / "gone.txt").c_str()), 0);
  WriteFile(Dir / "new.txt", "");
  const std::vector<std::string> Second{"a.txt", "new.txt"};
  EXPECT_EQ(NamesIn(Dir.Path(), Listings), Second);

  // The folder's mtime put back as it was: its ctime still tells.
  WaitForTimestampTick();
  ASSERT_EQ(NamesIn(Dir.Path(), Listings), Second);
  struct stat Before;
  ASSERT_EQ(stat(Dir.Path().c_str(), &Before), 0);
  WriteFile(Dir / "sneaky.txt", "");
  const timespec Times[2] = {Before.st_atim, Before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, Dir.Path().c_str(), Times, 0), 0);
  const std::vector<std::string> Third{"a.txt", "new.txt", "sneaky.txt"};
  EXPECT_EQ(NamesIn(Dir.Path(), Listings), Third);

  // Records are always fresh, even from a kept listing.
  WaitForTimestampTick();
  ASSERT_EQ(NamesIn(Dir.Path(), Listings), Third);
  WriteFile(Dir / "a.txt", "grown");
  TFolderReader Reader(&Listings);
  const TReaderView View = ReadWith(Reader, Dir.Path(), faAnyFile);
  ASSERT_EQ(View.Records.size(), 3u);
  EXPECT_EQ(View.Records[0].Size, 5);
}

TEST_F(ListingFolderTest, ChangesJustAfterAReadAreNeverMissed) {
  // A change in the same timestamp step as the read leaves the folder's times as they were; such a
  // read must not be reused.
  TFolderListings Listings; // the real tick
  std::vector<std::string> Expected;
  for (int I = 0; I < 40; ++I) {
    SCOPED_TRACE(I);
    const std::string Name = "f" + std::to_string(100 + I);
    WriteFile(Dir / Name, "");
    Expected.push_back(Name);
    ASSERT_EQ(NamesIn(Dir.Path(), Listings), Expected);
  }
}

TEST_F(ListingFolderTest, ReadersOnSeveralThreadsShareKeptListings) {
  TFolderListings Listings(0);
  constexpr int Folders = 8;
  for (int F = 0; F < Folders; ++F) {
    const std::string Sub = Dir / ("d" + std::to_string(F));
    ASSERT_EQ(mkdir(Sub.c_str(), 0755), 0);
    for (int I = 0; I <= F; ++I)
      WriteFile(Sub + "/" + std::to_string(I), "");
  }
  WaitForTimestampTick();
  std::vector<int> Wrong(4, 0);
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      TFolderReader Reader(&Listings);
      for (int Round = 0; Round < 50; ++Round)
        for (int F = 0; F < Folders; ++F) {
          TFileIdentity Id;
          if (!Reader.Open(Dir / ("d" + std::to_string(F)), Id) || !Reader.Read() ||
              Reader.Count() != static_cast<std::size_t>(F + 1))
            ++Wrong[T];
          if (Round % 10 == 0) Listings.Clear();
        }
    });
  for (std::thread& T : Threads)
    T.join();
  for (int T = 0; T < 4; ++T)
    EXPECT_EQ(Wrong[T], 0) << "thread " << T;
}

TEST_F(ListingFolderTest, StateIsTakenByNameAndAReadOfAnOpenFolderStartsOver) {
  ASSERT_EQ(mkdir((Dir / "a").c_str(), 0755), 0);
  WriteFile(Dir / "a/one", "");
  TFolderReader Reader;
  TFileIdentity Id;
  ASSERT_TRUE(Reader.Open(Dir / "a", Id));
  TFolderState Open, Named;
  ASSERT_TRUE(Reader.State(Open));
  ASSERT_TRUE(TFolderReader::StateOf(nullptr, 0, Dir / "a", Named));
  EXPECT_EQ(Open, Named);
  EXPECT_EQ(Open.Id, Id);
  ASSERT_TRUE(Reader.Read(&Open));
  ASSERT_EQ(Reader.Count(), 1u);
  // A read just after the folder changed cannot tell a later change in the same tick.
  EXPECT_FALSE(Reader.Holds(Open));

  // The open folder read again, with no new open, gives its names now.
  WriteFile(Dir / "a/two", "");
  TFolderState Changed;
  ASSERT_TRUE(Reader.State(Changed));
  EXPECT_EQ(Changed.Id, Open.Id);
  EXPECT_FALSE(Changed == Open);
  ASSERT_TRUE(Reader.Read());
  ASSERT_EQ(Reader.Count(), 2u);
  EXPECT_EQ(Reader.Name(1), "two");

  // Its name now leads to another folder; the open one is still the old.
  ASSERT_EQ(rename((Dir / "a").c_str(), (Dir / "old").c_str()), 0);
  ASSERT_EQ(mkdir((Dir / "a").c_str(), 0755), 0);
  TFolderState Replaced, Kept;
  ASSERT_TRUE(TFolderReader::StateOf(nullptr, 0, Dir / "a", Replaced));
  EXPECT_FALSE(Replaced.Id == Open.Id);
  ASSERT_TRUE(Reader.State(Kept));
  EXPECT_EQ(Kept.Id, Open.Id);

  // By an entry of an open parent, links followed; nothing where no folder is.
  TFolderReader Parent;
  ASSERT_TRUE(Parent.Open(Dir.Path(), Id));
  WriteFile(Dir / "file", "");
  ASSERT_EQ(symlink("old", (Dir / "link").c_str()), 0);
  ASSERT_TRUE(Parent.Read());
  for (std::size_t I = 0; I < Parent.Count(); ++I) {
    SCOPED_TRACE(std::string(Parent.Name(I)));
    TFolderState Entry;
    const bool Folder = TFolderReader::StateOf(&Parent, I, "", Entry);
    EXPECT_EQ(Folder, Parent.Name(I) != "file");
    if (Parent.Name(I) == "link") {
      EXPECT_EQ(Entry.Id, Open.Id);
    }
  }
  TFolderState None;
  EXPECT_FALSE(TFolderReader::StateOf(nullptr, 0, Dir / "missing", None));
  EXPECT_FALSE(TFolderReader::StateOf(nullptr, 0, "", None));
}

TEST_F(ListingFolderTest, ListingsStandForTheirFolderOnlyWhereItsStateTellsEveryChange) {
  // tmpfs keeps fine folder times and fixed inode numbers; ramfs does too, but is not among the file
  // systems known to, as FAT, exFAT and FUSE are not: its folders are read every time.
  const std::string Fine = Dir / "fine";
  const std::string Other = Dir / "other";
  ASSERT_EQ(mkdir(Fine.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Other.c_str(), 0755), 0);
  const TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", Fine.c_str(), "tmpfs", 0, "size=1M") != 0 ||
            mount("ramfs", Other.c_str(), "ramfs", 0, nullptr) != 0) {
          Output = "cannot mount tmpfs and ramfs here";
          return ChildSkip;
        }
        TFolderListings Listings(0);
        for (const std::string& Folder : {Fine, Other})
          WriteFile(Folder + "/x", "");
        WaitForTimestampTick();
        for (const std::string& Folder : {Fine, Other}) {
          // A second reader shares the first one's names when they were kept.
          TFolderReader First(&Listings), Second(&Listings);
          TFileIdentity Id;
          TFolderState Now;
          if (!First.Open(Folder, Id) || !First.Read() || !Second.Open(Folder, Id) || !Second.Read() ||
              !First.State(Now))
            return 98;
          const bool Shared = First.Name(0).data() == Second.Name(0).data();
          const bool Holds = First.Holds(Now);
          WriteFile(Folder + "/y", "");
          TFolderState After;
          if (!First.State(After)) return 98;
          Output += std::to_string(Shared) + std::to_string(Holds) + std::to_string(First.Holds(After)) + " ";
        }
        return ChildOk;
      },
      TChildUser::Caller);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  // Per folder: shared, holds, still holds after a change.
  EXPECT_EQ(Outcome.Output, "110 000 ");
}
