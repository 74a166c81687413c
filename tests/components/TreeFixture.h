// Search tests' fixture: real folder trees built from plain lists, mapped as drive T:, and a recorder
// of a finder's events.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/FindFile.h"

namespace findtest {

namespace fs = std::filesystem;

constexpr char TreeDrive = 'T';

// "a/b" -> "T:\a\b"; "" -> "T:\".
inline std::string Win(std::string Relative) {
  for (char& C : Relative)
    if (C == '/') C = '\\';
  return std::string(1, TreeDrive) + ":\\" + Relative;
}

// A tree under a fresh mkdtemp folder, which drive T: names while the tree lives. Folders are given
// as relative paths; files as {relative path, content}; parents are made as needed.
class TTree {
public:
  explicit TTree(const std::vector<std::string>& Folders = {},
                 const std::vector<std::pair<std::string, std::string>>& Files = {}) {
    char Template[] = "/tmp/trovamel-find-XXXXXX";
    if (::mkdtemp(Template) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = Template;
    for (const std::string& F : Folders)
      fs::create_directories(FRoot / F);
    for (const auto& [Path, Content] : Files)
      Write(Path, Content);
    MapDrive(TreeDrive, FRoot.string());
  }
  ~TTree() {
    ResetDriveMap();
    std::error_code Ignored;
    fs::remove_all(FRoot, Ignored);
  }
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;

  fs::path Host(const std::string& Relative = "") const {
    return Relative.empty() ? FRoot : FRoot / Relative;
  }

  void Write(const std::string& Relative, const std::string& Content) const {
    fs::create_directories(Host(Relative).parent_path());
    std::ofstream(Host(Relative), std::ios::binary).write(Content.data(), std::streamsize(Content.size()));
  }
  void Link(const std::string& Relative, const std::string& TargetRelative) const {
    fs::create_directory_symlink(Host(TargetRelative), Host(Relative));
  }
  // Last access and last write as Unix seconds (UTC).
  void SetTimes(const std::string& Relative, std::int64_t Access, std::int64_t Write) const {
    const timespec Times[2] = {{static_cast<time_t>(Access), 0}, {static_cast<time_t>(Write), 0}};
    if (::utimensat(AT_FDCWD, Host(Relative).c_str(), Times, 0) != 0) throw std::runtime_error("utimensat");
  }

private:
  fs::path FRoot;
};

// Every event of a finder in order: "N <folder>", "F <folder>|<name>", "C".
struct TRecorder {
  std::vector<std::string> Events;
  int Completed = 0;

  void Attach(TFindFile& Finder) {
    Finder.SetOnNewFolder(
        [this](TObject*, const std::string& Folder, bool&) { Events.push_back("N " + Folder); });
    Finder.SetOnFound([this](TObject*, const std::string& Folder, TSearchRec& Rec) {
      Events.push_back("F " + Folder + "|" + Rec.Name);
    });
    Finder.SetOnComplete([this](TObject*) {
      Events.push_back("C");
      ++Completed;
    });
  }
  // The found entries only, as folder + "\" + name with the folder's own "\" not doubled.
  std::vector<std::string> Found() const {
    std::vector<std::string> Out;
    for (const std::string& E : Events)
      if (E.rfind("F ", 0) == 0) {
        const std::size_t Bar = E.find('|');
        std::string Folder = E.substr(2, Bar - 2);
        if (Folder.back() != '\\') Folder += '\\';
        Out.push_back(Folder + E.substr(Bar + 1));
      }
    return Out;
  }
};

// Runs the waiting UI-thread calls until Done or the deadline; false when the deadline passed.
inline bool PumpUntil(const std::function<bool()>& Done,
                      std::chrono::seconds Deadline = std::chrono::seconds(30)) {
  const auto End = std::chrono::steady_clock::now() + Deadline;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    CheckSynchronize(10);
  }
  return true;
}

// Restores the process's current folder at the end of a scope.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const fs::path& Folder) : FSaved(fs::current_path()) { fs::current_path(Folder); }
  ~TCurrentFolder() { fs::current_path(FSaved); }

private:
  fs::path FSaved;
};

// Runs Body in a forked child that drops to nobody (65534) when running as root, so file modes
// apply to it. Returns the child's exit code, 77 when root cannot drop, -1 on a crash or after a
// 60-second deadline (the child is killed). Body must not use gtest assertions.
inline int RunUnprivileged(const std::function<int()>& Body) {
  const pid_t Pid = ::fork();
  if (Pid < 0) return -1;
  if (Pid == 0) {
    if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(77);
    ::_exit(Body());
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int Status = 0;
  while (::waitpid(Pid, &Status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > Deadline) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

} // namespace findtest
