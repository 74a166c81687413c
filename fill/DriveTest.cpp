// The drive test, with the cause of a failure put in words.
#include "fill/DriveTest.h"

#include <optional>
#include <vector>

#include "fill/DriveSettings.h"
#include "platform/Platform.h"

namespace {

// The separator goes in only once Text holds something, so {"a", "b"} with ", " gives "a, b", and
// an empty list gives "".
std::string Joined(const std::vector<std::string>& Items, const char* Separator) {
  std::string Text;
  for (const std::string& Item : Items)
    Text += (Text.empty() ? "" : Separator) + Item;
  return Text;
}

// The line that says what is mounted now and could be the target, for the test's letter.
std::string RemovableDrivesText(char Letter, const TMountedFileSystems& Mounted) {
  // Each entry brings its own leading newline, so the heading can be put straight in front of the
  // finished list.
  std::string Text;
  for (const TMountedFileSystem& FileSystem : Mounted.OnDevices) {
    const std::string Line = DrivesLineFor(Letter, FileSystem, Mounted);
    // A file system that is no stick, or for which DrivesLineFor gives no line, is left out: the
    // user could not copy anything useful from it.
    if (FileSystem.Stick() && !Line.empty())
      Text += "\n" + FileSystem.MountPoint + (FileSystem.Label.empty() ? "" : " (" + FileSystem.Label + ")") +
              ": " + Line;
  }
  // With no entry the text stays empty, so the caller can append it to any failure without leaving
  // a heading over nothing.
  return Text.empty() ? Text : "\nRemovable drives mounted now:" + Text;
}

// Builds the failure text sentence by sentence: what the setting asks for, then the near misses or
// the names that are mounted, then the mounts whose label and UUID could not be read. Each later
// part is added only when it has something to name.
std::string NoSuchFileSystemText(char Letter, const std::string& Written, const TDriveSetting& Setting,
                                 const TMountedFileSystems& Mounted, const std::string& SettingsName) {
  const bool ByLabel = Setting.Kind == TDriveSetting::TKind::Label;
  std::vector<std::string> Known;
  for (const TMountedFileSystem& FileSystem : Mounted.OnDevices) {
    // The list offers the same kind of name as the setting uses: labels for a label, UUIDs for a
    // UUID. File systems without one are skipped.
    const std::string& Id = ByLabel ? FileSystem.Label : FileSystem.Uuid;
    if (!Id.empty()) Known.push_back(Id);
  }
  std::string Text =
      Format("Drive %c: is %s in %s, but no file system mounted now has %s %s; ", Letter, Written.c_str(),
             SettingsName.c_str(), ByLabel ? "the label" : "the UUID", Setting.Value.c_str());
  // A label matches only as written: one in another case is most likely this stick's, or a second
  // stick of a like name, and telling the two apart is the user's, not ours.
  const std::vector<std::string> OtherCase = LabelsOfOtherCase(Setting, Mounted);
  // Labels differing only in case take the place of the full list. One such label reads "one has
  // STICK: write the label ...", two read "2 have Stick, STICK: ...".
  if (!OtherCase.empty())
    Text += Format("%s %s: write the label exactly as `trovamel --list-drives` prints it.",
                   OtherCase.size() == 1 ? "one has" : (std::to_string(OtherCase.size()) + " have").c_str(),
                   Joined(OtherCase, ", ").c_str());
  else
    Text += Known.empty()
                ? Format("none mounted has %s.", ByLabel ? "a label" : "a UUID")
                : Format("%s mounted: %s.", ByLabel ? "labels" : "UUIDs", Joined(Known, ", ").c_str());
  // Unread takes every file system whose IDs are unknown; ByFolder takes the [Drives] lines of the
  // sticks among them, so it can be empty while Unread is not.
  std::vector<std::string> Unread, ByFolder;
  for (const TMountedFileSystem& FileSystem : Mounted.OnDevices) {
    if (FileSystem.IdsKnown) continue;
    Unread.push_back(FileSystem.MountPoint);
    // With no label to name it by, its folder names it, for as long as it is mounted there.
    const std::string Line = DrivesLineFor(Letter, FileSystem, Mounted);
    if (FileSystem.Stick() && !Line.empty()) ByFolder.push_back(Line);
  }
  if (!Unread.empty())
    Text += " The file systems at " + Joined(Unread, ", ") +
            " cannot be told here: udev keeps no links for them, and their devices are not readable by this "
            "user.";
  if (!ByFolder.empty())
    Text += " Name a stick among them by its folder instead: " + Joined(ByFolder, " or ") + ".";
  // These mounts are kept apart from OnDevices, so neither loop above has seen them and they need
  // a sentence of their own.
  if (!Mounted.WithoutDevice.empty())
    Text += " A FUSE file system mounted without its device cannot be found by " +
            std::string(ByLabel ? "label" : "UUID") + " (" + Joined(Mounted.WithoutDevice, ", ") +
            "; fusefat shows its device when mounted with -o fsname=/dev/DEVICE).";
  return Text;
}

TDriveTestResult Failure(TDriveFault Fault, std::string Detail) {
  return {Fault, std::move(Detail)};
}

// What is mounted now, asked only once a test needs it: it probes every device.
class TMountedNow {
public:
  // The first call probes and later calls return the same list, so the test and the list of drives
  // added to its failure describe one moment. The reference is valid as long as this object lives.
  const TMountedFileSystems& Get() {
    if (!FMounted) FMounted = MountedFileSystems();
    return *FMounted;
  }

private:
  std::optional<TMountedFileSystems> FMounted;
};

// The faults of the Letter setting itself.
TDriveTestResult TestLetterSetting(const std::string& Letter, const std::string& SettingsName) {
  if (Letter.empty())
    return Failure(TDriveFault::EmptyLetter,
                   Format("The setting Letter in %s is empty: it names the target drive, as Letter=F.",
                          SettingsName.c_str()));
  // Once this has passed, Letter[0] exists and is an ASCII letter, which TestLetter relies on.
  if (Letter.size() != 1 || !IsAsciiLetter(Letter[0]))
    return Failure(TDriveFault::NotOneLetter,
                   Format("The setting Letter=\"%s\" in %s is not one drive letter.", Letter.c_str(),
                          SettingsName.c_str()));
  return {};
}

// The faults of a [Drives] value that names a file system: none, or more than one, has its label or UUID.
TDriveTestResult TestFileSystemSetting(char Drive, const std::string& Written,
                                       const std::string& SettingsName, TMountedNow& Now) {
  const TMountedFileSystems& Mounted = Now.Get();
  const TDriveSetting Named = ParseDriveSetting(Written);
  const auto Matches = MatchingFileSystems(Named, Mounted);
  if (Matches.empty())
    return Failure(TDriveFault::NoSuchFileSystem,
                   NoSuchFileSystemText(Drive, Written, Named, Mounted, SettingsName));
  // One match only clears the setting; TestLetter still goes on to ask whether the drive is ready.
  if (Matches.size() == 1) return {};
  std::vector<std::string> Points;
  for (const TMountedFileSystem* FileSystem : Matches)
    Points.push_back(FileSystem->MountPoint);
  return Failure(
      TDriveFault::TwoFileSystems,
      Format("Drive %c: is %s in %s, and %zu file systems mounted now have it: %s; name one of them by "
             "its UUID.",
             Drive, Written.c_str(), SettingsName.c_str(), Matches.size(), Joined(Points, " and ").c_str()));
}

// Goes from the settings to the disk and returns the first fault found, so a mistake in the
// settings is told before the state of the folder it leads to.
TDriveTestResult TestLetter(const std::string& Letter, const std::map<char, std::string>& Drives,
                            const std::string& SettingsName, TMountedNow& Now, TMountWatch* Mounts) {
  if (TDriveTestResult Result = TestLetterSetting(Letter, SettingsName); !Result.Ready()) return Result;
  // Drives is keyed by upper-case letters, so "f" is looked up as 'F' and tested at "F:\".
  const char Drive = AsciiUpper(Letter[0]);
  const std::string Root = std::string(1, Drive) + ":\\";
  const auto Setting = Drives.find(Drive);
  const std::string Folder = DriveFolder(Drive);
  // A letter absent from Drives is a fault only when DriveFolder gives no folder for it either;
  // with a folder, the test goes on.
  if (Setting == Drives.end() && Folder.empty()) {
    std::string Letters;
    // Letters with an empty value are not offered, as they would fail too. With F and G set the
    // text ends "it names F:, G:".
    for (const auto& [Named, Value] : Drives)
      if (!Value.empty()) Letters += std::string(Letters.empty() ? "" : ", ") + Named + ":";
    return Failure(TDriveFault::NotInDrives,
                   Format("Drive %c: is not in [Drives] of %s; %s.", Drive, SettingsName.c_str(),
                          Letters.empty() ? "that section names no drive" : ("it names " + Letters).c_str()));
  }
  // A letter written with an empty value fails here even if DriveFolder returned a folder.
  if (Setting != Drives.end() && Setting->second.empty())
    return Failure(TDriveFault::NotInDrives,
                   Format("Drive %c: has no folder in [Drives] of %s.", Drive, SettingsName.c_str()));
  if (Setting != Drives.end() && NamesFileSystem(Setting->second))
    if (TDriveTestResult Result = TestFileSystemSetting(Drive, Setting->second, SettingsName, Now);
        !Result.Ready())
      return Result;
  // The checks below only choose the words for a drive that is not ready, so they run after this
  // one.
  if (DriveReady(Root, Mounts)) return {};
  if (!DirectoryExists(Root))
    return Failure(TDriveFault::FolderMissing,
                   Format("Drive %c: is %s, which does not exist.", Drive, Folder.c_str()));
  // Asked before the last return, which would otherwise ask about an unplugged stick for a folder
  // under /proc.
  if (TargetPlaceOf(Folder, "/", Mounts) == TTargetPlace::PseudoFileSystem)
    return Failure(TDriveFault::NotADisk,
                   Format("Drive %c: is %s, on one of the kernel's pseudo file systems, not a disk.", Drive,
                          Folder.c_str()));
  return Failure(TDriveFault::NothingMounted,
                 Format("Drive %c: is %s, a folder with nothing mounted on it: is the stick plugged in?",
                        Drive, Folder.c_str()));
}

} // namespace

TDriveTestResult TestDrive(const std::string& Letter, const std::map<char, std::string>& Drives,
                           const std::string& SettingsName, TMountWatch* Mounts) {
  // Shared by the test and the list below. It stays unasked when the drive is ready and its
  // setting names no file system.
  TMountedNow Now;
  TDriveTestResult Result = TestLetter(Letter, Drives, SettingsName, Now, Mounts);
  if (!Result.Ready()) {
    // The suggested lines need a letter even when the setting has none to give: "" and "FG" fall
    // back to 'F', while "g" is passed on as written.
    const char ForLine = Letter.size() == 1 && IsAsciiLetter(Letter[0]) ? Letter[0] : 'F';
    Result.Detail += RemovableDrivesText(ForLine, Now.Get());
  }
  return Result;
}
