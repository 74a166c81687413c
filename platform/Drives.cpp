// The drive map and the translation of paths between their Windows and host forms.
#include "platform/Drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/Ascii.h"
#include "platform/MountPlaces.h"
#include "platform/Paths.h"
#include "platform/PosixInternal.h"

namespace {

// The only process-wide state of the layer; built on first use so static initialisers elsewhere may
// already map drives.
struct TDriveMap {
  std::mutex Lock;
  std::array<std::string, 26> Folders;
  // assign(1, '/') rather than = "/": gcc 12 at -O3 sees a false overlap (-Wrestrict) in the latter.
  TDriveMap() { Folders['Z' - 'A'].assign(1, '/'); }
};

TDriveMap& DriveMap() {
  static TDriveMap Map;
  return Map;
}

bool IsSeparator(char C) {
  return C == '\\' || C == '/';
}

// Index 0 to 25 of a drive letter in either case, or -1.
int DriveIndex(char Letter) {
  const char L = AsciiLower(Letter);
  return (L >= 'a' && L <= 'z') ? L - 'a' : -1;
}

bool HasAsciiLetter(std::string_view S) {
  for (char C : S)
    if (IsAsciiLetter(C)) return true;
  return false;
}

// The names of a path, views into Text: "." and empty names dropped, ".." taking the previous one.
std::vector<std::string_view> SplitComponents(std::string_view Text, bool BackslashToo) {
  std::vector<std::string_view> Parts;
  // Room for the usual depth at once, rather than growing name by name.
  Parts.reserve(16);
  // Each separator is found with find (memchr), many bytes a step, and looked for again only once
  // the scan has passed it; every path translated goes through here, several times per copy.
  const auto Next = [Text](char Separator, std::size_t From) {
    const std::size_t At = Text.find(Separator, From);
    return At == std::string_view::npos ? Text.size() : At;
  };
  std::size_t Slash = Next('/', 0);
  std::size_t Backslash = BackslashToo ? Next('\\', 0) : Text.size();
  std::size_t Pos = 0;
  while (Pos <= Text.size()) {
    if (Slash < Pos) Slash = Next('/', Pos);
    if (Backslash < Pos) Backslash = Next('\\', Pos);
    const std::size_t End = std::min(Slash, Backslash);
    std::string_view Part = Text.substr(Pos, End - Pos);
    if (Part == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.emplace_back(Part);
    }
    Pos = End + 1;
  }
  return Parts;
}

std::string JoinHost(const std::string& Folder, std::string_view Name) {
  std::string Joined;
  Joined.reserve(Folder.size() + 1 + Name.size());
  if (Folder != "/") Joined = Folder;
  Joined += '/';
  Joined += Name;
  return Joined;
}

std::string CurrentHostFolder() {
  std::vector<char> Buffer(PATH_MAX);
  while (getcwd(Buffer.data(), Buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    Buffer.resize(Buffer.size() * 2);
  }
  return Buffer.data();
}

// True when Path is absolute and already as NormalizeHostPath would give it: no empty, "." or ".."
// names and no final "/", except for "/" itself.
bool IsNormalHostPath(std::string_view Path) {
  if (Path.empty() || Path[0] != '/') return false;
  if (Path.size() == 1) return true;
  std::size_t Start = 1;
  for (;;) {
    const std::size_t Slash = Path.find('/', Start);
    const std::string_view Name = Path.substr(Start, Slash - Start);
    if (Name.empty() || Name == "." || Name == "..") return false;
    if (Slash == std::string_view::npos) return true;
    Start = Slash + 1;
  }
}

// An absolute host path with "." and ".." applied as text, no repeated or trailing "/".
std::string NormalizeHostPath(const std::string& Path) {
  // Most paths come from listings and are normal already: then there is nothing to rebuild.
  if (IsNormalHostPath(Path)) return Path;
  std::string Absolute = Path;
  if (Absolute.empty() || Absolute[0] != '/') {
    const std::string Current = CurrentHostFolder();
    if (Current.empty()) return std::string();
    Absolute = Current + "/" + Path;
  }
  std::string Result;
  Result.reserve(Absolute.size());
  for (const std::string_view Part : SplitComponents(Absolute, false)) {
    Result += '/';
    Result += Part;
  }
  return Result.empty() ? "/" : Result;
}

struct TDirCloser {
  void operator()(DIR* Dir) const { closedir(Dir); }
};

// The entry of Folder whose name equals Name ignoring the case of a-z. Of several, the first in the
// listing order (case of a-z ignored, ties by bytes); since all of them fold to the same text, that is
// the smallest by bytes.
std::string FindIgnoringCase(const std::string& Folder, std::string_view Name) {
  std::unique_ptr<DIR, TDirCloser> Dir(opendir(Folder.c_str()));
  if (!Dir) return std::string();
  std::string Best;
  while (const dirent* Entry = readdir(Dir.get())) {
    const std::string_view Candidate(Entry->d_name);
    if (Candidate == "." || Candidate == "..") continue;
    if (SameIgnoringAsciiCase(Candidate, Name) && (Best.empty() || Candidate < Best)) Best = Candidate;
  }
  return Best;
}

} // namespace

void MapDrive(char Letter, const std::string& HostFolder) {
  const int Index = DriveIndex(Letter);
  if (Index < 0 || Index == 'z' - 'a') return;
  // Kept absolute and normalised, so prefix matching in ToWindowsPath works on plain text; a relative
  // folder is taken against the process's current folder at the time of mapping.
  const std::string Folder = HostFolder.empty() ? std::string() : NormalizeHostPath(HostFolder);
  TDriveMap& Map = DriveMap();
  std::lock_guard<std::mutex> Guard(Map.Lock);
  Map.Folders[Index] = Folder;
}

void ResetDriveMap() {
  TDriveMap& Map = DriveMap();
  std::lock_guard<std::mutex> Guard(Map.Lock);
  for (std::string& Folder : Map.Folders)
    Folder.clear();
  Map.Folders['z' - 'a'].assign(1, '/');
}

std::string DriveFolder(char Letter) {
  const int Index = DriveIndex(Letter);
  if (Index < 0) return std::string();
  TDriveMap& Map = DriveMap();
  std::lock_guard<std::mutex> Guard(Map.Lock);
  return Map.Folders[Index];
}

namespace {

// The components of a path on a mapped drive, or false when the path leads nowhere (see ToHostPath).
bool SplitDrivePath(const std::string& WindowsPath, std::string& Folder, std::vector<std::string_view>& Parts,
                    bool& Trailing) {
  // The system would stop reading at a zero byte, and "F:\..\0x" would then name F:'s parent.
  if (WindowsPath.find('\0') != std::string::npos) return false;
  if (!WindowsPath.empty() && WindowsPath[0] == '/' && WindowsPath.compare(0, 2, "//") != 0) {
    // A host path stands for itself: only "/" parts its names, as a "\" may be part of one.
    Folder = "/";
    Parts = SplitComponents(WindowsPath, false);
    Trailing = !Parts.empty() && WindowsPath.back() == '/';
    return true;
  }
  if (WindowsPath.size() < 2 || WindowsPath[1] != ':') return false;
  Folder = DriveFolder(WindowsPath[0]);
  if (Folder.empty()) return false;
  const std::string_view Rest = std::string_view(WindowsPath).substr(2);
  // ".." never climbs above the drive's folder: a path on F: stays inside F:'s folder.
  Parts = SplitComponents(Rest, true);
  Trailing = !Parts.empty() && IsSeparator(Rest.back());
  return true;
}

// Folder + "/" + the first Count parts, each name as written.
std::string JoinExact(const std::string& Folder, const std::vector<std::string_view>& Parts,
                      std::size_t Count) {
  std::size_t Length = Folder.size();
  for (std::size_t I = 0; I < Count; ++I)
    Length += 1 + Parts[I].size();
  std::string Host;
  Host.reserve(Length);
  Host = Folder;
  for (std::size_t I = 0; I < Count; ++I) {
    if (Host.back() != '/') Host += '/';
    Host += Parts[I];
  }
  return Host;
}

// The host path of the first Count parts below Folder, each matched as ToHostPath says.
std::string ResolveParts(const std::string& Folder, const std::vector<std::string_view>& Parts,
                         std::size_t Count) {
  // Most paths exist exactly as written: then one lstat answers, and every component on the way
  // exists exactly too, which is what the walk below would have found.
  const std::string Exact = JoinExact(Folder, Parts, Count);
  struct stat Info;
  if (Count == 0 || lstat(Exact.c_str(), &Info) == 0) return Exact;

  std::string Host = Folder;
  bool Missing = false;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::string_view Part = Parts[I];
    const std::string Next = JoinHost(Host, Part);
    if (!Missing) {
      if (lstat(Next.c_str(), &Info) == 0) {
        Host = Next;
        continue;
      }
      if (HasAsciiLetter(Part)) {
        const std::string Found = FindIgnoringCase(Host, Part);
        if (!Found.empty()) {
          Host = JoinHost(Host, Found);
          continue;
        }
      }
      // From here on nothing exists: the rest is kept as written, so the file can be created.
      Missing = true;
    }
    Host = Next;
  }
  return Host;
}

} // namespace

namespace {

// The three translations share the split; Resolve turns the drive's folder and the parts into the
// host path, and the final "/" of a folder path is kept unless Resolve clears Trailing.
template <class F> std::string TranslateDrivePath(const std::string& WindowsPath, F Resolve) {
  std::string Folder;
  std::vector<std::string_view> Parts;
  bool Trailing = false;
  if (!SplitDrivePath(WindowsPath, Folder, Parts, Trailing)) return std::string();
  std::string Host = Resolve(Folder, Parts, Trailing);
  if (Trailing) Host += '/';
  return Host;
}

} // namespace

std::string ToHostPath(const std::string& WindowsPath) {
  return TranslateDrivePath(WindowsPath,
                            [](const std::string& Folder, const std::vector<std::string_view>& Parts, bool&) {
                              return ResolveParts(Folder, Parts, Parts.size());
                            });
}

std::string ToHostPathAsWritten(const std::string& WindowsPath) {
  return TranslateDrivePath(WindowsPath,
                            [](const std::string& Folder, const std::vector<std::string_view>& Parts, bool&) {
                              return JoinExact(Folder, Parts, Parts.size());
                            });
}

std::string ToHostPathToCreate(const std::string& WindowsPath) {
  return TranslateDrivePath(
      WindowsPath, [](const std::string& Folder, const std::vector<std::string_view>& Parts, bool& Trailing) {
        // The folders on the way match ignoring case; the name itself is the target's to judge.
        if (Parts.empty()) {
          Trailing = false; // the drive's own folder, as it is mapped
          return Folder;
        }
        std::string Host = ResolveParts(Folder, Parts, Parts.size() - 1);
        if (Host.back() != '/') Host += '/';
        Host += Parts.back();
        return Host;
      });
}

std::string ResolvedHostPath(const std::string& Path) {
  const std::string Host = ToHostPath(Path);
  if (Host.empty()) return std::string();
  std::unique_ptr<char, decltype(&std::free)> Real(realpath(Host.c_str(), nullptr), &std::free);
  return Real ? std::string(Real.get()) : std::string();
}

std::string ToWindowsPath(const std::string& HostPath) {
  // A "\" inside a host name cannot be written in Windows form.
  if (HostPath.empty() || HostPath.find('\\') != std::string::npos) return std::string();
  const std::string Path = NormalizeHostPath(HostPath);
  if (Path.empty()) return std::string();
  const bool Trailing = HostPath.back() == '/' && Path != "/";

  int Best = -1;
  std::size_t BestLength = 0;
  {
    TDriveMap& Map = DriveMap();
    std::lock_guard<std::mutex> Guard(Map.Lock);
    for (int I = 0; I < 26; ++I) {
      const std::string& Folder = Map.Folders[I];
      if (Folder.empty()) continue;
      // A folder contains Path only on a component boundary: /tmp/ab is not under /tmp/a.
      const bool Contains = Folder == "/" || Path == Folder ||
                            (Path.compare(0, Folder.size(), Folder) == 0 && Path[Folder.size()] == '/');
      if (Contains && (Best < 0 || Folder.size() > BestLength)) {
        Best = I;
        BestLength = Folder.size();
      }
    }
  }
  if (Best < 0) return std::string();

  const std::size_t Skip = BestLength == 1 ? 1 : BestLength + 1;
  const std::size_t Rest = Path.size() > Skip ? Path.size() - Skip : 0;
  std::string Result;
  Result.reserve(3 + Rest + 1);
  Result += static_cast<char>('A' + Best);
  Result += ":\\";
  if (Rest > 0) {
    Result.append(Path, Skip, Rest);
    std::replace(Result.begin() + 3, Result.end(), '/', '\\');
    if (Trailing) Result += '\\';
  }
  return Result;
}

std::string ExpandFileName(const std::string& Path) {
  bool HostForm = false;
  std::string Full = ExpandPathAgainst(Path, GetCurrentDir(), &HostForm);
  if (!HostForm) return Full;
  // A "\" in a host path is part of a name: such a path has no Windows form and stays a host path.
  if (Path.find('\\') != std::string::npos) {
    std::string Host = NormalizeHostPath(Path);
    if (Path.back() == '/' && Host != "/") Host += '/';
    // Its ".." may have taken the name with the "" away: then it is a plain host path.
    return Host.find('\\') != std::string::npos ? Host : ExpandFileName(Host);
  }
  for (char& C : Full)
    if (C == '\\') C = '/';
  return ToWindowsPath(Full);
}

std::string GetCurrentDir() {
  const std::string Current = CurrentHostFolder();
  return Current.empty() ? std::string() : ToWindowsPath(Current);
}

std::string ExecutablePath() {
  std::vector<char> Buffer(PATH_MAX);
  for (;;) {
    const ssize_t Length = readlink("/proc/self/exe", Buffer.data(), Buffer.size());
    if (Length < 0) return std::string();
    if (static_cast<std::size_t>(Length) < Buffer.size())
      return ToWindowsPath(std::string(Buffer.data(), static_cast<std::size_t>(Length)));
    Buffer.resize(Buffer.size() * 2);
  }
}

bool DriveFolderReady(const std::string& HostFolder, const std::string& Root, TMountWatch* Mounts) {
  struct stat Info;
  if (HostFolder.empty() || stat(HostFolder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) return false;
  struct statvfs Volume;
  if (statvfs(HostFolder.c_str(), &Volume) != 0) return false;
  return TargetPlaceOf(HostFolder, Root, Mounts) == TTargetPlace::Drive;
}

bool DriveReady(const std::string& RootPath, TMountWatch* Mounts) {
  if (RootPath.size() < 2 || RootPath[1] != ':') return false;
  for (std::size_t I = 2; I < RootPath.size(); ++I)
    if (!IsSeparator(RootPath[I])) return false;
  const std::string Folder = DriveFolder(RootPath[0]);
  return !Folder.empty() && DriveFolderReady(Folder, "/", Mounts);
}

std::uint64_t DeviceOfPath(const std::string& WindowsPath) {
  std::string Host = ToHostPath(WindowsPath);
  if (Host.empty()) return 0;
  const std::string Folder = DriveFolder(WindowsPath[0]);
  while (Host.size() > 1 && Host.back() == '/')
    Host.pop_back();
  // A file not yet created lives on the device of the nearest folder that exists, up to the drive's own.
  for (;;) {
    struct stat Info;
    if (stat(Host.c_str(), &Info) == 0) return static_cast<std::uint64_t>(Info.st_dev);
    if (Host.size() <= Folder.size()) return 0;
    Host = HostParentOf(Host);
  }
}
