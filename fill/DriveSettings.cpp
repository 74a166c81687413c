// Reading the values of [Drives], and writing one for a mounted file system.
#include "fill/DriveSettings.h"

#include "platform/Ascii.h"

namespace {

bool StartsWithIgnoringAsciiCase(const std::string& Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() &&
         SameIgnoringAsciiCase(std::string_view(Text).substr(0, Prefix.size()), Prefix);
}

} // namespace

TDriveSetting ParseDriveSetting(const std::string& Written) {
  // The prefixes are 6 and 5 characters long, so the rest is kept in the case it was written:
  // "label=Player" gives Label "Player". "LABEL=" alone gives an empty Value, which still counts
  // as naming a file system.
  if (StartsWithIgnoringAsciiCase(Written, "LABEL=")) return {TDriveSetting::TKind::Label, Written.substr(6)};
  if (StartsWithIgnoringAsciiCase(Written, "UUID=")) return {TDriveSetting::TKind::Uuid, Written.substr(5)};
  return {TDriveSetting::TKind::Folder, Written};
}

bool NamesFileSystem(const std::string& Written) {
  return ParseDriveSetting(Written).Kind != TDriveSetting::TKind::Folder;
}

// The pointers lead into Mounted.OnDevices, so Mounted must outlive the result.
std::vector<const TMountedFileSystem*> MatchingFileSystems(const TDriveSetting& Setting,
                                                           const TMountedFileSystems& Mounted) {
  std::vector<const TMountedFileSystem*> Exact, Folded;
  // Without the check for an empty value, "LABEL=" would match each file system that has no label.
  if (Setting.Kind == TDriveSetting::TKind::Folder || Setting.Value.empty()) return Exact;
  for (const TMountedFileSystem& FileSystem : Mounted.OnDevices) {
    const std::string& Id = Setting.Kind == TDriveSetting::TKind::Label ? FileSystem.Label : FileSystem.Uuid;
    if (Id == Setting.Value) Exact.push_back(&FileSystem);
    if (SameIgnoringAsciiCase(Id, Setting.Value)) Folded.push_back(&FileSystem);
  }
  if (Setting.Kind == TDriveSetting::TKind::Uuid) return Folded;
  // An exact match is in Folded too. With "Player" and "PLAYER" mounted, "LABEL=PLAYER" gives the
  // one exact match, while "LABEL=player" gives two folded ones and so an empty result, not a
  // guess between them.
  if (!Exact.empty() || Folded.size() != 1) return Exact;
  return Folded;
}

std::string DriveFolderOf(const std::string& Written) {
  const TDriveSetting Setting = ParseDriveSetting(Written);
  if (Setting.Kind == TDriveSetting::TKind::Folder) return Written;
  const TMountedFileSystems Mounted = MountedFileSystems();
  const auto Matches = MatchingFileSystems(Setting, Mounted);
  return Matches.size() == 1 ? Matches[0]->MountPoint : std::string();
}

std::string DrivesLineFor(char Letter, const TMountedFileSystem& FileSystem,
                          const TMountedFileSystems& Mounted) {
  const std::string Key = std::string(1, AsciiUpper(Letter)) + "=";
  // Asks the same matching that will read the line back, so a label shared by two file systems
  // gives 2 here and the UUID is written instead.
  if (!FileSystem.Label.empty() &&
      MatchingFileSystems({TDriveSetting::TKind::Label, FileSystem.Label}, Mounted).size() == 1)
    return Key + "LABEL=" + FileSystem.Label;
  if (!FileSystem.Uuid.empty()) return Key + "UUID=" + FileSystem.Uuid;
  return Key + FileSystem.MountPoint;
}

std::string LetterSetting(const std::string& Written) {
  if (Written.size() == 2 && IsAsciiLetter(Written[0]) && Written[1] == ':') return Written.substr(0, 1);
  return Written;
}
