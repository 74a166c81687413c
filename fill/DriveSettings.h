// A value of the section "Drives": a host folder, or a file system named by its label or UUID as
// fstab names it ("F=LABEL=PLAYER", "F=UUID=1234-ABCD"), which stands for where it is mounted now.
#pragma once

#include <string>
#include <vector>

#include "platform/MountedFileSystems.h"

struct TDriveSetting {
  enum class TKind { Folder, Label, Uuid };
  TKind Kind = TKind::Folder;
  std::string Value; // the folder, the label or the UUID
};

// "LABEL=PLAYER" -> Label "PLAYER"; "uuid=1234-abcd" -> Uuid "1234-abcd"; "/media/x" -> Folder.
// Quotes around the value, as blkid prints it, are taken off: LABEL="MY STICK" -> Label "MY STICK".
TDriveSetting ParseDriveSetting(const std::string& Written);
// True when Written names a file system by label or UUID rather than a folder.
bool NamesFileSystem(const std::string& Written);

// The file systems a label or UUID setting stands for: a label exactly (another stick may carry it in
// another case, and is not this one), a UUID ignoring case, as it is hexadecimal. Empty for a folder
// setting.
std::vector<const TMountedFileSystem*> MatchingFileSystems(const TDriveSetting& Setting,
                                                           const TMountedFileSystems& Mounted);
// The labels mounted now that a label setting matches only ignoring ASCII case ("prb car" for
// LABEL=PRB CAR), for the words of a refusal; empty for a UUID or a folder setting.
std::vector<std::string> LabelsOfOtherCase(const TDriveSetting& Setting, const TMountedFileSystems& Mounted);
// The host folder a [Drives] value maps its letter to: a folder as written; a label or UUID the mount
// point of the one file system that matches, "" (unmapped) when none or two do.
std::string DriveFolderOf(const std::string& Written);

// The [Drives] line that names FileSystem for Letter: by its label where no other mounted file system
// has it, else by its UUID, else by its folder: "F=LABEL=PLAYER". "" for a file system a fill refuses
// as its target: the whole file system (mounted at "/") and the kernel's pseudo file systems.
std::string DrivesLineFor(char Letter, const TMountedFileSystem& FileSystem,
                          const TMountedFileSystems& Mounted);

// "F:" -> "F", as users type the drive; every other value unchanged.
std::string LetterSetting(const std::string& Written);
