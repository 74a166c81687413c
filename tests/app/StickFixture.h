// A real stick for the tests: an image file formatted as FAT or exFAT by the system's own tools, on a
// loop device, mounted through the FUSE driver users' sticks go through; or an ext4 disk, which the
// kernel mounts itself.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Wait.h"

extern char** environ;

enum class TStickKind { ExFat, Fat32, Fat16, Ext4 };

// What the formatter writes besides the file system: its label, and for FAT its volume id, which
// is the UUID ("1234ABCD" shows as 1234-ABCD). Empty for the formatter's own choice.
struct TStickNames {
  std::string Label;
  std::string VolumeId;
};

inline const char* StickKindName(TStickKind Kind) {
  switch (Kind) {
  case TStickKind::ExFat:
    return "ExFat";
  case TStickKind::Fat32:
    return "Fat32";
  case TStickKind::Fat16:
    return "Fat16";
  case TStickKind::Ext4:
    return "Ext4";
  }
  return "?";
}

// Failure messages name the kind rather than its bytes.
inline void PrintTo(TStickKind Kind, std::ostream* Out) {
  *Out << StickKindName(Kind);
}

// CI sets TROVAMEL_REQUIRE_STICKS=1: there a stick that cannot be made is a failure, not a skip.
inline bool SticksRequired() {
  const char* Value = std::getenv("TROVAMEL_REQUIRE_STICKS");
  return Value != nullptr && std::strcmp(Value, "1") == 0;
}

namespace stickdetail {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A full path for Name: PATH first, then the system folders that hold root's tools, which a PATH
// made for a user may lack. "" when there is none.
inline std::string FindProgram(const std::string& Name) {
  std::string Folders = std::getenv("PATH") ? std::getenv("PATH") : "";
  Folders += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream In(Folders);
  for (std::string Folder; std::getline(In, Folder, ':');) {
    if (Folder.empty()) continue;
    const std::string Path = Folder + "/" + Name;
    if (::access(Path.c_str(), X_OK) == 0) return Path;
  }
  return "";
}

struct TRun {
  bool Started = false;
  bool TimedOut = false;
  bool Ended = false; // Status holds how it ended
  int Status = 0;     // as waitpid gives it
  std::string Output, Errors;
};

inline bool Succeeded(const TRun& R) {
  return R.Ended && WIFEXITED(R.Status) && WEXITSTATUS(R.Status) == 0;
}

inline std::string LastLine(const std::string& Text) {
  std::string Last;
  std::stringstream In(Text);
  for (std::string Line; std::getline(In, Line);)
    if (Line.find_first_not_of(" \t\r") != std::string::npos) Last = Line;
  return Last.size() > 200 ? Last.substr(0, 200) : Last;
}

// One line on a run that failed: "fusefat was killed by signal 8 (Floating point exception)",
// "mkfs.exfat exited with 255: exFAT format fail!", ...
inline std::string Failure(const std::string& Name, const TRun& R) {
  std::string Line = Name + " ";
  if (!R.Started)
    Line += "could not be started";
  else if (R.TimedOut)
    Line += "did not end in time";
  else if (!R.Ended)
    Line += "ended unseen";
  else if (WIFEXITED(R.Status))
    Line += "exited with " + std::to_string(WEXITSTATUS(R.Status));
  else if (WIFSIGNALED(R.Status))
    Line += "was killed by signal " + std::to_string(WTERMSIG(R.Status)) + " (" +
            strsignal(WTERMSIG(R.Status)) + ")";
  // The drivers chatter on stdout; what went wrong is on stderr when anywhere.
  const std::string Said = LastLine(R.Errors).empty() ? LastLine(R.Output) : LastLine(R.Errors);
  return Said.empty() ? Line : Line + ": " + Said;
}

// An unlinked file to take a child's output, /dev/null where there is none.
inline int OutputFile() {
  const int File = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return File >= 0 ? File : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

inline std::string ReadBack(int File) {
  std::string Text;
  char Chunk[4096];
  for (off_t At = 0; Text.size() < (1u << 20);) {
    const ssize_t Got = ::pread(File, Chunk, sizeof Chunk, At);
    if (Got <= 0) break;
    Text.append(Chunk, static_cast<std::size_t>(Got));
    At += Got;
  }
  return Text;
}

// Runs Program (a full path) with stdin from /dev/null and stdout and stderr into unlinked files, not
// pipes: a mounting program leaves its daemon behind with these, and a pipe would keep whoever reads
// it (ctest, say) waiting for the daemon, or kill the daemon with SIGPIPE once closed. Nothing else of
// this process leaks into the child. Killed once Deadline has passed.
inline TRun Run(const std::string& Program, const std::vector<std::string>& Arguments,
                std::chrono::milliseconds Deadline) {
  TRun R;
  const int Out = OutputFile(), Err = OutputFile();
  std::vector<std::string> Copies = Arguments;
  std::vector<char*> Argv;
  for (std::string& A : Copies)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  if (Out >= 0) posix_spawn_file_actions_adddup2(&Actions, Out, 1);
  if (Err >= 0) posix_spawn_file_actions_adddup2(&Actions, Err, 2);
  posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
  posix_spawnattr_init(&Attributes);
  // The daemon must die of the signals it would die of when started from a shell.
  sigset_t Mask, Defaults;
  sigemptyset(&Mask);
  sigemptyset(&Defaults);
  for (int Signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
    sigaddset(&Defaults, Signal);
  posix_spawnattr_setsigmask(&Attributes, &Mask);
  posix_spawnattr_setsigdefault(&Attributes, &Defaults);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t Child = -1;
  R.Started = posix_spawn(&Child, Program.c_str(), &Actions, &Attributes, Argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);

  const auto End = Clock::now() + Deadline;
  while (R.Started) {
    const pid_t Done = ::waitpid(Child, &R.Status, WNOHANG);
    if (Done == Child) R.Ended = true;
    if (Done != 0) break;
    if (Clock::now() > End) {
      R.TimedOut = true;
      ::kill(Child, SIGKILL);
      const auto Reap = Clock::now() + 5s;
      while (::waitpid(Child, &R.Status, WNOHANG) == 0 && Clock::now() < Reap)
        std::this_thread::sleep_for(2ms);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  for (int File : {Out, Err})
    if (File >= 0) {
      (File == Out ? R.Output : R.Errors) = ReadBack(File);
      ::close(File);
    }
  return R;
}

// The file system type of the topmost mount on Dir (an absolute path without links), "" when nothing
// is mounted there.
inline std::string MountedType(const std::string& Dir) {
  std::ifstream In("/proc/self/mountinfo");
  std::string Type;
  for (std::string Line; std::getline(In, Line);) {
    std::stringstream Fields(Line);
    std::string Id, Parent, Numbers, Root, Point;
    Fields >> Id >> Parent >> Numbers >> Root >> Point;
    // Blanks and backslashes in the mount point come as octal escapes.
    std::string Decoded;
    for (std::size_t I = 0; I < Point.size(); ++I) {
      if (Point[I] == '\\' && I + 3 < Point.size()) {
        Decoded += static_cast<char>(std::stoi(Point.substr(I + 1, 3), nullptr, 8));
        I += 3;
      } else {
        Decoded += Point[I];
      }
    }
    if (Decoded != Dir) continue;
    const auto Dash = Line.find(" - ");
    if (Dash == std::string::npos) continue;
    std::stringstream Rest(Line.substr(Dash + 3));
    Rest >> Type; // later lines are mounts on top of earlier ones
  }
  return Type;
}

// The process whose command line is Program (by its name) with Device and Dir among its arguments:
// the daemon of the mount of that loop device on Dir, which nothing else uses.
inline pid_t FindDaemon(const std::string& Program, const std::string& Device, const std::string& Dir) {
  DIR* Proc = ::opendir("/proc");
  if (Proc == nullptr) return -1;
  pid_t Found = -1;
  while (const dirent* Entry = ::readdir(Proc)) {
    char* End = nullptr;
    const long Pid = std::strtol(Entry->d_name, &End, 10);
    if (*End != '\0' || Pid <= 0 || Pid == ::getpid()) continue;
    std::ifstream In(std::string("/proc/") + Entry->d_name + "/cmdline", std::ios::binary);
    std::vector<std::string> Arguments;
    for (std::string A; std::getline(In, A, '\0');)
      Arguments.push_back(A);
    if (Arguments.empty() || std::filesystem::path(Arguments[0]).filename() != Program) continue;
    bool OfDevice = false, OnDir = false;
    for (std::size_t I = 1; I < Arguments.size(); ++I) {
      OfDevice = OfDevice || Arguments[I] == Device;
      OnDir = OnDir || Arguments[I] == Dir;
    }
    if (OfDevice && OnDir) Found = static_cast<pid_t>(Pid);
    if (Found > 0) break;
  }
  ::closedir(Proc);
  return Found;
}

// Waits until the process behind PidFd has ended. A zombie counts: its files are closed, and its
// reaping is up to init, which may take seconds.
inline bool WaitEnded(int PidFd, std::chrono::milliseconds Deadline) {
  if (PidFd < 0) return true;
  pollfd Poll{PidFd, POLLIN, 0};
  const auto End = Clock::now() + Deadline;
  for (;;) {
    const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(End - Clock::now()).count();
    const int Ready = ::poll(&Poll, 1, static_cast<int>(Left > 0 ? Left : 0));
    if (Ready > 0) return true;
    if (Ready == 0 || errno != EINTR) return false;
  }
}

// umount2 in a thread of its own, as a FUSE block mount's unmount waits for its daemon's answer and a
// wedged daemon never gives it. The errno (0 on success), ETIMEDOUT when the deadline passed first;
// the thread then keeps waiting on its own.
inline int UnmountWithin(const std::string& Dir, int Flags, std::chrono::milliseconds Deadline) {
  auto Result = std::make_shared<std::promise<int>>();
  std::future<int> Done = Result->get_future();
  std::thread([Dir, Flags, Result] {
    Result->set_value(::umount2(Dir.c_str(), Flags | UMOUNT_NOFOLLOW) == 0 ? 0 : errno);
  }).detach();
  if (Done.wait_for(Deadline) != std::future_status::ready) return ETIMEDOUT;
  return Done.get();
}

// When the process Pid started, in clock ticks since boot (field 22 of its stat); "" when it is gone.
// With the pid it names one process, whatever reuses the number later.
inline std::string ProcessStart(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
  std::string Stat;
  if (!std::getline(In, Stat)) return "";
  // The name, in parentheses, may hold blanks: count the fields after its last ")".
  std::stringstream Fields(Stat.substr(Stat.rfind(')') + 2));
  std::string Field;
  for (int I = 3; I <= 22 && Fields >> Field; ++I) {
  }
  return Field;
}

// Beside each image, "<image>.owner": the test program that made the stick, as "pid start".
inline std::string OwnerFileOf(const std::string& Image) {
  return Image + ".owner";
}

inline void WriteOwner(const std::string& Image) {
  std::ofstream(OwnerFileOf(Image)) << ::getpid() << ' ' << ProcessStart(::getpid()) << '\n';
}

inline bool OwnerAlive(const std::string& OwnerFile) {
  std::ifstream In(OwnerFile);
  pid_t Pid = 0;
  std::string Start;
  if (!(In >> Pid >> Start)) return false;
  return ProcessStart(Pid) == Start;
}

// The mount points at or below Folder, the deepest first.
inline std::vector<std::string> MountsBelow(const std::string& Folder) {
  std::vector<std::string> Points;
  std::ifstream In("/proc/self/mountinfo");
  for (std::string Line; std::getline(In, Line);) {
    std::stringstream Fields(Line);
    std::string Id, Parent, Numbers, Root, Point;
    Fields >> Id >> Parent >> Numbers >> Root >> Point;
    if (Point.compare(0, Folder.size() + 1, Folder + "/") == 0) Points.push_back(Point);
  }
  std::sort(Points.begin(), Points.end(), [](const std::string& A, const std::string& B) { return A > B; });
  return Points;
}

// Kills every process that has Argument among its arguments: the daemon serving a mount point.
inline void KillServing(const std::string& Argument) {
  DIR* Proc = ::opendir("/proc");
  if (Proc == nullptr) return;
  while (const dirent* Entry = ::readdir(Proc)) {
    char* End = nullptr;
    const long Pid = std::strtol(Entry->d_name, &End, 10);
    if (*End != '\0' || Pid <= 0 || Pid == ::getpid()) continue;
    std::ifstream In(std::string("/proc/") + Entry->d_name + "/cmdline", std::ios::binary);
    for (std::string A; std::getline(In, A, '\0');)
      if (A == Argument) {
        ::kill(static_cast<pid_t>(Pid), SIGKILL);
        break;
      }
  }
  ::closedir(Proc);
}

// What a test program that died without its destructors (killed at a deadline, or crashed) left of
// its sticks: each image whose owner is gone loses its mounts, their daemons and its loop devices.
// Run once by each test program before its first stick, so that no run leaves them for good.
inline void SweepDeadSticks() {
  namespace fs = std::filesystem;
  const char* Chosen = std::getenv("TMPDIR");
  const fs::path Root = Chosen != nullptr && Chosen[0] == '/' ? Chosen : "/tmp";
  std::error_code Error;
  std::vector<fs::path> Owners;
  for (const fs::directory_entry& Folder : fs::directory_iterator(Root, Error)) {
    if (Folder.path().filename().string().rfind("trovamel-", 0) != 0 || !Folder.is_directory(Error)) continue;
    // The images lie in the test's folder itself; its mounted sticks are never walked.
    for (const fs::directory_entry& File : fs::directory_iterator(Folder.path(), Error))
      if (File.path().extension() == ".owner") Owners.push_back(File.path());
  }
  for (const fs::path& Owner : Owners) {
    if (OwnerAlive(Owner.string())) continue;
    const std::string Image = Owner.string().substr(0, Owner.string().size() - 6);
    for (const std::string& Point : MountsBelow(Owner.parent_path().string())) {
      KillServing(Point);
      ::umount2(Point.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
    }
    for (const fs::directory_entry& Block : fs::directory_iterator("/sys/block", Error)) {
      std::ifstream Backing(Block.path() / "loop/backing_file");
      std::string File;
      if (!std::getline(Backing, File) || File != Image) continue;
      const int Loop = ::open(("/dev/" + Block.path().filename().string()).c_str(), O_RDWR | O_CLOEXEC);
      if (Loop >= 0) {
        ::ioctl(Loop, LOOP_CLR_FD, 0);
        ::close(Loop);
      }
    }
    fs::remove(Owner, Error);
  }
}

} // namespace stickdetail

// A real stick: an image file formatted as Kind, on a loop device, mounted through its FUSE driver.
// Unmounted and detached in every outcome (Release, the destructor), so a failed test leaves no mount
// or loop device behind.
class TStick {
public:
  TStick() = default;
  TStick(const TStick&) = delete;
  TStick& operator=(const TStick&) = delete;
  ~TStick() { Release(); }

  // "" on success, else a one-line reason.
  std::string Make(TStickKind Kind, const std::filesystem::path& Image,
                   const std::filesystem::path& MountPoint, int SizeMiB, const TStickNames& Names = {}) {
    using namespace stickdetail;
    if (FLoop >= 0 || !FDir.empty()) return "this stick was made already";
    if (::geteuid() != 0)
      return "needs root to attach a loop device and mount FUSE (running as uid " +
             std::to_string(::geteuid()) + ")";
    if (Kind != TStickKind::Ext4 && ::access("/dev/fuse", F_OK) != 0) return "no /dev/fuse";
    if (::access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control";
    std::vector<std::string> Format;
    std::string FormatPackage;
    FMounterName.clear();
    FMountArguments.clear();
    FNameDevice = true;
    if (Kind == TStickKind::Ext4) {
      Format = {"mkfs.ext4", "-q", "-F"};
      if (!Names.Label.empty()) Format.insert(Format.end(), {"-L", Names.Label});
      Format.push_back(Image.string());
      FormatPackage = "e2fsprogs";
      FMountedType = "ext4";
    } else if (Kind == TStickKind::ExFat) {
      Format = {"mkfs.exfat"};
      if (!Names.Label.empty()) Format.insert(Format.end(), {"-L", Names.Label});
      Format.push_back(Image.string());
      FormatPackage = "exfatprogs";
      FMounterName = "mount.exfat-fuse";
      FMountArguments = {FMounterName};
      FMountedType = "fuseblk";
    } else {
      Format = {"mkfs.vfat", "-F", Kind == TStickKind::Fat32 ? "32" : "16"};
      // FAT16 keeps its root folder in a fixed table: room for 512 names, as sticks have.
      if (Kind == TStickKind::Fat16) Format.insert(Format.end(), {"-r", "512"});
      if (!Names.Label.empty()) Format.insert(Format.end(), {"-n", Names.Label});
      if (!Names.VolumeId.empty()) Format.insert(Format.end(), {"-i", Names.VolumeId});
      Format.push_back(Image.string());
      FormatPackage = "dosfstools";
      FMounterName = "fusefat";
      // Its device as the mount's source, as the mount table then shows it (by default it shows
      // "fusefat", and no one can tell which device is mounted there).
      FMountArguments = {FMounterName, "-o", "rw+,subtype=fusefat,fsname="};
      FMountedType = "fuse.fusefat";
    }
    const std::string Formatter = FindProgram(Format[0]);
    if (Formatter.empty()) return Format[0] + " not found on PATH (package " + FormatPackage + ")";
    FMounter = FMounterName.empty() ? std::string() : FindProgram(FMounterName);
    if (!FMounterName.empty() && FMounter.empty())
      return FMounterName + " not found on PATH (package " +
             (Kind == TStickKind::ExFat ? "exfat-fuse" : "fusefat") + ")";

    std::error_code Error;
    std::filesystem::create_directories(MountPoint, Error);
    const std::filesystem::path Dir = std::filesystem::canonical(MountPoint, Error);
    if (Error) return "cannot make the mount point " + MountPoint.string() + ": " + Error.message();
    if (!MountedType(Dir.string()).empty()) return Dir.string() + " has a mount on it already";
    {
      const int Handle = ::open(Image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (Handle < 0) return "cannot make the image " + Image.string() + ": " + std::strerror(errno);
      const bool Sized = ::ftruncate(Handle, static_cast<off_t>(SizeMiB) << 20) == 0;
      ::close(Handle);
      if (!Sized) return "cannot size the image to " + std::to_string(SizeMiB) + " MiB";
    }
    const TRun Formatted = Run(Formatter, Format, 60s);
    if (!Succeeded(Formatted)) return Failure(Format[0], Formatted);

    static std::once_flag Swept;
    std::call_once(Swept, SweepDeadSticks);
    if (std::string Why = Attach(Image.string()); !Why.empty()) return Why;
    WriteOwner(Image.string());
    FMountPoint = MountPoint;
    FDir = Dir.string();
    if (std::string Why = Mount(); !Why.empty()) {
      Release();
      return Why;
    }
    return "";
  }

  const std::filesystem::path& MountPoint() const { return FMountPoint; }
  const std::string& Device() const { return FDevice; }
  pid_t DaemonPid() const { return FDaemon; }

  // A clean unmount: umount2, detached when busy, then waits until the daemon has ended (it may write
  // what it kept in memory up to then). False when either did not happen in time.
  bool Unmount() {
    using namespace stickdetail;
    if (FDir.empty()) return true;
    bool Clean = true;
    std::chrono::milliseconds DaemonDeadline = 10s;
    if (!MountedType(FDir).empty()) {
      const int Error = UnmountWithin(FDir, 0, 10s);
      if (Error == ETIMEDOUT) {
        // A daemon that does not answer: killing it ends the waiting unmount.
        KillDaemon();
        Clean = false;
      } else if (Error != 0 && Error != EINVAL) {
        // Busy: detached, the daemon goes on serving the files still open, and ends only after them.
        Clean = UnmountWithin(FDir, MNT_DETACH, 10s) == 0;
        DaemonDeadline = 2s;
      }
      Clean = WaitUntil([this] { return MountedType(FDir).empty(); }, 5s) && Clean;
    }
    Clean = WaitEnded(FPidFd, DaemonDeadline) && Clean;
    if (Clean) ForgetDaemon();
    return Clean;
  }

  // Mounts the same device again: after Unmount, or after the daemon was killed (its dead mount goes
  // first). NameDevice false mounts a FAT stick without its device as the mount's source, as fusefat
  // does by default, and so on until a later Remount names it again. "" on success.
  std::string Remount(bool NameDevice = true) {
    if (FDevice.empty() || FDir.empty()) return "no stick was made";
    if (!stickdetail::MountedType(FDir).empty() || FPidFd >= 0) {
      if (!Unmount()) return "the previous mount did not go away cleanly";
    }
    FNameDevice = NameDevice;
    return Mount();
  }

  // Mounts the device of Other, a stick made already, on MountPoint (made where missing) through
  // Other's driver: a second daemon of one stick, as a second automounter makes it. The loop device
  // stays Other's, and this one goes first. "" on success.
  std::string MountAgain(const TStick& Other, const std::filesystem::path& MountPoint) {
    if (!FDevice.empty()) return "this stick was made already";
    if (Other.FDevice.empty()) return "no stick to mount again";
    std::error_code Error;
    std::filesystem::create_directories(MountPoint, Error);
    const std::filesystem::path Dir = std::filesystem::canonical(MountPoint, Error);
    if (Error) return "cannot make the mount point " + MountPoint.string() + ": " + Error.message();
    FDevice = Other.FDevice;
    FMounter = Other.FMounter;
    FMounterName = Other.FMounterName;
    FMountedType = Other.FMountedType;
    FMountArguments = Other.FMountArguments;
    FMountPoint = MountPoint;
    FDir = Dir.string();
    return Mount();
  }

  // Unmounts the stick and mounts it again on another folder (made where missing), as a desktop
  // does when the first folder is taken. "" on success.
  std::string MoveTo(const std::filesystem::path& MountPoint) {
    if (FLoop < 0 || FDir.empty()) return "no stick was made";
    if (!Unmount()) return "the previous mount did not go away cleanly";
    std::error_code Error;
    std::filesystem::create_directories(MountPoint, Error);
    const std::filesystem::path Dir = std::filesystem::canonical(MountPoint, Error);
    if (Error) return "cannot make the mount point " + MountPoint.string() + ": " + Error.message();
    FMountPoint = MountPoint;
    FDir = Dir.string();
    return Mount();
  }

  // What the destructor does, for a fixture whose TearDown removes the folders first.
  void Release() {
    using namespace stickdetail;
    if (!FDir.empty() && !Unmount()) {
      KillDaemon();
      if (!MountedType(FDir).empty()) UnmountWithin(FDir, MNT_DETACH, 5s);
      WaitEnded(FPidFd, 5s);
    }
    // A mount that failed half-way may have left its daemon.
    if (FDaemon < 0 && !FDevice.empty() && !FDir.empty() && !FMounterName.empty())
      Adopt(FindDaemon(FMounterName, FDevice, FDir));
    KillDaemon();
    WaitEnded(FPidFd, 5s);
    ForgetDaemon();
    if (FLoop >= 0) {
      // Users left (a lazily unmounted file system, say) only delay it: the device clears itself
      // after the last of them.
      ::ioctl(FLoop, LOOP_CLR_FD, 0);
      ::close(FLoop);
      FLoop = -1;
    }
    FDir.clear();
  }

private:
  // Takes a free loop device for Image. Parallel tests race for the same free number: the loser's
  // attach answers EBUSY and it asks again.
  std::string Attach(const std::string& Image) {
    const int Control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (Control < 0) return std::string("cannot open /dev/loop-control: ") + std::strerror(errno);
    const int Backing = ::open(Image.c_str(), O_RDWR | O_CLOEXEC);
    if (Backing < 0) {
      ::close(Control);
      return "cannot open the image: " + std::string(std::strerror(errno));
    }
    std::string Why = "no loop device came free";
    for (int Attempt = 0; Attempt < 100; ++Attempt) {
      const int Number = ::ioctl(Control, LOOP_CTL_GET_FREE);
      if (Number < 0) {
        Why = std::string("no free loop device: ") + std::strerror(errno);
        break;
      }
      const std::string Device = "/dev/loop" + std::to_string(Number);
      int Loop = -1;
      // A device node the kernel has just added may take a moment to appear.
      WaitUntil([&] { return (Loop = ::open(Device.c_str(), O_RDWR | O_CLOEXEC)) >= 0 || errno != ENOENT; },
                std::chrono::seconds(2));
      if (Loop < 0) {
        Why = "cannot open " + Device + ": " + std::strerror(errno);
        break;
      }
      loop_config Config{};
      Config.fd = static_cast<__u32>(Backing);
      // Frees the device when its last user closes it, also when this process dies first.
      Config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      std::strncpy(reinterpret_cast<char*>(Config.info.lo_file_name), Image.c_str(), LO_NAME_SIZE - 1);
      if (::ioctl(Loop, LOOP_CONFIGURE, &Config) == 0) {
        FLoop = Loop;
        FDevice = Device;
        Why.clear();
        break;
      }
      const int Error = errno;
      ::close(Loop);
      if (Error != EBUSY && Error != ENXIO) {
        Why = "cannot attach " + Device + ": " + std::strerror(Error);
        break;
      }
    }
    ::close(Backing);
    ::close(Control);
    return Why;
  }

  std::string Mount() {
    using namespace stickdetail;
    if (FMounterName.empty()) {
      // The kernel's own driver: no program, no daemon.
      if (::mount(FDevice.c_str(), FDir.c_str(), FMountedType.c_str(), 0, nullptr) != 0)
        return "cannot mount " + FDevice + " as " + FMountedType + ": " + std::strerror(errno);
      return "";
    }
    std::vector<std::string> Arguments = FMountArguments;
    if (Arguments.back().back() == '=') {
      if (FNameDevice)
        Arguments.back() += FDevice;
      else
        Arguments.back().erase(Arguments.back().rfind(','));
    }
    Arguments.push_back(FDevice);
    Arguments.push_back(FDir);
    const TRun Mounted = Run(FMounter, Arguments, 30s);
    if (!Succeeded(Mounted)) return Failure(FMounterName, Mounted);
    // The program returns once its daemon is running; the mount shows up in its own time.
    if (!WaitUntil([this] { return MountedType(FDir) == FMountedType; }, 5s))
      return FMounterName + " returned, but no " + FMountedType + " mount showed on " + FDir;
    Adopt(FindDaemon(FMounterName, FDevice, FDir));
    return "";
  }

  void Adopt(pid_t Pid) {
    if (Pid <= 0) return;
    const int PidFd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    if (PidFd < 0) return;
    ForgetDaemon();
    FDaemon = Pid;
    FPidFd = PidFd;
  }

  void KillDaemon() {
    if (FPidFd >= 0) ::syscall(SYS_pidfd_send_signal, FPidFd, SIGKILL, nullptr, 0);
  }

  void ForgetDaemon() {
    if (FPidFd >= 0) ::close(FPidFd);
    FPidFd = -1;
    FDaemon = -1;
  }

  std::filesystem::path FMountPoint;
  std::string FDir; // the mount point as mountinfo names it
  std::string FDevice;
  std::string FMounter, FMounterName, FMountedType;
  std::vector<std::string> FMountArguments;
  bool FNameDevice = true; // the device as fusefat's fsname
  int FLoop = -1;
  pid_t FDaemon = -1;
  int FPidFd = -1; // follows the daemon without mistaking a later process for it
};

// In a test body: makes the stick (with its names, when given) or skips with the reason; with
// TROVAMEL_REQUIRE_STICKS=1 in the environment, fails the test instead.
#define MAKE_STICK_OR_SKIP(Stick, Kind, Image, MountPoint, SizeMiB, ...)                                     \
  do {                                                                                                       \
    const std::string StickWhyNot =                                                                          \
        (Stick).Make((Kind), (Image), (MountPoint), (SizeMiB)__VA_OPT__(, ) __VA_ARGS__);                    \
    if (!StickWhyNot.empty()) {                                                                              \
      if (SticksRequired())                                                                                  \
        FAIL() << "no " << StickKindName(Kind) << " stick (required here): " << StickWhyNot;                 \
      GTEST_SKIP() << "no " << StickKindName(Kind) << " stick: " << StickWhyNot;                             \
    }                                                                                                        \
  } while (false)
