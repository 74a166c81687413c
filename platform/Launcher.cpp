// Starting another program from a Windows-style command line, with an argument vector and no shell.
#include "platform/Launcher.h"

#include <cerrno>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/Ascii.h"
#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/ErrorsInternal.h"
#include "platform/Files.h"
#include "platform/PosixInternal.h"

extern char** environ;

namespace {

std::mutex GLauncherLock;
TLauncher GLauncher; // empty: start programs for real

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

// "notepad <path>": true with the path, which is the whole rest of the line, spaces and all.
bool SplitNotepad(std::string_view Line, std::string& Path) {
  while (!Line.empty() && IsBlank(Line.front()))
    Line.remove_prefix(1);
  std::size_t WordEnd = 0;
  while (WordEnd < Line.size() && !IsBlank(Line[WordEnd]))
    ++WordEnd;
  const std::string_view Word = Line.substr(0, WordEnd);
  if (!SameIgnoringAsciiCase(Word, "notepad") && !SameIgnoringAsciiCase(Word, "notepad.exe")) return false;
  std::string_view Rest = Line.substr(WordEnd);
  while (!Rest.empty() && IsBlank(Rest.front()))
    Rest.remove_prefix(1);
  if (Rest.size() >= 2 && Rest.front() == '"' && Rest.back() == '"') Rest = Rest.substr(1, Rest.size() - 2);
  Path.assign(Rest);
  return true;
}

std::vector<std::string> SplitAtBlanks(std::string_view Line) {
  std::vector<std::string> Argv;
  std::size_t I = 0;
  while (I < Line.size()) {
    while (I < Line.size() && IsBlank(Line[I]))
      ++I;
    const std::size_t Start = I;
    while (I < Line.size() && !IsBlank(Line[I]))
      ++I;
    if (I > Start) Argv.emplace_back(Line.substr(Start, I - Start));
  }
  return Argv;
}

struct TSpawnActions {
  posix_spawn_file_actions_t Value;
  TSpawnActions() { posix_spawn_file_actions_init(&Value); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&Value); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
};

struct TSpawnAttributes {
  posix_spawnattr_t Value;
  TSpawnAttributes() { posix_spawnattr_init(&Value); }
  ~TSpawnAttributes() { posix_spawnattr_destroy(&Value); }
  TSpawnAttributes(const TSpawnAttributes&) = delete;
  TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
};

// Starts Argv in a session of its own with no terminal streams, and leaves a small thread behind to
// reap it, so the caller never waits and no zombie is left.
bool SpawnDetached(const std::vector<std::string>& Argv) {
  std::vector<char*> Args;
  Args.reserve(Argv.size() + 1);
  for (const std::string& A : Argv)
    Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);

  TSpawnActions Actions;
  posix_spawn_file_actions_addopen(&Actions.Value, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions.Value, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions.Value, 1, 2);

  // The child must not inherit what this process blocks or ignores (a worker thread's mask, say).
  TSpawnAttributes Attributes;
  sigset_t Signals;
  sigemptyset(&Signals);
  posix_spawnattr_setsigmask(&Attributes.Value, &Signals);
  sigfillset(&Signals);
  posix_spawnattr_setsigdefault(&Attributes.Value, &Signals);
  posix_spawnattr_setflags(&Attributes.Value,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  pid_t Child = 0;
  if (posix_spawnp(&Child, Args[0], &Actions.Value, &Attributes.Value, Args.data(), environ) != 0)
    return false;
  try {
    std::thread([Child] {
      int Status = 0;
      RetryOnEintr([&] { return waitpid(Child, &Status, 0); });
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it stays a zombie until this process ends.
  }
  return true;
}

// Makes the folders above the file HostFile that do not exist yet, from the top down. They are the
// user's own (a configuration folder, say): readable by nobody else, as the desktop's conventions ask.
TSysError CreateParentFolders(const std::string& HostFile) {
  const std::size_t LastSlash = HostFile.rfind('/');
  if (LastSlash == std::string::npos || LastSlash == 0) return {};
  const std::string Parent = HostFile.substr(0, LastSlash);
  std::size_t End = 0;
  while (End != std::string::npos) {
    End = Parent.find('/', End + 1);
    const std::string Folder = Parent.substr(0, End);
    struct stat Info;
    if (stat(Folder.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode)) continue;
    // Another process may make it in between: taken then counts as made.
    if (RetryOnEintr([&] { return mkdir(Folder.c_str(), 0700); }) != 0)
      if (TSysError Error = CallFailedAt(TSysCall::Mkdir, TErrorSide::Settings, Folder); !NameTaken(Error))
        return Error;
  }
  return {};
}

// Makes the file Path holding Text, where no file is yet: one made since the question is left as it is.
// A file cut short by a failed write goes again, so that no half template is opened.
TSysError CreateFileHolding(const std::string& Path, const std::string& Text) {
  if (Text.empty()) return CreateEmptyFile(Path);
  const TSysError Error = CreateNewFile(Path, Text);
  return Error == WinError::FileExists ? TSysError() : Error;
}

} // namespace

TSysError CreateNewFile(const std::string& Path, const std::string& Text) {
  TSysError Error;
  TFile File = TFile::Create(Path, true, Error);
  if (!File.IsOpen()) return Error;
  std::size_t Written = 0;
  while (!Error.Failed() && Written < Text.size()) {
    std::size_t Done = 0;
    Error = File.Write(Text.data() + Written, Text.size() - Written, Done);
    if (!Error.Failed() && Done == 0) Error = OwnError(WinError::DiskFull, TErrorSide::Settings);
    Written += Done;
  }
  if (!Error.Failed()) Error = File.Close();
  if (Error.Failed()) {
    // The half file goes; why it could not be written is the failure told.
    (void)File.Close();
    (void)DeleteFile(Path);
  }
  return Error;
}

TSysError CreateNewFileAndFolders(const std::string& Path, const std::string& Text) {
  const std::string Host = ToHostPath(Path);
  if (Host.empty()) return OwnError(WinError::PathNotFound, TErrorSide::Settings);
  const TSysError Error = CreateParentFolders(Host);
  return Error.Failed() ? Error : CreateNewFile(Path, Text);
}

namespace {

bool Launch(const std::vector<std::string>& Argv) {
  TLauncher Seam;
  {
    std::lock_guard<std::mutex> Lock(GLauncherLock);
    Seam = GLauncher;
  }
  if (Seam) {
    Seam(Argv);
    return true;
  }
  return SpawnDetached(Argv);
}

} // namespace

unsigned WinExec(const std::string& CmdLine, int /*CmdShow: windows open as the desktop decides*/,
                 const std::string& NewFileText) {
  std::string Path;
  if (!SplitNotepad(CmdLine, Path)) {
    const std::vector<std::string> Argv = SplitAtBlanks(CmdLine);
    if (Argv.empty()) return WinExecNoProgram;
    return Launch(Argv) ? WinExecStarted : WinExecNoProgram;
  }

  if (Path.empty()) return WinExecNotOpened;
  const std::string Full = ExpandFileName(Path);
  const std::string Host = ToHostPath(Full);
  if (Host.empty()) return WinExecNotOpened;
  if (!FileExists(Full)) {
    // As the editor itself would: offer to create the file, and open nothing when declined.
    const int Answer = MessageBox(Host + " does not exist. Do you want to create it?", "Trovamel",
                                  MB_YESNO | MB_ICONQUESTION);
    if (Answer != IDYES) return WinExecNotOpened;
    TSysError Error = CreateParentFolders(Host);
    if (!Error.Failed()) Error = CreateFileHolding(Full, NewFileText);
    if (Error.Failed()) {
      MessageBox("Cannot create " + Host + ": " + SysErrorMessage(Error.Number), "Trovamel",
                 MB_OK | MB_ICONERROR);
      return WinExecNotOpened;
    }
  }
  return Launch({"xdg-open", Host}) ? WinExecStarted : WinExecNoProgram;
}

TSysError ReplaceProcess(const std::string& HostPath, const std::vector<std::string>& Argv) {
  std::vector<char*> Args;
  Args.reserve(Argv.size() + 1);
  for (const std::string& A : Argv)
    Args.push_back(const_cast<char*>(A.c_str()));
  Args.push_back(nullptr);
  execv(HostPath.c_str(), Args.data());
  return CallFailed(TSysCall::Execv, TErrorSide::None);
}

void SetLauncher(TLauncher Launcher) {
  std::lock_guard<std::mutex> Lock(GLauncherLock);
  GLauncher = std::move(Launcher);
}
