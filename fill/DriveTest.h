// The drive test of a run: whether the target letter leads to a mounted, readable file system, and
// when it does not, what is wrong, in words that name the letter, its folder and the cause.
#pragma once

#include <map>
#include <string>

#include "platform/MountTable.h"

enum class TDriveFault {
  None,             // the drive is ready
  EmptyLetter,      // "Letter" is empty
  NotOneLetter,     // "Letter" is not one drive letter
  NotInDrives,      // the letter has no folder in [Drives]
  TwoFileSystems,   // two mounted file systems have the label (or UUID) of the setting
  NoSuchFileSystem, // no mounted file system has the label or UUID of the setting
  FolderMissing,    // the letter's folder does not exist
  NothingMounted,   // the folder exists but holds no readable file system (the unplugged stick)
  NotADisk,         // the folder lies on one of the kernel's pseudo file systems (/proc, /sys)
};

struct TDriveTestResult {
  TDriveFault Fault = TDriveFault::None;
  // One line naming the letter, its folder and the cause; then, when removable drives are mounted,
  // a line for each with its [Drives] line. "" when the drive is ready.
  std::string Detail;
  bool Ready() const { return Fault == TDriveFault::None; }
  // The faults of a drive with no disk in it; the others are mistakes in the settings.
  bool NoDisk() const {
    return Fault == TDriveFault::NoSuchFileSystem || Fault == TDriveFault::FolderMissing ||
           Fault == TDriveFault::NothingMounted || Fault == TDriveFault::NotADisk;
  }
};

// Tests the drive Letter (the "Letter" setting with its colon taken off) of the current drive map.
// Drives holds the section "Drives" as written, by upper-case letter; SettingsName names the file in
// the words; Mounts, where given, is the run's view of the mount table.
TDriveTestResult TestDrive(const std::string& Letter, const std::map<char, std::string>& Drives,
                           const std::string& SettingsName, TMountWatch* Mounts = nullptr);
