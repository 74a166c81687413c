// Pure splitting, joining and full-path resolution of Windows-form paths.
#include "platform/Paths.h"

#include <string.h>

#include <string_view>
#include <vector>

#include "platform/Ascii.h"

namespace {

// "/" is accepted wherever "\" is: users on this platform type both.
bool IsSeparator(char C) {
  return C == '\\' || C == '/';
}

bool IsDriveLetter(char C) {
  return IsAsciiLetter(C);
}

bool HasDrive(const std::string& Path) {
  return Path.size() >= 2 && IsDriveLetter(Path[0]) && Path[1] == ':';
}

bool IsUnc(const std::string& Path) {
  return Path.size() >= 2 && Path[0] == '\\' && IsSeparator(Path[1]);
}

// Splits an absolute Windows path into its root ("C:" or "\\server\share") and the rest ("\a\b").
// False for anything not absolute: "C:a", "\a", "a", and "C:" unless BareDrive allows it as "C:\".
bool SplitAbsolute(const std::string& Path, bool BareDrive, std::string& Root, std::string& Rest) {
  if (HasDrive(Path) && (Path.size() == 2 ? BareDrive : IsSeparator(Path[2]))) {
    Root = Path.substr(0, 2);
    Rest = Path.substr(2);
    return true;
  }
  if (!IsUnc(Path)) return false;
  // Server and share form the root; what follows them is resolved like any folder path.
  std::size_t Pos = 2;
  Root = "\\\\";
  for (int Piece = 0; Piece < 2 && Pos < Path.size(); ++Piece) {
    std::size_t End = Pos;
    while (End < Path.size() && !IsSeparator(Path[End]))
      ++End;
    if (Piece == 1) Root += '\\';
    Root.append(Path, Pos, End - Pos);
    Pos = End < Path.size() ? End + 1 : End;
  }
  Rest.assign(1, '\\');
  Rest.append(Path, Pos);
  return true;
}

// Root + "\" + the components of Rest with "." and ".." applied as text; ".." stops at the root.
std::string Resolve(const std::string& Root, const std::string& Rest) {
  std::vector<std::string_view> Parts;
  std::string_view Text(Rest);
  std::size_t Pos = 0;
  while (Pos <= Text.size()) {
    std::size_t End = Pos;
    while (End < Text.size() && !IsSeparator(Text[End]))
      ++End;
    std::string_view Part = Text.substr(Pos, End - Pos);
    if (Part == "..") {
      if (!Parts.empty()) Parts.pop_back();
    } else if (!Part.empty() && Part != ".") {
      Parts.push_back(Part);
    }
    Pos = End + 1;
  }
  std::string Result = Root + "\\";
  for (std::size_t I = 0; I < Parts.size(); ++I) {
    if (I > 0) Result += '\\';
    Result += Parts[I];
  }
  if (!Parts.empty() && !Rest.empty() && IsSeparator(Rest.back())) Result += '\\';
  return Result;
}

std::size_t LastDelimiter(const std::string& Path) {
  // The last "\" is found many bytes a step (memrchr); only the name after it can still hold a "/"
  // or ":", and that is scanned one character at a time.
  const void* Found = memrchr(Path.data(), '\\', Path.size());
  const std::size_t From = Found == nullptr ? 0 : static_cast<const char*>(Found) - Path.data() + 1;
  for (std::size_t I = Path.size(); I > From; --I)
    if (Path[I - 1] == '/' || Path[I - 1] == ':') return I - 1;
  return Found == nullptr ? std::string::npos : From - 1;
}

} // namespace

std::string ExtractFilePath(const std::string& Path) {
  const std::size_t Pos = LastDelimiter(Path);
  return Pos == std::string::npos ? std::string() : Path.substr(0, Pos + 1);
}

std::string ExtractFileName(const std::string& Path) {
  const std::size_t Pos = LastDelimiter(Path);
  return Pos == std::string::npos ? Path : Path.substr(Pos + 1);
}

std::string IncludeTrailingBackslash(const std::string& Path) {
  if (Path.empty() || IsSeparator(Path.back())) return Path;
  return Path + "\\";
}

std::string ExpandPathAgainst(const std::string& Path, const std::string& CurrentFolder, bool* HostForm) {
  if (HostForm) *HostForm = false;
  if (Path.empty()) return std::string();

  if (Path[0] == '/') {
    // A host path as Linux users write it; the caller gives it its drive letter.
    if (HostForm) *HostForm = true;
    return Resolve(std::string(), Path);
  }

  std::string Root, Rest;
  if (SplitAbsolute(Path, false, Root, Rest)) return Resolve(Root, Rest);

  // Everything else depends on the current folder, which must itself be absolute.
  std::string CurrentRoot, CurrentRest;
  if (!SplitAbsolute(CurrentFolder, true, CurrentRoot, CurrentRest)) return std::string();

  if (Path[0] == '\\') return Resolve(CurrentRoot, Path);

  std::string Relative = Path;
  if (HasDrive(Path)) {
    // "D:a": only the current drive has a current folder here; any other drive starts at its root.
    if (!HasDrive(CurrentRoot) || AsciiUpper(CurrentRoot[0]) != AsciiUpper(Path[0]))
      return Resolve(Path.substr(0, 2), Path.substr(2));
    Relative = Path.substr(2);
  }
  if (Relative.empty()) {
    // "C:" alone names the current folder itself, without a trailing separator.
    while (!CurrentRest.empty() && IsSeparator(CurrentRest.back()))
      CurrentRest.pop_back();
    return Resolve(CurrentRoot, CurrentRest);
  }
  return Resolve(CurrentRoot, CurrentRest + "\\" + Relative);
}
