// Whole runs through the window when things go wrong: mounts below the target, a stick whose driver
// dies, a target folder deleted, quit signals and kills in mid-copy, a source rewritten while it is
// read, two windows on one stick, settings that must be refused, a close during a long clearing. What
// counts is read back from the disk: no file lost that was not to be deleted, no partial file under
// a final name, no failure told as a success.
#include "app/ExitCodes.h"
#include "tests/app/AppFixture.h"
#include "tests/app/FileStates.h"
#include "tests/app/StickFixture.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/support/Child.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

// Bytes that differ from seed to seed and from block to block, eight at a time.
std::string RandomBytes(std::uint64_t Seed, std::size_t Size) {
  std::mt19937_64 Gen(Seed);
  std::string S(Size, '\0');
  for (std::size_t At = 0; At < Size; At += 8) {
    const std::uint64_t Word = Gen();
    std::memcpy(S.data() + At, &Word, std::min<std::size_t>(8, Size - At));
  }
  return S;
}

bool IsTemporary(const std::string& Name) {
  return Name.rfind(".trovamel-", 0) == 0 && Name.size() > 5 &&
         Name.compare(Name.size() - 5, 5, ".part") == 0;
}

// The files in the target's root under a final name and their bytes, taken on the worker thread from
// a hook: the copies that had landed by then.
struct TLanded {
  int Files = 0;
  std::int64_t Bytes = 0;
};

TLanded LandedIn(const fs::path& Folder, const std::string& Extension) {
  TLanded L;
  std::error_code Ec;
  for (const auto& E : fs::directory_iterator(Folder, Ec)) {
    const std::string Name = E.path().filename().string();
    if (IsTemporary(Name) || E.path().extension() != Extension || !E.is_regular_file(Ec)) continue;
    ++L.Files;
    L.Bytes += static_cast<std::int64_t>(E.file_size(Ec));
  }
  return L;
}

std::string SummaryText(int Files, std::int64_t Bytes) {
  return Format("%d files, %.1f MiB", Files, static_cast<double>(Bytes) / 1048576.0);
}

std::string GoneText(int Files, std::int64_t Bytes) {
  return "F: went away during the fill; " + SummaryText(Files, Bytes) + " had landed before it did.";
}

class NothingLostLongTest : public AppTest {
protected:
  void TearDown() override {
    // Innermost first; lazily, so a busy mount never keeps the test from ending.
    for (auto It = Mounts.rbegin(); It != Mounts.rend(); ++It)
      umount2(It->c_str(), MNT_DETACH);
    Mounts.clear();
    AppTest::TearDown();
  }

  // A tmpfs on Folder; false where this process may not mount.
  bool MountTmpfs(const fs::path& Folder, const char* Options) {
    fs::create_directories(Folder);
    if (mount("tmpfs", Folder.c_str(), "tmpfs", 0, Options) != 0) return false;
    Mounts.push_back(Folder);
    return true;
  }
  // Bound shown again at Folder; false where this process may not mount.
  bool Bind(const fs::path& Bound, const fs::path& Folder) {
    fs::create_directories(Folder);
    if (mount(Bound.c_str(), Folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    Mounts.push_back(Folder);
    return true;
  }

  void Configure(const std::string& Size, const std::string& Exts = "Ext0=mp3\n") {
    WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=" + Size + "\n" + Exts);
  }

  void BeforeCopy(std::function<void(const std::string&)> Hook) {
    Form->SetWorkerSetup([Hook](TTrovamelThread& W) { W.SetBeforeCopy(Hook); });
  }

  // The sources' bytes by hash, taken before the run.
  void TakeSources() {
    SourceBytes.clear();
    for (const std::string& Name : FilesBelow(Source)) {
      std::string Bytes = ReadFile(Source / Name);
      SourceBytes.emplace(Hash64(Bytes), std::move(Bytes));
    }
  }

  // What the target's root holds under its final names, the files in Kept left aside: each must be a
  // whole copy of a source (by content). Temporaries collects the .trovamel-*.part names.
  std::map<std::string, std::string> WholeCopies(const fs::path& Folder,
                                                 const std::set<std::string>& Kept = {},
                                                 std::vector<std::string>* Temporaries = nullptr) {
    std::map<std::string, std::string> Copies;
    for (const auto& E : fs::directory_iterator(Folder)) {
      const std::string Name = E.path().filename().string();
      if (!E.is_regular_file() || E.is_symlink() || Kept.count(Name)) continue;
      if (IsTemporary(Name)) {
        if (Temporaries) Temporaries->push_back(Name);
        continue;
      }
      std::string Bytes = ReadFile(E.path());
      const auto Found = SourceBytes.find(Hash64(Bytes));
      EXPECT_TRUE(Found != SourceBytes.end() && Found->second == Bytes)
          << "not a whole copy of a source: " << Name << " (" << Bytes.size() << " bytes)";
      Copies[Name] = std::move(Bytes);
    }
    return Copies;
  }

  // The window's summary: the true count, then ", K failed" when the worker counted failures.
  void ExpectCaption(int Files, std::int64_t Bytes) {
    std::string Expected = "Trovamel - " + SummaryText(Files, Bytes);
    if (const int Failed = Form->Worker()->FailedCopies(); Failed > 0)
      Expected += Format(", %d failed", Failed);
    EXPECT_EQ(Form->Caption(), Expected);
  }

  // A fill that ended because its target went: the true count in the worker, the bar and the caption,
  // the one box that says so, and a bar short of 100.
  void ExpectWentAway(const TLanded& Before) {
    EXPECT_EQ(Form->Worker()->CopiedFiles(), Before.Files);
    EXPECT_EQ(Form->Worker()->BytesOnTarget(), Before.Bytes);
    const auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_EQ(Boxes[0].Text, GoneText(Before.Files, Before.Bytes));
    const std::string Failure =
        "Failed: F: went away; " + SummaryText(Before.Files, Before.Bytes) + " had landed";
    EXPECT_EQ(Form->ProgressBar1->Text(), Failure);
    EXPECT_EQ(Form->Caption(), "Trovamel - " + Failure);
    EXPECT_NE(Bar()->value(), 100);
  }

  std::vector<fs::path> Mounts;
  std::multimap<std::uint64_t, std::string> SourceBytes;
};

} // namespace

TEST_F(NothingLostLongTest, TheClearingLeavesBindMountsAndOtherDisksBelowTheTargetAlone) {
  for (const char* F : {"a.mp3", "b.mp3", "deep/c.mp3", "deep/deeper/d.mp3"})
    WriteFile(Source / F, RandomBytes(std::hash<std::string>()(F), 20000));
  WriteFile(Source / "deep/notes.txt", "notes");
  // The sources themselves show below the target, and so does another disk.
  if (!Bind(Source, Target / "backup")) GTEST_SKIP() << "cannot bind-mount here";
  if (!MountTmpfs(Target / "ram", "size=4M")) GTEST_SKIP() << "cannot mount a tmpfs here";
  WriteFile(Target / "ram/x.mp3", "on the other disk");
  WriteFile(Target / "ram/sub/y.mp3", "deeper on the other disk");
  // The target's own: its old songs go, in plain subfolders too; the rest stays.
  WriteFile(Target / "old.mp3", "old");
  WriteFile(Target / "plain/old2.mp3", "old too");
  WriteFile(Target / "keep.txt", "not a song");
  Configure("100");
  TakeSources();
  const auto SourcesBefore = Snapshot(Source);
  const auto RamBefore = Snapshot(Target / "ram");

  RunOnce();

  EXPECT_TRUE(Snapshot(Source) == SourcesBefore) << "a source changed";
  EXPECT_TRUE(Snapshot(Target / "backup") == SourcesBefore) << "the clearing reached into the bind mount";
  EXPECT_TRUE(Snapshot(Target / "ram") == RamBefore) << "the clearing reached into the tmpfs";
  EXPECT_FALSE(fs::exists(Target / "old.mp3"));
  EXPECT_FALSE(fs::exists(Target / "plain/old2.mp3"));
  EXPECT_EQ(ReadFile(Target / "keep.txt"), "not a song");
  std::vector<std::string> Temporaries;
  const auto Copies = WholeCopies(Target, {"keep.txt"}, &Temporaries);
  EXPECT_EQ(Copies.size(), 4u);
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 4);
  EXPECT_TRUE(Temporaries.empty());
  EXPECT_EQ(Bar()->value(), 100);
  for (const auto& B : TakeBoxes())
    ADD_FAILURE() << "a message box: " << B.Caption << ": " << B.Text;
}

TEST_F(NothingLostLongTest, ATargetFolderDeletedInMidFillEndsItWithTheTrueCount) {
  for (int I = 0; I < 12; ++I)
    WriteFile(Source / Format("s%02d.mp3", I), RandomBytes(static_cast<std::uint64_t>(I), 150000 + I * 1000));
  Configure("100");
  TakeSources();
  const auto SourcesBefore = Snapshot(Source);
  for (const int DeleteAt : {1, 4}) {
    SCOPED_TRACE(Format("deleted before copy %d", DeleteAt));
    fs::create_directories(Target);
    std::atomic<int> Tries{0};
    TLanded Before;
    const fs::path Stick = Target;
    BeforeCopy([&, Stick, DeleteAt](const std::string&) {
      if (++Tries != DeleteAt) return;
      Before = LandedIn(Stick, ".mp3");
      fs::remove_all(Stick);
    });
    RunOnce();
    EXPECT_TRUE(Snapshot(Source) == SourcesBefore) << "a source changed";
    EXPECT_FALSE(fs::exists(Target)) << "the run made the deleted target folder again";
    // Copies still flushing when the folder went do not count; those renamed before it did do.
    ExpectWentAway(Before);
  }
}

// Quit signals stop the run as the close button does; a kill leaves at most a temporary file, which
// the next run clears. The window runs in a child, so that the signal can reach a whole process.
TEST_F(NothingLostLongTest, QuitSignalsAndKillsInMidCopyLeaveNoPartialFileUnderAFinalName) {
  constexpr std::size_t Size = 40 * 1000 * 1000;
  for (int I = 0; I < 3; ++I)
    WriteFile(Source / Format("big%d.mp3", I), RandomBytes(static_cast<std::uint64_t>(100 + I), Size));
  Configure("1000");
  TakeSources();
  const auto SourcesBefore = Snapshot(Source);
  const fs::path PidFile = Root / "child.pid";

  struct Row {
    const char* Name;
    int Signal;
  };
  for (const Row R :
       {Row{"SIGTERM", SIGTERM}, Row{"SIGHUP", SIGHUP}, Row{"SIGINT", SIGINT}, Row{"SIGKILL", SIGKILL}}) {
    SCOPED_TRACE(R.Name);
    for (const auto& E : fs::directory_iterator(Target))
      fs::remove_all(E.path());
    fs::remove(PidFile);

    // Signals the child once a copy is under way; kills it when none is seen in time.
    std::atomic<bool> Signalled{false};
    std::uintmax_t PartialAtSignal = 0;
    std::thread Watcher([&] {
      const auto End = std::chrono::steady_clock::now() + 60s;
      // Only a stat until the child is there: the fork must not catch this thread holding a lock.
      std::error_code Ec;
      while (!fs::exists(PidFile, Ec) && std::chrono::steady_clock::now() < End)
        std::this_thread::sleep_for(1ms);
      const pid_t Child = fs::exists(PidFile, Ec) ? std::stoi("0" + ReadFile(PidFile)) : 0;
      if (Child <= 0) return;
      while (std::chrono::steady_clock::now() < End) {
        for (const auto& E : fs::directory_iterator(Target, Ec))
          if (IsTemporary(E.path().filename().string())) {
            PartialAtSignal = E.file_size(Ec);
            kill(Child, R.Signal);
            Signalled = true;
            return;
          }
        std::this_thread::sleep_for(1ms);
      }
      kill(Child, SIGKILL);
    });
    const TChildOutcome Child = RunInChild(
        [this, PidFile](std::string& Out) {
          // Qt paints on pool threads that a forked child does not have: nothing may be painted here.
          Form->Widget()->hide();
          bool Closed = false;
          const auto Query = Form->OnCloseQuery();
          Form->SetOnCloseQuery([&Closed, Query](TObject* Sender, bool& CanClose) {
            Query(Sender, CanClose);
            Closed = Closed || CanClose;
          });
          TApplication::Instance().CloseOnQuitSignals(Form.get());
          WriteFile(Root / "child.pid.new", std::to_string(getpid()));
          fs::rename(Root / "child.pid.new", PidFile);
          Button("Button1")->click();
          const bool Done = PumpUntil([&Closed] { return Closed; }, std::chrono::seconds(90));
          TApplication::Instance().CloseOnQuitSignals(nullptr);
          for (const auto& B : TakeBoxes())
            Out += B.Caption + "|" + B.Text + "\n";
          if (!Done) Out += Button("Button1")->isEnabled() ? "the run ended, the window stayed\n" : "stuck\n";
          return Done ? 0 : 3;
        },
        TChildUser::Caller, std::chrono::seconds(120));
    Watcher.join();
    ASSERT_TRUE(Signalled) << "no copy was seen under way";
    ASSERT_FALSE(Child.TimedOut);
    std::cout << R.Name << " reached a copy at " << PartialAtSignal << " of " << Size << " bytes\n";

    EXPECT_TRUE(Snapshot(Source) == SourcesBefore) << "a source changed";
    std::vector<std::string> Temporaries;
    WholeCopies(Target, {}, &Temporaries);
    if (R.Signal == SIGKILL) {
      EXPECT_EQ(Child.Signal, SIGKILL) << Child;
      // What the killed run left under its temporary name goes with the next run's clearing.
      RunOnce();
      Temporaries.clear();
      const auto Copies = WholeCopies(Target, {}, &Temporaries);
      EXPECT_TRUE(Temporaries.empty()) << Temporaries.front();
      EXPECT_EQ(static_cast<int>(Copies.size()), Form->Worker()->CopiedFiles());
      for (const auto& B : TakeBoxes())
        ADD_FAILURE() << "a message box: " << B.Caption << ": " << B.Text;
    } else {
      EXPECT_EQ(Child.ExitCode, ChildOk) << Child;
      EXPECT_EQ(Child.Output, "");
      EXPECT_TRUE(Temporaries.empty()) << "a partial file stayed: " << Temporaries.front();
    }
  }
}

TEST_F(NothingLostLongTest, ASourceRewrittenWhileItIsCopiedNeverLandsTorn) {
  constexpr std::size_t Size = 100 * 1000 * 1000, Rewritten = 8 * 1000 * 1000;
  const std::string Old = RandomBytes(1, Size);
  std::string New = Old;
  New.replace(Size - Rewritten, Rewritten, RandomBytes(2, Rewritten));
  const fs::path Song = Source / "long.mp3";
  WriteFile(Song, Old);
  Configure("1000");

  // Once the copy is under way, its tail is rewritten in place (same size), once.
  std::atomic<bool> Rewrote{false}, MidCopy{false};
  std::thread Writer([&] {
    const auto End = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < End) {
      std::error_code Ec;
      for (const auto& E : fs::directory_iterator(Target, Ec)) {
        if (!IsTemporary(E.path().filename().string())) continue;
        const int Fd = open(Song.c_str(), O_WRONLY | O_CLOEXEC);
        if (Fd < 0) return;
        const bool Written = pwrite(Fd, New.data() + (Size - Rewritten), Rewritten,
                                    static_cast<off_t>(Size - Rewritten)) == static_cast<ssize_t>(Rewritten);
        close(Fd);
        Rewrote = Written;
        // The copy had not yet read the rewritten tail: what it read is a mix of both versions.
        struct stat Partial {};
        MidCopy = Written && stat(E.path().c_str(), &Partial) == 0 &&
                  static_cast<std::size_t>(Partial.st_size) + Rewritten + 64000 < Size;
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  RunOnce();
  Writer.join();
  ASSERT_TRUE(Rewrote) << "the source was not rewritten during the run";
  EXPECT_TRUE(ReadFile(Song) == New);

  std::vector<std::string> Temporaries;
  int Whole = 0;
  std::string Landed;
  for (const auto& E : fs::directory_iterator(Target)) {
    const std::string Name = E.path().filename().string();
    if (IsTemporary(Name)) {
      Temporaries.push_back(Name);
      continue;
    }
    EXPECT_EQ(Name, "long.mp3");
    Landed = ReadFile(E.path());
    EXPECT_TRUE(Landed == Old || Landed == New) << "a copy of two versions landed";
    ++Whole;
  }
  EXPECT_TRUE(Temporaries.empty()) << Temporaries.front();
  EXPECT_LE(Whole, 1);
  EXPECT_EQ(Form->Worker()->CopiedFiles(), Whole);
  const auto Boxes = TakeBoxes();
  if (!MidCopy) {
    std::cout << "the copy was through before the source changed; only its wholeness was checked\n";
    return;
  }
  // The torn copy failed; the source, whole again, may land in a later copy.
  EXPECT_EQ(Form->Worker()->FailedCopies(), 1);
  if (Whole == 1) {
    EXPECT_TRUE(Landed == New) << "the torn copy counted";
    EXPECT_EQ(Form->Caption(), "Trovamel - " + SummaryText(1, Size) + ", 1 failed");
    EXPECT_TRUE(Boxes.empty());
  } else {
    const bool Told =
        Form->Caption().find(", 1 failed") != std::string::npos ||
        (Boxes.size() == 1 && Boxes[0].Caption == "Erreur" &&
         Boxes[0].Text.find("The source file changed while it was copied") != std::string::npos);
    EXPECT_TRUE(Told) << Form->Caption();
  }
}

TEST_F(NothingLostLongTest, ASecondWindowOnTheSameTargetIsRefusedAndDeletesNothing) {
  for (int I = 0; I < 10; ++I)
    WriteFile(Source / Format("s%02d.mp3", I), RandomBytes(static_cast<std::uint64_t>(I), 200000));
  Configure("1");
  TakeSources();
  // The second window fills the stick's folder itself, or a bind of its subfolder: another mount
  // root of the same file system.
  struct Row {
    const char* Name;
    bool ThroughABind;
  };
  for (const Row R : {Row{"the same folder", false}, Row{"a bind of a subfolder", true}}) {
    SCOPED_TRACE(R.Name);
    for (const auto& E : fs::directory_iterator(Target))
      fs::remove_all(E.path());
    WriteFile(Target / "old1.mp3", "old");
    WriteFile(Target / "old2.mp3", "old");
    WriteFile(Target / "keep.txt", "not a song");
    fs::create_directories(Target / "sub");
    fs::path SecondSettings = Settings;
    if (R.ThroughABind) {
      if (!Bind(Target / "sub", Root / "subview")) GTEST_SKIP() << "cannot bind-mount here";
      SecondSettings = Root / "settings2";
      WriteFile(SecondSettings / "trovamel.ini", "[Drives]\nF=" + (Root / "subview").string() +
                                                     "\n[Default]\nDirectory=" + Source.string() +
                                                     "\nLetter=F\nSize=1\nExt0=mp3\n");
    }

    // The first run is held at its first copy, after its clearing: files placed then are what a
    // second clearing would take.
    std::atomic<bool> Held{false}, Released{false};
    const fs::path Stick = Target;
    BeforeCopy([&, Stick](const std::string&) {
      if (Held) return;
      WriteFile(Stick / "late.mp3", "placed after the first clearing");
      WriteFile(Stick / "sub/late.mp3", "placed after the first clearing");
      WriteFile(Stick / ".trovamel-0fffff-1.part", "another run's");
      Held = true;
      const auto End = std::chrono::steady_clock::now() + 60s;
      while (!Released && std::chrono::steady_clock::now() < End)
        std::this_thread::sleep_for(1ms);
    });
    Button("Button1")->click();
    ASSERT_TRUE(PumpUntil([&] { return Held.load(); })) << "the first run never reached its fill";

    // Through the bind, the second run is the command line's: the drive map is the process's, and
    // a second window in this one would move the first run's F: too.
    std::unique_ptr<TForm1> Second;
    stickdetail::TRun Command;
    bool SecondEnded = false;
    if (R.ThroughABind) {
      Command = stickdetail::Run(
          TROVAMEL_BINARY, {"trovamel", "--fill", "--settings", (SecondSettings / "trovamel.ini").string()},
          60s);
      SecondEnded = Command.Ended;
    } else {
      Second = std::make_unique<TForm1>();
      Second->SetSettingsFolder(ToWindowsPath(SecondSettings.string()) + "\\");
      Second->Show();
      auto* SecondButton = Second->Widget()->findChild<QPushButton*>("Button1");
      SecondButton->click();
      SecondEnded = PumpUntil([&] { return SecondButton->isEnabled(); });
    }
    Released = true;
    ASSERT_TRUE(SecondEnded) << "the second run did not end";
    ASSERT_TRUE(PumpUntil([this] { return Button("Button1")->isEnabled(); })) << "the first run did not end";

    EXPECT_EQ(ReadFile(Target / "late.mp3"), "placed after the first clearing");
    EXPECT_EQ(ReadFile(Target / "sub/late.mp3"), "placed after the first clearing");
    EXPECT_EQ(ReadFile(Target / ".trovamel-0fffff-1.part"), "another run's");
    EXPECT_EQ(ReadFile(Target / "keep.txt"), "not a song");
    EXPECT_FALSE(fs::exists(Target / "old1.mp3"));
    EXPECT_FALSE(fs::exists(Target / "old2.mp3"));
    std::vector<std::string> Temporaries;
    const auto Copies =
        WholeCopies(Target, {"late.mp3", "keep.txt", ".trovamel-0fffff-1.part"}, &Temporaries);
    EXPECT_TRUE(Temporaries.empty());
    EXPECT_GT(Copies.size(), 0u);
    EXPECT_EQ(static_cast<int>(Copies.size()), Form->Worker()->CopiedFiles());
    std::size_t Bytes = 0;
    for (const auto& C : Copies)
      Bytes += C.second.size();
    EXPECT_LE(Bytes, 1048576u) << "more than one run's budget landed";
    const auto Boxes = TakeBoxes();
    if (R.ThroughABind) {
      EXPECT_TRUE(Boxes.empty());
      EXPECT_TRUE(WIFEXITED(Command.Status) && WEXITSTATUS(Command.Status) == kExitLocked) << Command.Status;
      EXPECT_EQ(Command.Errors, "trovamel: Another run is filling F: now.\n");
      EXPECT_EQ(FilesBelow(Target / "sub"), std::vector<std::string>{"late.mp3"});
      continue;
    }
    EXPECT_EQ(Second->Worker()->CopiedFiles(), 0);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_EQ(Boxes[0].Text, "Another run is filling F: now.");
    Second.reset();
  }
}

TEST_F(NothingLostLongTest, SettingsThatCouldLoseFilesAreRefusedBeforeAnythingIsDeleted) {
  WriteFile(Source / "a.mp3", RandomBytes(1, 5000));
  WriteFile(Source / "deep/b.mp3", RandomBytes(2, 5000));
  WriteFile(Root / "music/m.mp3", RandomBytes(3, 5000));
  fs::create_directories(Root / "empty");
  // Laid out again for each row, so that a row that deletes does not hide the next one's outcome.
  const auto LayOutTarget = [this] {
    for (const auto& E : fs::directory_iterator(Target))
      fs::remove_all(E.path());
    WriteFile(Target / "old.mp3", "old");
    WriteFile(Target / "sub/old2.mp3", "old too");
    WriteFile(Target / "keep.txt", "not a song");
    WriteFile(Target / ".trovamel-0abc12-3.part", "left by a killed run");
  };
  LayOutTarget();
  // A stick's mount folder under /mnt with nothing mounted on it, and a song in a folder below it.
  const fs::path EmptyMount = Format("/mnt/trovamel-test-%d", static_cast<int>(getpid()));
  std::error_code Ec;
  const bool EmptyMountMade = fs::create_directory(EmptyMount, Ec) && !Ec;
  struct TRemove {
    const fs::path& Folder;
    bool Made;
    ~TRemove() {
      std::error_code Ignored;
      if (Made) fs::remove_all(Folder, Ignored);
    }
  } RemoveEmptyMount{EmptyMount, EmptyMountMade};
  if (EmptyMountMade) WriteFile(EmptyMount / "Music/old.mp3", "on the disk beneath");
  // Relative folders are read from Root, where they name real folders: a run that took them would
  // clear the target, or fill it from the folder "music".
  TCurrentFolder InRoot(Root);
  const std::string Src = Source.string();
  struct Row {
    std::string Name, Lines, TargetFolder, Box;
  };
  // Messages name the settings file by its full path.
  const std::string Ini = (Settings / "trovamel.ini").string();
  const auto NoRoom = [&Ini](const std::string& Size) {
    return "The setting Size=\"" + Size + "\" in " + Ini + " leaves no room to fill; nothing was deleted.";
  };
  const std::string NoCandidate =
      "Nothing to copy: no file with these extensions was found in the source folders.";
  const Row Rows[] = {
      {"Ext0=*", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=*\n", "",
       "The setting Ext0=\"*\" in " + Ini + " holds a wildcard (* or ?); nothing was deleted."},
      {"Ext0=???", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=???\n", "",
       "The setting Ext0=\"???\" in " + Ini + " holds a wildcard (* or ?); nothing was deleted."},
      {"Ext1=m*", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=mp3\nExt1=m*\n", "",
       "The setting Ext1=\"m*\" in " + Ini + " holds a wildcard (* or ?); nothing was deleted."},
      {"F=stick", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=mp3\n", "stick",
       "The folder \"stick\" of drive F: in " + Ini + " is not an absolute path; nothing was deleted."},
      {"Directory=music", "Directory=music\nLetter=F\nSize=10\nExt0=mp3\n", "",
       "The source folder \"music\" in " + Ini + " is not an absolute path; nothing was deleted."},
      {"Size=0", "Directory=" + Src + "\nLetter=F\nSize=0\nExt0=mp3\n", "", NoRoom("0")},
      {"Size=-1", "Directory=" + Src + "\nLetter=F\nSize=-1\nExt0=mp3\n", "", NoRoom("-1")},
      {"Size=$FFFFFFFF", "Directory=" + Src + "\nLetter=F\nSize=$FFFFFFFF\nExt0=mp3\n", "",
       NoRoom("$FFFFFFFF")},
      {"empty source folder", "Directory=" + (Root / "empty").string() + "\nLetter=F\nSize=10\nExt0=mp3\n",
       "", NoCandidate},
      {"mistyped Directory", "Directory=" + (Root / "sourec").string() + "\nLetter=F\nSize=10\nExt0=mp3\n",
       "",
       "None of the source folders of Directory=\"" + (Root / "sourec").string() + "\" in " + Ini +
           " exists; nothing was deleted."},
      {"missing target folder", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=mp3\n",
       (Root / "nowhere").string(), "Pas de disque dans le lecteur "},
      // Not drives: the kernel's own file systems, and a folder below an empty mount folder, which
      // lies on the disk beneath.
      {"F=/proc", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=mp3\n", "/proc",
       "Pas de disque dans le lecteur "},
      {"F=/dev", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=mp3\n", "/dev",
       "Pas de disque dans le lecteur "},
      {"F below an empty /mnt folder", "Directory=" + Src + "\nLetter=F\nSize=10\nExt0=mp3\n",
       (EmptyMount / "Music").string(), "Pas de disque dans le lecteur "},
  };
  const auto TargetBefore = Snapshot(Target);
  const auto SourcesBefore = Snapshot(Source);
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    if (!EmptyMountMade && R.TargetFolder.rfind(EmptyMount.string(), 0) == 0) {
      std::cout << "skipped \"" << R.Name << "\": cannot make " << EmptyMount << "\n";
      continue;
    }
    LayOutTarget();
    WriteSettings(R.Lines, R.TargetFolder);
    RunOnce();
    if (EmptyMountMade) {
      EXPECT_EQ(FilesBelow(EmptyMount), std::vector<std::string>{"Music/old.mp3"})
          << "the disk beneath changed";
    }
    EXPECT_TRUE(Snapshot(Target) == TargetBefore) << "the target changed";
    EXPECT_TRUE(Snapshot(Source) == SourcesBefore) << "a source changed";
    EXPECT_FALSE(fs::exists(Root / "nowhere"));
    const auto Boxes = TakeBoxes();
    EXPECT_EQ(Boxes.size(), 1u);
    for (const auto& B : Boxes) {
      EXPECT_EQ(B.Caption, "Erreur");
      EXPECT_EQ(B.Text, R.Box);
    }
  }
}

TEST_F(NothingLostLongTest, ACloseDuringALongClearingStopsItBetweenTwoFiles) {
  constexpr int Old = 20000;
  for (int I = 0; I < Old; ++I) {
    const int Fd = open((Target / Format("old%05d.mp3", I)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(write(Fd, "old", 3), 3);
    close(Fd);
  }
  WriteFile(Source / "new.mp3", RandomBytes(1, 5000));
  Configure("10");
  const auto CountOld = [this] {
    int N = 0;
    for (const auto& E : fs::directory_iterator(Target))
      N += E.path().filename().string().rfind("old", 0) == 0;
    return N;
  };
  // The first deletion seen asks the window to close, from this (the UI) thread.
  const int Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(Watch, 0);
  ASSERT_GE(inotify_add_watch(Watch, Target.c_str(), IN_DELETE), 0);
  bool CloseAsked = false;
  AnswerYesNo = IDYES;
  Button("Button1")->click();
  const bool Closed = PumpUntil([&] {
    alignas(inotify_event) char Events[16384];
    const ssize_t Got = CloseAsked ? 0 : read(Watch, Events, sizeof Events);
    for (ssize_t At = 0; At < Got;) {
      const auto* Event = reinterpret_cast<const inotify_event*>(Events + At);
      if (Event->len > 0 && std::string(Event->name).rfind("old", 0) == 0 && !CloseAsked) {
        Form->Close();
        CloseAsked = true;
      }
      At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
    }
    return !Form->Visible();
  });
  close(Watch);
  ASSERT_TRUE(CloseAsked) << "the clearing never began";
  ASSERT_TRUE(Closed) << "the window did not close";
  ASSERT_TRUE(PumpUntil([this] { return Button("Button1")->isEnabled(); })) << "the run did not end";

  const int Left = CountOld();
  EXPECT_GT(Left, 0) << "the clearing went on to the end";
  EXPECT_LT(Left, Old);
  // Nothing goes on after the window has closed: no more deletions, no copy.
  std::this_thread::sleep_for(300ms);
  QApplication::processEvents();
  EXPECT_EQ(CountOld(), Left);
  EXPECT_FALSE(fs::exists(Target / "new.mp3"));
  for (const auto& E : fs::directory_iterator(Target))
    EXPECT_FALSE(IsTemporary(E.path().filename().string())) << E.path();
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 0);
  EXPECT_EQ(CloseQuestions(TakeBoxes()), 1);
}

namespace {

class NothingLostStickLongTest : public NothingLostLongTest {
protected:
  void TearDown() override {
    // The run's worker goes first, with any file it holds on the stick; then the stick, before the
    // folder it is mounted on and its image go.
    Form.reset();
    Stick.Release();
    NothingLostLongTest::TearDown();
  }

  TStick Stick;
};

} // namespace

TEST_F(NothingLostStickLongTest, AStickWhoseDriverDiesInMidFillKeepsOnlyWholeCopies) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Root / "stick.img", Target, 64);
  for (int I = 0; I < 40; ++I)
    WriteFile(
        Source / Format("song %02d.mp3", I),
        RandomBytes(static_cast<std::uint64_t>(I),
                    static_cast<std::size_t>(100 + (I * 53) % 300) * 1024 + static_cast<std::size_t>(I) * 7));
  Configure("60");
  TakeSources();
  const auto SourcesBefore = Snapshot(Source);

  std::atomic<int> Tries{0};
  TLanded Before;
  bool Died = false;
  const pid_t Daemon = Stick.DaemonPid();
  ASSERT_GT(Daemon, 0);
  const fs::path Mounted = Target;
  BeforeCopy([&, Daemon, Mounted](const std::string&) {
    if (++Tries != 9) return;
    Before = LandedIn(Mounted, ".mp3");
    kill(Daemon, SIGKILL);
    // The copy that follows meets the dead driver, not a dying one.
    struct stat Info;
    Died = WaitUntil([&] { return stat(Mounted.c_str(), &Info) != 0 && errno == ENOTCONN; }, 5s);
  });
  RunOnce();
  ASSERT_TRUE(Died) << "the driver did not die";
  EXPECT_GT(Before.Files, 0) << "no copy had landed before the driver died";
  ExpectWentAway(Before);
  EXPECT_TRUE(Snapshot(Source) == SourcesBefore) << "a source changed";

  // A killed driver may lose its last changes, never make a partial file whole-named.
  ASSERT_EQ(Stick.Remount(), "");
  const auto Kept = WholeCopies(Target);
  EXPECT_LE(static_cast<int>(Kept.size()), Before.Files);

  RunOnce();
  std::vector<std::string> Temporaries;
  const auto Copies = WholeCopies(Target, {}, &Temporaries);
  EXPECT_TRUE(Temporaries.empty()) << Temporaries.front();
  EXPECT_GT(Copies.size(), 0u);
  EXPECT_EQ(static_cast<int>(Copies.size()), Form->Worker()->CopiedFiles());
  for (const auto& B : TakeBoxes())
    ADD_FAILURE() << "a message box: " << B.Caption << ": " << B.Text;
}

TEST_F(NothingLostStickLongTest, SettingsThatReachIntoAStickAreRefusedBeforeItsClearing) {
  // Columns: the stick, what the settings do, the number of songs on the stick's Music folder.
  struct Row {
    TStickKind Kind;
    const char* Name;
    bool BindSource; // the source is a bind of the stick's Music folder; else Ext1=flác
    int Songs;
  };
  const Row Rows[] = {{TStickKind::Ext4, "a bind of a stick folder as the source", true, 5},
                      {TStickKind::Fat32, "a bind of a stick folder as the source", true, 20},
                      {TStickKind::Fat32, "an extension the stick writes otherwise", false, 3}};
  const std::string Ini = (Settings / "trovamel.ini").string();
  const fs::path View = Root / "musicview";
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(StickKindName(R.Kind)) + ": " + R.Name);
    Stick.Release();
    MAKE_STICK_OR_SKIP(Stick, R.Kind, Root / "stick.img", Target, 64);
    for (int I = 0; I < R.Songs; ++I)
      WriteFile(Target / Format("Music/song%02d.mp3", I), RandomBytes(static_cast<std::uint64_t>(I), 30000));
    WriteFile(Target / "old.mp3", "old");
    WriteFile(Target / "x.flac", "landed once as the stick could name it");
    fs::remove_all(Source);
    WriteFile(Source / "x.flác", RandomBytes(100, 20000));
    WriteFile(Source / "y.mp3", RandomBytes(101, 20000));
    std::string Expected;
    if (R.BindSource) {
      if (!Bind(Target / "Music", View)) GTEST_SKIP() << "cannot bind-mount here";
      WriteSettings("Directory=" + View.string() + "\nLetter=F\nSize=100\nExt0=mp3\n");
      Expected =
          "The source folder \"" + View.string() + "\" lies on the target drive F:; nothing was deleted.";
    } else {
      Configure("100", "Ext0=mp3\nExt1=flác\n");
      Expected = "The setting Ext1=\"flác\" in " + Ini +
                 " names an extension that F: (fuse.fusefat) cannot write as it is; nothing was deleted.";
    }
    const auto StickBefore = Snapshot(Target);
    const auto SourcesBefore = Snapshot(Source);

    RunOnce();

    const auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_EQ(Boxes[0].Text, Expected);
    EXPECT_EQ(Form->Worker()->CopiedFiles(), 0);
    // Read back from the disk itself, not from what the driver kept in memory.
    if (R.BindSource) {
      ASSERT_EQ(umount2(View.c_str(), MNT_DETACH), 0);
      Mounts.pop_back();
    }
    ASSERT_EQ(Stick.Remount(), "");
    EXPECT_TRUE(Snapshot(Target) == StickBefore) << "the stick changed";
    EXPECT_TRUE(Snapshot(Source) == SourcesBefore) << "a source changed";
  }
}

// Two fusefat daemons of one stick each write it as if alone, and corrupt it whoever writes through
// either: runs through either mount are refused before anything is touched, by the window and by two
// command lines at once; the image is clean once both have gone.
TEST_F(NothingLostStickLongTest, TwoDriversOfOneStickAreRefusedAndLeaveItClean) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Root / "stick.img", Target, 64);
  for (int I = 0; I < 12; ++I)
    WriteFile(Source / Format("song %02d.mp3", I), RandomBytes(static_cast<std::uint64_t>(I), 300000));
  for (int I = 0; I < 9; ++I)
    WriteFile(Target / Format("old %d.mp3", I), RandomBytes(static_cast<std::uint64_t>(50 + I), 150000));
  WriteFile(Target / "keep.txt", "not a song");
  // Through the driver's own unmount, so that the second daemon reads what the first wrote.
  ASSERT_EQ(Stick.Remount(), "");
  TStick Again;
  const std::string AgainWhyNot = Again.MountAgain(Stick, Root / "again");
  if (!AgainWhyNot.empty()) {
    if (SticksRequired()) FAIL() << "no second mount (required here): " << AgainWhyNot;
    GTEST_SKIP() << "no second mount: " << AgainWhyNot;
  }
  const auto StickBefore = Snapshot(Target);
  Configure("60");
  const fs::path Second = Root / "settings2";
  WriteFile(Second / "trovamel.ini", "[Drives]\nF=" + (Root / "again").string() + "\n[Default]\nDirectory=" +
                                         Source.string() + "\nLetter=F\nSize=60\nExt0=mp3\n");
  const std::string First = fs::canonical(Target).string(), Other = fs::canonical(Root / "again").string();
  const auto Refusal = [&](const std::string& Through, const std::string& Beside) {
    return "F: is on " + Stick.Device() + ", which is mounted on " + Through + " and " + Beside +
           " by drivers that each write it as if alone: any writing corrupts its file system. Unmount "
           "all but one; nothing was deleted.";
  };

  RunOnce();
  // Each box as one line, so that the runs below still go and the stick is still read back.
  std::vector<std::string> Boxes;
  for (const auto& B : TakeBoxes())
    Boxes.push_back(B.Caption + ": " + B.Text);
  EXPECT_EQ(Boxes, std::vector<std::string>{"Erreur: " + Refusal(First, Other)});
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 0);

  // A run on each mount, at once: the refusal comes before either could wait for the other's lock.
  stickdetail::TRun Runs[2];
  {
    std::thread OnSecond([&] {
      Runs[1] = stickdetail::Run(
          TROVAMEL_BINARY, {"trovamel", "--fill", "--settings", (Second / "trovamel.ini").string()}, 60s);
    });
    Runs[0] = stickdetail::Run(
        TROVAMEL_BINARY, {"trovamel", "--fill", "--settings", (Settings / "trovamel.ini").string()}, 60s);
    OnSecond.join();
  }
  // Then a dry run, which takes no lock: refused as the fill is.
  const stickdetail::TRun Dry = stickdetail::Run(
      TROVAMEL_BINARY, {"trovamel", "--fill", "--dry-run", "--settings", (Second / "trovamel.ini").string()},
      60s);
  const stickdetail::TRun* All[3] = {&Runs[0], &Runs[1], &Dry};
  const std::string Expected[3] = {Refusal(First, Other), Refusal(Other, First), Refusal(Other, First)};
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE(I == 0 ? "the first mount" : I == 1 ? "the second mount" : "a dry run on the second mount");
    const stickdetail::TRun& R = *All[I];
    EXPECT_TRUE(R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == kExitError)
        << stickdetail::Failure("trovamel", R);
    EXPECT_EQ(R.Errors, "trovamel: " + Expected[I] + "\n");
  }

  // Read back from the image once both drivers have gone, then from the stick mounted alone.
  ASSERT_TRUE(Again.Unmount());
  ASSERT_TRUE(Stick.Unmount());
  const std::string Fsck = stickdetail::FindProgram("fsck.vfat");
  if (Fsck.empty()) {
    ADD_FAILURE() << "fsck.vfat not found on PATH (package dosfstools)";
  } else {
    const stickdetail::TRun Checked =
        stickdetail::Run(Fsck, {"fsck.vfat", "-n", (Root / "stick.img").string()}, 60s);
    EXPECT_TRUE(stickdetail::Succeeded(Checked)) << stickdetail::Failure("fsck.vfat -n", Checked) << "\n"
                                                 << Checked.Output;
  }
  ASSERT_EQ(Stick.Remount(), "");
  EXPECT_TRUE(Snapshot(Target) == StickBefore) << "the stick changed";
}

// fusefat mounted as it does by default names no device: the run fills it, locking what it can, and
// says that another mount of the stick would not be seen. exFAT's driver names its device itself.
TEST_F(NothingLostStickLongTest, AStickWhoseDeviceCannotBeToldIsFilledWithAWarning) {
  for (int I = 0; I < 4; ++I)
    WriteFile(Source / Format("song %d.mp3", I), RandomBytes(static_cast<std::uint64_t>(I), 100000));
  Configure("1");
  for (const TStickKind Kind : {TStickKind::Fat32, TStickKind::ExFat}) {
    SCOPED_TRACE(StickKindName(Kind));
    Stick.Release();
    MAKE_STICK_OR_SKIP(Stick, Kind, Root / "stick.img", Target, 64);
    if (Kind == TStickKind::Fat32) {
      ASSERT_EQ(Stick.Remount(false), "");
    }
    const stickdetail::TRun Run = stickdetail::Run(
        TROVAMEL_BINARY, {"trovamel", "--fill", "--settings", (Settings / "trovamel.ini").string()}, 60s);
    EXPECT_TRUE(stickdetail::Succeeded(Run)) << stickdetail::Failure("trovamel", Run);
    const std::string Warning = "Warning: The device behind F: (fuse.fusefat \"fusefat\") cannot be "
                                "told, so a run through another mount of the same stick would not be seen; a "
                                "FUSE mount made with -o fsname=/dev/... names it.\n";
    EXPECT_EQ(Run.Errors, Kind == TStickKind::Fat32 ? Warning : "");
    EXPECT_EQ(FilesBelow(Target).size(), 4u);
  }
}

// Where the open Path is read up to in this process, or -1 while it is not open here.
long long ReadPosition(const fs::path& Path) {
  std::error_code Error;
  for (const auto& E : fs::directory_iterator("/proc/self/fd", Error)) {
    if (fs::read_symlink(E.path(), Error) != Path) continue;
    std::ifstream Info("/proc/self/fdinfo/" + E.path().filename().string());
    std::string Key;
    long long Position = -1;
    if (Info >> Key >> Position && Key == "pos:") return Position;
  }
  return -1;
}

// A source on a FUSE mount whose driver dies in mid-copy: that copy and the ones after it fail as
// the source's, never as a target gone; the target's copies stay, and the fill ends on its own.
TEST_F(NothingLostStickLongTest, ASourceWhoseDriverDiesIsTheSourcesFailureNotTheTargetGone) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Root / "source.img", Source, 64);
  const int Count = 6;
  const std::size_t Size = 8 << 20;
  for (int I = 0; I < Count; ++I)
    WriteFile(Source / Format("song %02d.mp3", I), RandomBytes(static_cast<std::uint64_t>(I), Size));
  Configure("60");
  TakeSources();
  // Read again from the driver, not from what the kernel kept of the writes.
  ASSERT_EQ(Stick.Remount(), "");
  const pid_t Daemon = Stick.DaemonPid();
  ASSERT_GT(Daemon, 0);

  // Killed once the fourth copy has read part of its source: its next reads meet the dead driver.
  std::atomic<int> Tries{0};
  std::atomic<long long> KilledAt{-1};
  std::thread Killer;
  BeforeCopy([&, Daemon](const std::string& Windows) {
    if (++Tries != 4) return;
    const fs::path Host = ToHostPath(Windows);
    Killer = std::thread([&, Daemon, Host] {
      WaitUntil(
          [&] {
            const long long At = ReadPosition(Host);
            if (At <= 0) return false;
            KilledAt = At;
            return true;
          },
          // Asked without a pause: a copy of a few megabytes may be whole within one.
          10s, [] { std::this_thread::yield(); });
      kill(Daemon, SIGKILL);
    });
  });
  RunOnce();
  if (Killer.joinable()) Killer.join();
  ASSERT_GT(KilledAt.load(), 0) << "the fourth copy was never seen under way";
  ASSERT_LT(KilledAt.load(), static_cast<long long>(Size))
      << "the fourth copy was whole before the driver died";

  const auto Copies = WholeCopies(Target);
  EXPECT_EQ(Copies.size(), 3u);
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 3);
  EXPECT_EQ(Form->Worker()->FailedCopies(), Count - 3);
  ExpectCaption(3, Form->Worker()->BytesOnTarget());
  EXPECT_EQ(Bar()->value(), 100);
  // Too few failures for a box of their own, and no word of a target gone.
  for (const auto& B : TakeBoxes())
    ADD_FAILURE() << "a message box: " << B.Caption << ": " << B.Text;
}

TEST_F(NothingLostStickLongTest, AStickThatGoesInMidClearingStopsItAndLeavesTheFolderBeneathAlone) {
  // Columns: how the stick goes once the first old file has been deleted.
  struct Row {
    const char* Name;
    bool KillDriver; // else unmounted lazily, as `umount -l` does
  };
  const Row Rows[] = {{"unmounted lazily", false}, {"its driver killed", true}};
  constexpr int Old = 3000;
  WriteFile(Source / "new.mp3", RandomBytes(1, 5000));
  Configure("10", "Ext0=mp3\nExt1=ogg\n");
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    Stick.Release();
    MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Root / "stick.img", Target, 64);
    // Files of the clearing's patterns in the mount folder itself, hidden while the stick is mounted:
    // written through a bind of the disk beneath that leaves the stick's mount out.
    const fs::path View = Root / "view";
    if (Mounts.empty() || Mounts.back() != View) {
      fs::create_directories(View);
      if (mount(Root.c_str(), View.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here";
      Mounts.push_back(View);
    }
    const fs::path Beneath = View / Target.filename();
    WriteFile(Beneath / "hidden.ogg", "beneath");
    WriteFile(Beneath / "hidden.mp3", "beneath");
    WriteFile(Beneath / ".trovamel-beneath-1.part", "beneath");
    WriteFile(Beneath / "sub/deep.mp3", "beneath");
    const auto BeneathBefore = Snapshot(Beneath);
    for (int I = 0; I < Old; ++I)
      WriteFile(Target / Format("old%04d.%s", I, I % 3 == 0 ? "ogg" : "mp3"), "old");
    WriteFile(Target / ".trovamel-old-1.part", "old");
    const pid_t Daemon = Stick.DaemonPid();
    ASSERT_GT(Daemon, 0);

    const int Watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    ASSERT_GE(inotify_add_watch(Watch, Target.c_str(), IN_DELETE), 0);
    bool Gone = false;
    Button("Button1")->click();
    ASSERT_TRUE(PumpUntil([&] {
      alignas(inotify_event) char Events[16384];
      if (!Gone && read(Watch, Events, sizeof Events) > 0) {
        if (R.KillDriver)
          kill(Daemon, SIGKILL);
        else
          EXPECT_EQ(umount2(Target.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        Gone = true;
      }
      return Gone && Button("Button1")->isEnabled();
    })) << "the run did not end";
    close(Watch);
    ASSERT_TRUE(Gone) << "the clearing never began";
    ExpectWentAway({});

    EXPECT_TRUE(Snapshot(Beneath) == BeneathBefore) << "the folder beneath the stick changed";
    // Emptied, as the stick's driver mounts only on an empty folder.
    for (const auto& E : fs::directory_iterator(Beneath))
      fs::remove_all(E.path());
    // Once unmounted, the stick's clearing stops: not every old file went.
    ASSERT_EQ(Stick.Remount(), "");
    int Left = 0;
    for (const auto& E : fs::directory_iterator(Target))
      Left += E.path().filename().string().rfind("old", 0) == 0;
    if (!R.KillDriver) {
      EXPECT_GT(Left, 0) << "the clearing went on once the stick was unmounted";
    }
    EXPECT_FALSE(fs::exists(Target / "new.mp3"));
  }
}
