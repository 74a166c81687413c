// TargetFolder: read as a path below the root, and held to what the target's names keep.
#include "fill/TargetFolder.h"

#include <algorithm>

#include "fill/TargetNames.h"
#include "platform/Ascii.h"

namespace {

bool IsSeparator(char C) {
  return C == '/' || C == '\\';
}

} // namespace

std::string TargetFolderFault(const std::string& Value) {
  if (IsSeparator(Value.front())) return "starts at the top of the disk, not below the stick's root";
  if (Value.size() >= 2 && IsAsciiLetter(Value[0]) && Value[1] == ':')
    return "names a drive, not a folder below the stick's root";
  // One "/" at the end is the folder itself.
  const std::string Path = IsSeparator(Value.back()) ? Value.substr(0, Value.size() - 1) : Value;
  std::size_t Start = 0;
  for (;;) {
    const auto End = std::find_if(Path.begin() + static_cast<std::ptrdiff_t>(Start), Path.end(), IsSeparator);
    const std::string Name(Path.begin() + static_cast<std::ptrdiff_t>(Start), End);
    if (Name.empty()) return "has an empty name between two /";
    if (Name == "." || Name == "..")
      return "has a part \"" + Name + "\": only folders below the stick's root";
    if (End == Path.end()) return "";
    Start = static_cast<std::size_t>(End - Path.begin()) + 1;
  }
}

std::string TargetFolderPath(const std::string& Value) {
  std::string Path = IsSeparator(Value.back()) ? Value.substr(0, Value.size() - 1) : Value;
  std::replace(Path.begin(), Path.end(), '\\', '/');
  return Path;
}

std::string TargetFolderNameChanged(const std::string& Folder, const TTargetRules& Rules) {
  std::size_t Start = 0;
  while (Start <= Folder.size()) {
    const auto End = std::min(Folder.find('/', Start), Folder.size());
    const std::string Name = Folder.substr(Start, End - Start);
    // The first form is the one every name of the target is tried in first; a folder's name has no
    // extension of its own to keep.
    if (LandingName(Name, "", Rules.Forms.front(), 1, Rules.Limit) != Name) return Name;
    Start = End + 1;
  }
  return "";
}

std::string TargetFolderBelow(const std::string& Folder) {
  std::string Below = Folder;
  std::replace(Below.begin(), Below.end(), '/', '\\');
  return Below + "\\";
}
