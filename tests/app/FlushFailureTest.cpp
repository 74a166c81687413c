// A whole run onto a stick whose writes succeed but whose flushes fail: each such copy is a failed
// copy, and its file is gone from the target.
#include "tests/app/AppFixture.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "tests/support/Child.h"

using namespace apptest;

namespace {

class FlushFailureTest : public AppTest {
protected:
  void TearDown() override {
    if (StickMounted && umount2(Target.c_str(), 0) != 0) umount2(Target.c_str(), MNT_DETACH);
    if (Loop >= 0) {
      ioctl(Loop, LOOP_CLR_FD, 0);
      close(Loop);
    }
    if (BackingMounted) umount2(Backing.c_str(), MNT_DETACH);
    AppTest::TearDown();
  }

  // Mounts on Target an ext4 of 64 MiB whose blocks live in a sparse file on a tmpfs of 2 MiB: the
  // file system takes the writes into memory, and the flush that must store them finds no room, as
  // on a stick that fails under writing. "" when it is made, else why it could not be.
  std::string MountStickThatCannotFlush() {
    if (geteuid() != 0) return "needs root";
    Backing = Root / "backing";
    fs::create_directories(Backing);
    if (mount("tmpfs", Backing.c_str(), "tmpfs", 0, "size=2M") != 0) return "cannot mount a tmpfs";
    BackingMounted = true;
    const std::string Image = (Backing / "stick.img").string();
    {
      const int Handle = open(Image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (Handle < 0) return "cannot make the image";
      const bool Sized = ftruncate(Handle, 64 << 20) == 0;
      close(Handle);
      if (!Sized) return "cannot size the image";
    }
    const TChildOutcome Made = RunInChild(
        [&Image](std::string& Output) {
          const int Null = open("/dev/null", O_WRONLY);
          if (Null >= 0) {
            dup2(Null, 1);
            dup2(Null, 2);
          }
          char Program[] = "mkfs.ext4";
          char Quiet[] = "-q";
          char Force[] = "-F";
          std::string Path = Image;
          char* const Arguments[] = {Program, Quiet, Force, Path.data(), nullptr};
          execvp(Program, Arguments);
          Output = "no mkfs.ext4";
          return ChildSkip;
        },
        TChildUser::Caller);
    if (Made.TimedOut || Made.ExitCode != 0) return "mkfs.ext4 failed: " + Made.Output;

    const int Control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (Control < 0) return "no loop devices here";
    const int Number = ioctl(Control, LOOP_CTL_GET_FREE);
    close(Control);
    if (Number < 0) return "no free loop device";
    const std::string Device = "/dev/loop" + std::to_string(Number);
    Loop = open(Device.c_str(), O_RDWR | O_CLOEXEC);
    if (Loop < 0) return "cannot open " + Device;
    const int ImageHandle = open(Image.c_str(), O_RDWR | O_CLOEXEC);
    const bool Attached = ImageHandle >= 0 && ioctl(Loop, LOOP_SET_FD, ImageHandle) == 0;
    if (ImageHandle >= 0) close(ImageHandle);
    if (!Attached) {
      close(Loop);
      Loop = -1;
      return "cannot attach " + Device;
    }
    if (mount(Device.c_str(), Target.c_str(), "ext4", 0, nullptr) != 0) return "cannot mount ext4";
    StickMounted = true;
    return "";
  }

  fs::path Backing;
  int Loop = -1;
  bool BackingMounted = false;
  bool StickMounted = false;
};

} // namespace

TEST_F(FlushFailureTest, ACopyWhoseFlushFailsIsAFailedCopyAndLeavesNoFile) {
  if (const std::string Why = MountStickThatCannotFlush(); !Why.empty()) GTEST_SKIP() << Why;
  // Each file needs more blocks than the backing holds: every write lands, every flush fails.
  for (const char* Name : {"a.mp3", "b.mp3", "c.mp3"})
    WriteFile(Source / Name, std::string(3 << 20, Name[0]));
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=100\nExt0=mp3\n");
  // Each flush runs behind the next copies: some copy starts while earlier ones are still on the
  // target (their flushes not yet settled), never more than the flusher keeps in flight (8).
  std::vector<std::size_t> Seen;
  Form->SetWorkerSetup([&Seen, this](TTrovamelThread& W) {
    W.SetBeforeCopy([&Seen, this](const std::string&) { Seen.push_back(FilesBelow(Target).size()); });
  });
  RunOnce();

  ASSERT_GE(Seen.size(), 2u);
  EXPECT_EQ(Seen[0], 0u);
  for (std::size_t I = 1; I < Seen.size(); ++I)
    EXPECT_LE(Seen[I], 8u) << "before copy " << I + 1;
  EXPECT_GE(*std::max_element(Seen.begin(), Seen.end()), 1u) << "no flush ran behind a copy";

  // No copy that never reached the medium takes a name, and none counts. The disk fails as a whole:
  // its journal may give up and turn it read-only, and then the partial files it holds cannot go
  // either, which the run says, naming one, after the reason the copy failed.
  for (const std::string& Name : FilesBelow(Target))
    EXPECT_EQ(Name.rfind(".trovamel-", 0), 0u)
        << "a copy that never reached the medium took a name: " << Name;
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 0);
  EXPECT_EQ(Form->Worker()->BytesOnTarget(), 0);
  const std::vector<RecordedBox> Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Erreur");
  if (FilesBelow(Target).empty()) {
    EXPECT_EQ(Boxes[0].Text, "No file could be copied to F:. " + SysErrorMessage(WinError::DiskFull));
    EXPECT_EQ(Bar()->value(), 100);
  } else {
    // Which of the two the copy met first depends on when the journal gave up.
    const std::string Text = Boxes[0].Text;
    const bool Reason = Text.rfind("A copy to F: failed: " + SysErrorMessage(WinError::DiskFull), 0) == 0 ||
                        Text.rfind("A copy to F: failed: " + SysErrorMessage(WinError::WriteProtect), 0) == 0;
    EXPECT_TRUE(Reason) << Text;
    EXPECT_NE(Text.find(" Its partial file " + Target.string() + "/.trovamel-"), std::string::npos) << Text;
    EXPECT_NE(Bar()->value(), 100);
  }
}
