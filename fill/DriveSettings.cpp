// Reading the values of [Drives], and writing one for a mounted file system.
#include "fill/DriveSettings.h"

#include "platform/Ascii.h"
#include "platform/MountPlaces.h"

namespace {

// Turns a [Drives] value into a folder, label or UUID, finds the mounted file systems that a label
// or UUID stands for, and writes such a value for a given file system. Values are parsed by
// ParseDriveSetting before anything is looked up. DriveFolderOf and DrivesLineFor both count
// matches with MatchingFileSystems, so a label is written only if it would also be resolved among
// the same mounts. The matches point into the caller's mount list and are good only as long as it
// lives.
bool StartsWithIgnoringAsciiCase(const std::string& Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() &&
         SameIgnoringAsciiCase(std::string_view(Text).substr(0, Prefix.size()), Prefix);
}

// blkid prints LABEL="MY STICK": the quotes it puts around the value are not part of it.
std::string WithoutQuotes(std::string Value) {
  // The size test keeps a lone quote from serving as both ends, and keeps front and back off an
  // empty string. Quotes that differ stay, and only one pair is taken off.
  if (Value.size() >= 2 && (Value.front() == '"' || Value.front() == '\'') && Value.back() == Value.front())
    return Value.substr(1, Value.size() - 2);
  return Value;
}

} // namespace

TDriveSetting ParseDriveSetting(const std::string& Written) {
  // Only the prefix ignores case; the value keeps its own, since labels are compared exactly. The
  // 6 and the 5 below are the prefixes' lengths.
  if (StartsWithIgnoringAsciiCase(Written, "LABEL="))
    return {TDriveSetting::TKind::Label, WithoutQuotes(Written.substr(6))};
  if (StartsWithIgnoringAsciiCase(Written, "UUID="))
    return {TDriveSetting::TKind::Uuid, WithoutQuotes(Written.substr(5))};
  return {TDriveSetting::TKind::Folder, Written};
}

bool NamesFileSystem(const std::string& Written) {
  return ParseDriveSetting(Written).Kind != TDriveSetting::TKind::Folder;
}

std::vector<const TMountedFileSystem*> MatchingFileSystems(const TDriveSetting& Setting,
                                                           const TMountedFileSystems& Mounted) {
  std::vector<const TMountedFileSystem*> Matches;
  // An empty value would otherwise match every file system that has no label or no UUID.
  if (Setting.Kind == TDriveSetting::TKind::Folder || Setting.Value.empty()) return Matches;
  // Taken by reference, so that the addresses collected are those of the list's own elements.
  for (const TMountedFileSystem& FileSystem : Mounted.OnDevices)
    if (Setting.Kind == TDriveSetting::TKind::Label ? FileSystem.Label == Setting.Value
                                                    : SameIgnoringAsciiCase(FileSystem.Uuid, Setting.Value))
      Matches.push_back(&FileSystem);
  return Matches;
}

std::vector<std::string> LabelsOfOtherCase(const TDriveSetting& Setting, const TMountedFileSystems& Mounted) {
  std::vector<std::string> Labels;
  if (Setting.Kind != TDriveSetting::TKind::Label || Setting.Value.empty()) return Labels;
  // Exact matches are left out: for "PRB CAR" a mounted "prb car" is listed, "PRB CAR" is not.
  for (const TMountedFileSystem& FileSystem : Mounted.OnDevices)
    if (FileSystem.Label != Setting.Value && SameIgnoringAsciiCase(FileSystem.Label, Setting.Value))
      Labels.push_back(FileSystem.Label);
  return Labels;
}

std::string DriveFolderOf(const std::string& Written) {
  const TDriveSetting Setting = ParseDriveSetting(Written);
  if (Setting.Kind == TDriveSetting::TKind::Folder) return Written;
  // Kept in a local because Matches points into it until the mount point has been copied out.
  const TMountedFileSystems Mounted = MountedFileSystems();
  const auto Matches = MatchingFileSystems(Setting, Mounted);
  // Two sticks labelled PLAYER give "" rather than whichever was listed first.
  return Matches.size() == 1 ? Matches[0]->MountPoint : std::string();
}

std::string DrivesLineFor(char Letter, const TMountedFileSystem& FileSystem,
                          const TMountedFileSystems& Mounted) {
  if (FileSystem.MountPoint == "/" || IsPseudoFileSystem(FileSystem.Type) ||
      IsMountPlace(FileSystem.MountPoint))
    return std::string();
  const std::string Key = std::string(1, AsciiUpper(Letter)) + "=";
  // The count includes FileSystem itself when it is in Mounted, so 1 means the label is its alone.
  // A second holder makes it 2, and the UUID is used instead.
  if (!FileSystem.Label.empty() &&
      MatchingFileSystems({TDriveSetting::TKind::Label, FileSystem.Label}, Mounted).size() == 1)
    return Key + "LABEL=" + FileSystem.Label;
  if (!FileSystem.Uuid.empty()) return Key + "UUID=" + FileSystem.Uuid;
  return Key + FileSystem.MountPoint;
}

std::string LetterSetting(const std::string& Written) {
  // Just a letter and a colon qualify: "f:" becomes "f" with its case kept, while "F:\" and
  // "/media/x" pass through.
  if (Written.size() == 2 && IsAsciiLetter(Written[0]) && Written[1] == ':') return Written.substr(0, 1);
  return Written;
}
