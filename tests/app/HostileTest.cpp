// Whole runs through the window against a hostile file system: full, read-only and vanishing targets,
// sources that change under the run, odd names and links, a close in mid-copy and a huge collection.
#include "tests/app/AppFixture.h"
#include "tests/app/FileStates.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>

#include "tests/support/Child.h"

using namespace apptest;

namespace {

// Bytes that differ from file to file and from block to block.
std::string Data(std::uint32_t Seed, std::size_t Size) {
  std::mt19937 Gen(Seed);
  std::string S(Size, '\0');
  for (char& C : S)
    C = static_cast<char>(Gen());
  return S;
}

class HostileLongTest : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    Outside = Root / "outside";
    fs::create_directories(Outside);
  }

  void TearDown() override {
    // Innermost first; lazily, so a busy mount never keeps the test from ending.
    for (auto It = Mounts.rbegin(); It != Mounts.rend(); ++It)
      umount2(It->c_str(), MNT_DETACH);
    AppTest::TearDown();
  }

  // A tmpfs on Folder; false where this process may not mount.
  bool Mount(const fs::path& Folder, const char* Options, unsigned long Flags = 0) {
    if (mount("tmpfs", Folder.c_str(), "tmpfs", Flags, Options) != 0) return false;
    Mounts.push_back(Folder);
    return true;
  }

  // The state of the collection (sources and the folder outside them) before the run.
  void TakeBefore(std::uintmax_t HashLimit = UINTMAX_MAX) {
    SourcesBefore = Snapshot(Source, HashLimit);
    OutsideBefore = Snapshot(Outside, HashLimit);
    TargetBefore.clear();
    for (const auto& E : fs::directory_iterator(Target))
      if (E.is_regular_file() && !E.is_symlink())
        TargetBefore[E.path().filename().string()] = {E.file_size(), Hash64(ReadFile(E.path()))};
  }

  // Sources and the outside folder unchanged, less the files the test removed itself.
  void CheckSourcesUnchanged(const std::set<std::string>& RemovedSources = {},
                             std::uintmax_t HashLimit = UINTMAX_MAX) {
    auto Expected = SourcesBefore;
    for (const auto& R : RemovedSources)
      Expected.erase(R);
    EXPECT_TRUE(Snapshot(Source, HashLimit) == Expected) << "a source file changed";
    EXPECT_TRUE(Snapshot(Outside, HashLimit) == OutsideBefore) << "a file outside the run changed";
  }

  // Every new file in the target's root is a whole copy of a source (files the target held before
  // and still holds unchanged are left aside). Returns the copies' names with their content hash.
  std::map<std::string, std::uint64_t> TargetCopies(std::uintmax_t HashLimit = UINTMAX_MAX) {
    std::map<std::uint64_t, fs::path> ByHash;
    for (const auto& [Tree, States] : {std::pair(Source, &SourcesBefore), std::pair(Outside, &OutsideBefore)})
      for (const auto& [Name, S] : *States)
        if (S.Size <= HashLimit) ByHash[S.Hash] = Tree / Name;
    std::map<std::string, std::uint64_t> Copies;
    for (const auto& E : fs::directory_iterator(Target)) {
      if (!E.is_regular_file() || E.is_symlink()) continue;
      const std::string Name = E.path().filename().string();
      const std::string Bytes = ReadFile(E.path());
      const auto Old = TargetBefore.find(Name);
      if (Old != TargetBefore.end() && Old->second == TFileState{Bytes.size(), Hash64(Bytes)}) continue;
      const auto Found = ByHash.find(Hash64(Bytes));
      EXPECT_TRUE(Found != ByHash.end() && ReadFile(Found->second) == Bytes)
          << "not a whole copy of a source: " << E.path();
      Copies[Name] = Hash64(Bytes);
    }
    return Copies;
  }

  std::map<std::string, std::uint64_t> CheckAfter(const std::set<std::string>& RemovedSources = {},
                                                  std::uintmax_t HashLimit = UINTMAX_MAX) {
    CheckSourcesUnchanged(RemovedSources, HashLimit);
    return TargetCopies(HashLimit);
  }

  void Settle(const std::string& Exts, const std::string& Size = "100") {
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=" + Size + "\n" + Exts);
  }

  // The worker's hooks, installed on each new worker through the window.
  void BeforeFill(std::function<void()> Hook) {
    Form->SetWorkerSetup([Hook](TTrovamelThread& W) { W.SetBeforeFill(Hook); });
  }
  void BeforeCopy(std::function<void(const std::string&)> Hook) {
    Form->SetWorkerSetup([Hook](TTrovamelThread& W) { W.SetBeforeCopy(Hook); });
  }

  fs::path Outside;
  std::vector<fs::path> Mounts;
  std::map<std::string, TFileState> SourcesBefore, OutsideBefore, TargetBefore;
};

} // namespace

TEST_F(HostileLongTest, ATargetThatFillsUpKeepsOnlyWholeCopies) {
  struct Row {
    const char* Options;
    int Files;
    std::size_t Size;
    bool RootFull; // out of inodes with room left: no further file can be made, and the run says so
  };
  // Out of room mid-copy, and out of inodes at the creation.
  const Row Rows[] = {{"size=1M", 12, 300000, false}, {"size=10M,nr_inodes=8", 20, 1000, true}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Options);
    if (!Mount(Target, R.Options)) GTEST_SKIP() << "cannot mount a tmpfs here";
    fs::remove_all(Source);
    for (int I = 0; I < R.Files; ++I)
      WriteFile(Source / ("f" + std::to_string(I) + ".mp3"), Data(I + 1, R.Size));
    Settle("Ext0=mp3\n");
    TakeBefore();
    RunOnce();
    const auto Copies = CheckAfter();
    EXPECT_GT(Copies.size(), 0u);
    EXPECT_LT(Copies.size(), static_cast<std::size_t>(R.Files));
    std::set<std::uint64_t> Distinct;
    for (const auto& C : Copies)
      Distinct.insert(C.second);
    EXPECT_EQ(Distinct.size(), Copies.size()) << "a file copied twice";
    EXPECT_EQ(Form->Worker()->CopiedFiles(), static_cast<int>(Copies.size()));
    EXPECT_EQ(Bar()->value(), 100);
    const auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), R.RootFull ? 1u : 0u);
    if (R.RootFull) {
      EXPECT_EQ(Boxes[0].Caption, "Trovamel");
      EXPECT_EQ(Boxes[0].Text, Format("The root folder of F: can hold no more files; %d files landed there.",
                                      static_cast<int>(Copies.size())));
    }
    umount2(Target.c_str(), MNT_DETACH);
    Mounts.clear();
  }
}

TEST_F(HostileLongTest, AReadOnlyTargetMissesEveryCopyAndSaysWhy) {
  if (!Mount(Target, "size=1M")) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFile(Target / "old.mp3", "old");
  ASSERT_EQ(mount("tmpfs", Target.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1M"), 0);
  for (int I = 0; I < 3; ++I)
    WriteFile(Source / ("f" + std::to_string(I) + ".mp3"), Data(I, 5000));
  Settle("Ext0=mp3\n");
  TakeBefore();
  RunOnce();
  EXPECT_TRUE(CheckAfter().empty());
  EXPECT_EQ(ReadFile(Target / "old.mp3"), "old");
  const auto Boxes = TakeBoxes();
  // The clearing's own box for the file it could not delete, then the run's reason.
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Caption, "Trovamel");
  EXPECT_EQ(Boxes[1].Caption, "Erreur");
  EXPECT_NE(Boxes[1].Text.find(SysErrorMessage(WinError::WriteProtect)), std::string::npos) << Boxes[1].Text;
  EXPECT_EQ(Form->Caption(), "Trovamel - 0 files, 0.0 MiB, 16 failed");
  EXPECT_EQ(Bar()->value(), 100);
}

TEST_F(HostileLongTest, ATargetWriteProtectedBetweenFilesKeepsTheCopiesMadeBefore) {
  if (!Mount(Target, "size=4M")) GTEST_SKIP() << "cannot mount a tmpfs here";
  for (int I = 0; I < 6; ++I)
    WriteFile(Source / ("f" + std::to_string(I) + ".mp3"), Data(I, 20000));
  Settle("Ext0=mp3\n");
  TakeBefore();
  std::atomic<int> Tries{0};
  const std::string TargetPath = Target.string();
  BeforeCopy([&Tries, TargetPath](const std::string&) {
    if (++Tries == 3) mount("tmpfs", TargetPath.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=4M");
  });
  RunOnce();
  // The second copy's data was on the stick, but it could neither take its name nor be deleted any
  // more: it stays under its temporary name, for the next run to remove, and the run ends saying so.
  std::set<std::string> Names;
  for (const auto& C : CheckAfter())
    Names.insert(C.first);
  ASSERT_EQ(Names.size(), 2u);
  const auto Partial = std::find_if(Names.begin(), Names.end(),
                                    [](const std::string& N) { return N.rfind(".trovamel-", 0) == 0; });
  ASSERT_NE(Partial, Names.end());
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 1);
  const auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Erreur");
  // Its rename found the medium write-protected, and so did the deletion of its partial file.
  EXPECT_EQ(Boxes[0].Text, "A copy to F: failed: " + SysErrorMessage(WinError::WriteProtect) +
                               " Its partial file " + (Target / *Partial).string() +
                               " could not be deleted: " + SysErrorMessage(WinError::WriteProtect));
}

TEST_F(HostileLongTest, ATargetUnmountedInMidRunIsNeverReplacedByTheFolderBeneath) {
  struct Row {
    const char* When;
    bool BeforeClearing;
  };
  for (const Row R : {Row{"before the clearing", true}, Row{"before the second copy", false}}) {
    SCOPED_TRACE(R.When);
    // What the folder beneath the mount holds must stay exactly that.
    fs::remove_all(Target);
    WriteFile(Target / "beneath.mp3", "on the other disk");
    if (!Mount(Target, "size=4M")) GTEST_SKIP() << "cannot mount a tmpfs here";
    WriteFile(Target / "old.mp3", "on the stick");
    fs::remove_all(Source);
    for (int I = 0; I < 5; ++I)
      WriteFile(Source / ("f" + std::to_string(I) + ".mp3"), Data(I, 10000));
    Settle("Ext0=mp3\n");
    TakeBefore();
    const std::string TargetPath = Target.string();
    const auto Unplug = [TargetPath] { umount2(TargetPath.c_str(), MNT_DETACH); };
    std::atomic<int> Tries{0};
    if (R.BeforeClearing)
      BeforeFill(Unplug);
    else
      BeforeCopy([&Tries, Unplug](const std::string&) {
        if (++Tries == 2) Unplug();
      });
    RunOnce();
    Mounts.clear();
    EXPECT_EQ(FilesBelow(Target), std::vector<std::string>{"beneath.mp3"});
    EXPECT_EQ(ReadFile(Target / "beneath.mp3"), "on the other disk");
    CheckSourcesUnchanged();
    // The fill ends at once and says so, with the true count: the copy still in flight when the
    // stick went never got its name. The bar does not claim a finished fill.
    const auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_EQ(Boxes[0].Text, "F: went away during the fill; 0 files, 0.0 MiB had landed before it did.");
    EXPECT_EQ(Form->Worker()->CopiedFiles(), 0);
    EXPECT_NE(Bar()->value(), 100);
  }
}

TEST_F(HostileLongTest, SourceFilesDeletedAfterTheSearchAreMisses) {
  struct Row {
    const char* Name;
    std::set<std::string> Deleted;
    bool Message; // no copy at all: the reason is due
  };
  const Row Rows[] = {{"some", {"a/f1.mp3", "f3.mp3"}, false},
                      {"all", {"f0.mp3", "a/f1.mp3", "f2.mp3", "f3.mp3"}, true}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    fs::remove_all(Source);
    fs::remove_all(Target);
    fs::create_directories(Target);
    for (const char* F : {"f0.mp3", "a/f1.mp3", "f2.mp3", "f3.mp3"})
      WriteFile(Source / F, Data(static_cast<std::uint32_t>(std::hash<std::string>()(F)), 3000));
    Settle("Ext0=mp3\n");
    TakeBefore();
    const fs::path Src = Source;
    const std::set<std::string> Deleted = R.Deleted;
    BeforeFill([Src, Deleted] {
      for (const auto& D : Deleted)
        fs::remove(Src / D);
    });
    RunOnce();
    const auto Copies = CheckAfter(R.Deleted);
    EXPECT_EQ(Copies.size(), 4 - R.Deleted.size());
    for (const auto& D : R.Deleted)
      EXPECT_FALSE(Copies.count(fs::path(D).filename().string())) << D;
    const auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), R.Message ? 1u : 0u);
    if (R.Message) {
      EXPECT_EQ(Boxes[0].Caption, "Erreur");
      EXPECT_NE(Boxes[0].Text.find(SysErrorMessage(WinError::FileNotFound)), std::string::npos)
          << Boxes[0].Text;
    }
    EXPECT_EQ(Bar()->value(), 100);
  }
}

// Root ignores file modes, so the run happens in a child that has dropped to an unprivileged user;
// the parent prepares the files (owned by that user) and checks the outcome.
TEST_F(HostileLongTest, SourceFoldersMadeUnreadableAfterTheSearchAreMisses) {
  struct Row {
    const char* Name;
    std::vector<std::string> Locked;
    std::set<std::string> Expected;
    bool Message;
  };
  const Row Rows[] = {{"one folder", {"locked"}, {"o1.mp3", "o2.mp3"}, false},
                      {"every folder", {"locked", "open"}, {}, true}};
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    for (const auto& E : fs::recursive_directory_iterator(Root))
      if (E.is_directory()) fs::permissions(E.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Source);
    fs::remove_all(Target);
    fs::create_directories(Target);
    for (const char* F : {"locked/l1.mp3", "locked/deep/l2.mp3", "open/o1.mp3", "open/o2.mp3"})
      WriteFile(Source / F, Data(static_cast<std::uint32_t>(std::hash<std::string>()(F)), 3000));
    Settle("Ext0=mp3\n");
    TakeBefore();
    if (geteuid() == 0) {
      ASSERT_EQ(chown(Root.c_str(), TestNobody, TestNobody), 0);
      for (const auto& E : fs::recursive_directory_iterator(Root))
        ASSERT_EQ(lchown(E.path().c_str(), TestNobody, TestNobody), 0);
    }

    const fs::path Src = Source;
    const std::vector<std::string> Locked = R.Locked;
    BeforeFill([Src, Locked] {
      for (const auto& L : Locked)
        fs::permissions(Src / L, fs::perms::none);
    });
    const TChildOutcome Child = RunInChild(
        [this](std::string& Out) {
          // Qt paints on pool threads that a forked child does not have: nothing may be painted here.
          Form->Widget()->hide();
          Button("Button1")->click();
          if (!PumpUntil([this] { return Button("Button1")->isEnabled(); })) return 2;
          for (const auto& B : TakeBoxes())
            Out += B.Caption + "|" + B.Text + "\n";
          return 0;
        },
        TChildUser::Nobody, std::chrono::seconds(120));
    ASSERT_FALSE(Child.TimedOut);
    if (Child.ExitCode == ChildSkip) GTEST_SKIP() << Child.Output;
    ASSERT_EQ(Child.ExitCode, ChildOk) << Child;
    for (const auto& L : Locked)
      fs::permissions(Src / L, fs::perms::owner_all);

    std::set<std::string> Names;
    for (const auto& C : CheckAfter())
      Names.insert(C.first);
    EXPECT_EQ(Names, R.Expected);
    if (R.Message) {
      EXPECT_EQ(Child.Output,
                "Erreur|No file could be copied to F:. " + SysErrorMessage(WinError::AccessDenied) + "\n");
    } else {
      EXPECT_EQ(Child.Output, "");
    }
  }
}

TEST_F(HostileLongTest, OddSourceTreesCopyEachRealFileOnce) {
  const std::string Long = std::string(251, 'L') + ".mp3"; // 255 bytes
  WriteFile(Source / "plain.mp3", Data(1, 2000));
  WriteFile(Source / "new\nline.mp3", Data(2, 2000));
  WriteFile(Source / Long, Data(3, 2000));
  // The same long name again: its numbered name is too long for the target, so that one is cut.
  WriteFile(Source / "again" / Long, Data(4, 2000));
  WriteFile(Source / "a:b.mp3", Data(5, 2000));
  WriteFile(Source / "été à Noël.mp3", Data(6, 2000));
  WriteFile(Outside / "far.mp3", Data(7, 2000));
  fs::create_directory_symlink(Source, Source / "loop");
  fs::create_directory_symlink(Outside, Source / "out");
  fs::create_symlink(Root / "nowhere.mp3", Source / "broken.mp3");
  ASSERT_EQ(mkfifo((Source / "pipe.mp3").c_str(), 0644), 0);
  Settle("Ext0=mp3\n");
  TakeBefore();
  RunOnce();
  std::set<std::string> Names;
  for (const auto& C : CheckAfter())
    Names.insert(C.first);
  const std::string LongCut = std::string(247, 'L') + " (2).mp3"; // 255 bytes again
  EXPECT_EQ(Names, (std::set<std::string>{"plain.mp3", "new\nline.mp3", Long, LongCut, "a:b.mp3",
                                          "été à Noël.mp3", "far.mp3"}));
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(Source / "pipe.mp3")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Source / "broken.mp3")));
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 7);
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(HostileLongTest, TheClearingNeverReachesThroughALinkOutOfTheTarget) {
  WriteFile(Outside / "keep.mp3", "outside");
  WriteFile(Outside / "deep/keep2.mp3", "outside");
  fs::create_directory_symlink(Outside, Target / "link");
  fs::create_symlink(Outside / "keep.mp3", Target / "file.mp3");
  WriteFile(Target / "old.mp3", "old");
  WriteFile(Source / "a.mp3", Data(1, 100));
  Settle("Ext0=mp3\n");
  TakeBefore();
  RunOnce();
  std::set<std::string> Names;
  for (const auto& C : CheckAfter())
    Names.insert(C.first);
  EXPECT_EQ(Names, std::set<std::string>{"a.mp3"});
  EXPECT_EQ(ReadFile(Outside / "keep.mp3"), "outside");
  EXPECT_EQ(ReadFile(Outside / "deep/keep2.mp3"), "outside");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Target / "link")));
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(HostileLongTest, OverlapsHiddenBehindLinksAreRefusedWithNothingDeleted) {
  WriteFile(Source / "a.mp3", Data(1, 100));
  WriteFile(Source / "inner/b.mp3", Data(2, 100));
  WriteFile(Target / "music/c.mp3", Data(3, 100));
  fs::create_directory_symlink(Source / "inner", Root / "stick-link");
  fs::create_directory_symlink(Target / "music", Root / "music-link");
  // Sources that reach into the target through links inside them: a folder, and a single song.
  WriteFile(Root / "folder-links/a.mp3", Data(4, 100));
  fs::create_directory_symlink(Target / "music", Root / "folder-links/into");
  WriteFile(Root / "file-links/a.mp3", Data(5, 100));
  fs::create_symlink(Target / "music/c.mp3", Root / "file-links/c.mp3");
  struct Row {
    std::string TargetFolder, Directory, Expected;
  };
  const Row Rows[] = {
      {(Root / "stick-link").string(), Source.string(), "lies inside the source folder"},
      {Target.string(), (Root / "music-link").string(), "lies on the target drive F:"},
      {Target.string(), "Z:" + Target.string() + "\\music", "lies on the target drive F:"},
      {Source.string(), "F:\\", "lies on the target drive F:"},
      {Target.string(), (Root / "folder-links").string(), "reaches the target drive F: at"},
      {Target.string(), (Root / "file-links").string(), "a file that the clearing of F: would delete"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Directory + " -> " + R.TargetFolder);
    WriteSettings("Directory=" + R.Directory + "\nLetter=F\nSize=10\nExt0=mp3\n", R.TargetFolder);
    const auto TargetBefore = Snapshot(Target);
    TakeBefore();
    RunOnce();
    CheckAfter();
    EXPECT_TRUE(Snapshot(Target) == TargetBefore);
    const auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_NE(Boxes[0].Text.find(R.Expected), std::string::npos) << Boxes[0].Text;
    EXPECT_NE(Boxes[0].Text.find(R.Directory), std::string::npos) << Boxes[0].Text;
  }
}

TEST_F(HostileLongTest, ClosingInMidCopyLeavesNoPartialFile) {
  // Large, mostly sparse sources with real data spread through them, so a copy takes a while.
  constexpr std::uintmax_t Size = 64 * 1048576;
  for (int I = 0; I < 4; ++I) {
    const fs::path P = Source / ("big" + std::to_string(I) + ".mp3");
    WriteFile(P, "");
    fs::resize_file(P, Size);
    std::fstream F(P, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uintmax_t At = 0; At < Size; At += 4 * 1048576) {
      F.seekp(static_cast<std::streamoff>(At));
      const std::string Block = Data(static_cast<std::uint32_t>(I * 1000 + At / 1048576), 65536);
      F.write(Block.data(), static_cast<std::streamsize>(Block.size()));
    }
  }
  Settle("Ext0=mp3\n", "1000");
  TakeBefore();
  Button("Button1")->click();
  ASSERT_TRUE(PumpUntil([this] { return !fs::is_empty(Target); })) << "no copy started";
  AnswerYesNo = IDYES;
  Form->Close();
  ASSERT_TRUE(PumpUntil([this] { return !Form->Visible(); })) << "the window did not close";
  const auto Copies = CheckAfter();
  // The fill went no further than the copy under way.
  EXPECT_LE(Copies.size(), 1u);
  EXPECT_EQ(CloseQuestions(TakeBoxes()), 1);
}

TEST_F(HostileLongTest, ClosingAsACopyIsAboutToStartCopiesNothingMore) {
  for (int I = 0; I < 3; ++I)
    WriteFile(Source / ("f" + std::to_string(I) + ".mp3"), Data(I, 300000));
  Settle("Ext0=mp3\n");
  TakeBefore();
  // The close reaches the worker after its last check and before the copier starts.
  AnswerYesNo = IDYES;
  BeforeCopy([this](const std::string&) { Synchronize([this] { Form->Close(); }); });
  Button("Button1")->click();
  ASSERT_TRUE(PumpUntil([this] { return !Form->Visible(); })) << "the window did not close";
  EXPECT_TRUE(CheckAfter().empty());
  EXPECT_EQ(CloseQuestions(TakeBoxes()), 1);
}

TEST_F(HostileLongTest, AHundredThousandFilesInTenThousandFoldersComplete) {
  // 99,000 sparse candidates too large for the budget and 1,000 small real ones: the list is huge,
  // the fill ends on its misses. Sparse files are compared by size; real ones by content.
  constexpr int Folders = 10000, PerFolder = 10;
  for (int D = 0; D < Folders; ++D) {
    const fs::path Dir = Source / ("d" + std::to_string(D / 100)) / ("d" + std::to_string(D));
    fs::create_directories(Dir);
    for (int F = 0; F < PerFolder; ++F) {
      const fs::path P = Dir / ("f" + std::to_string(D) + "_" + std::to_string(F) + ".mp3");
      if (F == 0) {
        WriteFile(P, Data(static_cast<std::uint32_t>(D), 1000));
      } else {
        const int Fd = open(P.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(ftruncate(Fd, 2 * 1048576), 0);
        close(Fd);
      }
    }
  }
  Settle("Ext0=mp3\n", "1");
  TakeBefore(4096);
  rusage Before{};
  getrusage(RUSAGE_SELF, &Before);
  Button("Button1")->click();
  ASSERT_TRUE(PumpUntil([this] { return Button("Button1")->isEnabled(); }, std::chrono::seconds(240)))
      << "the run did not end";
  rusage After{};
  getrusage(RUSAGE_SELF, &After);
  EXPECT_EQ(Form->Worker()->FoundFiles().Count(), Folders * PerFolder);
  const auto Copies = CheckAfter({}, 4096);
  EXPECT_EQ(static_cast<int>(Copies.size()), Form->Worker()->CopiedFiles());
  EXPECT_EQ(Bar()->value(), 100);
  for (const auto& Box : TakeBoxes())
    ADD_FAILURE() << "a box was shown: " << Box.Text;
  RecordProperty("PeakRssBeforeKiB", static_cast<int>(Before.ru_maxrss));
  RecordProperty("PeakRssAfterKiB", static_cast<int>(After.ru_maxrss));
  std::cout << "peak memory: " << Before.ru_maxrss << " KiB before the run, " << After.ru_maxrss
            << " KiB after it\n";
}
