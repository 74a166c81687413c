// --list-drives: what is mounted, as a table for people or a JSON array for programs.
#include "app/ListDrives.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "app/SettingsInUse.h"
#include "app/Terminal.h"
#include "app/TextTable.h"
#include "fill/DriveSettings.h"
#include "fill/FillSettings.h"
#include "platform/Platform.h"

namespace {

// A negative size stands for unknown and shows as "?". Units step by 1024: 500 gives "500 B", 1536
// gives "1.5 KiB", 8000000000 gives "7.5 GiB".
std::string SizeText(std::int64_t Bytes) {
  if (Bytes < 0) return "?";
  const char* const Units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double Value = static_cast<double>(Bytes);
  std::size_t Unit = 0;
  // The second test stops at the last unit, so anything larger stays in TiB and Units is never
  // read past its end.
  while (Value >= 1024.0 && Unit + 1 < std::size(Units)) {
    Value /= 1024.0;
    ++Unit;
  }
  return Unit == 0 ? Format("%lld B", static_cast<long long>(Bytes)) : Format("%.1f %s", Value, Units[Unit]);
}

// The kernel's type, and for a FUSE mount the file system its device holds where a probe read it:
// "exfat (FUSE)", else "fuseblk".
std::string TypeText(const TMountedFileSystem& FileSystem) {
  if (IsFuseType(FileSystem.Type) && !FileSystem.ProbedType.empty()) return FileSystem.ProbedType + " (FUSE)";
  return FileSystem.Type;
}

std::string OrDash(const std::string& Text) {
  return Text.empty() ? "-" : Text;
}

nlohmann::ordered_json OrNull(const std::string& Text) {
  return Text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(Text);
}

// The letter the lines to paste use: the settings' own Letter where it is one, else F.
char LetterForLines(const TCommandLine& Line) {
  const std::string Letter = ReadFillSettings(SettingsFileInUse(Line)).Letter;
  return Letter.size() == 1 && IsAsciiLetter(Letter[0]) ? AsciiUpper(Letter[0]) : 'F';
}

} // namespace

int ListDrives(const TCommandLine& Line) {
  const TMountedFileSystems Mounted = MountedFileSystems();
  const char Letter = LetterForLines(Line);
  std::vector<const TMountedFileSystem*> Listed;
  for (const TMountedFileSystem& FileSystem : Mounted.OnDevices)
    if (FileSystem.Stick() || Line.AllDrives) Listed.push_back(&FileSystem);

  if (Line.Json) {
    nlohmann::ordered_json Array = nlohmann::ordered_json::array();
    for (const TMountedFileSystem* FileSystem : Listed)
      Array.push_back({{"mountPoint", FileSystem->MountPoint},
                       {"label", FileSystem->Label},
                       {"uuid", FileSystem->Uuid},
                       {"type", FileSystem->Type},
                       {"probedType", OrNull(FileSystem->ProbedType)},
                       {"device", FileSystem->Device},
                       {"removable", FileSystem->Removable},
                       {"size", FileSystem->Size},
                       {"free", FileSystem->Free},
                       {"drivesLine", OrNull(DrivesLineFor(Letter, *FileSystem, Mounted))}});
    // Names that are not UTF-8 are written with the replacement character rather than refused.
    return PrintOnStdout(Array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
                         0);
  }
  if (Listed.empty()) {
    return PrintOnStdout(Line.AllDrives ? "No file system on a block device is mounted.\n"
                                        : "No removable drive is mounted (--all lists every drive).\n",
                         0);
  }
  std::vector<std::vector<std::string>> Rows{
      {"MOUNT POINT", "LABEL", "UUID", "TYPE", "SIZE", "FREE", "[Drives] LINE"}};
  for (const TMountedFileSystem* FileSystem : Listed)
    Rows.push_back({FileSystem->MountPoint, OrDash(FileSystem->Label), OrDash(FileSystem->Uuid),
                    TypeText(*FileSystem), SizeText(FileSystem->Size), SizeText(FileSystem->Free),
                    OrDash(DrivesLineFor(Letter, *FileSystem, Mounted))});
  return PrintOnStdout(AlignedTable(Rows), 0);
}
