// The shell's delete by wildcard pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileIdentity.h"
#include "platform/Volumes.h"

// Deletes the files matching Pattern ("F:\*.mp3"; names beginning with "." included) in that folder
// and all its subfolders; never follows a link into another folder; leaves folders in place. Where a
// file cannot be deleted it goes on with the others, then shows one message box (caption "Trovamel")
// naming the first such file and why, and returns false.
// Below the folder it names, it stays on that folder's file system: a folder that is a mount root (a
// bind mount from the same disk included) or lies on another device is never entered. Stop, when
// given, is asked between files; once it answers true nothing further is deleted.
bool ShellDeleteFiles(const std::string& Pattern, const std::function<bool()>& Stop = nullptr);

// What ShellDeleteFiles(Pattern) would delete, walked by the same rules, each file handed to Found
// with its host path and size; nothing is deleted and no box is shown. False when the folder cannot
// be listed.
bool ShellListFiles(const std::string& Pattern,
                    const std::function<void(const std::string& HostPath, std::int64_t Size)>& Found);

// One file that a delete by pattern would take, as found below the folder walked.
struct TTargetFile {
  std::string Path;            // below the folder walked, "/" between folders: "sub/OLD.MP3"
  std::string HostPath;        // for messages and listings
  std::int64_t Size = 0;       // 0 for a link, which goes itself, never its target
  TFileIdentity Identity;      // of the entry itself, a link's own
  std::int64_t ModifiedNs = 0; // its last write, ns since 1970
};
// Where a walk could not go on (a folder that cannot be listed or opened).
struct TWalkFailure {
  std::string WindowsName; // "" when the walk met none
  TSysError Error;
  std::size_t FilesBefore = 0; // how many files had been found when it came
};
// Whether a walk enters a subfolder, by its path below the folder walked ("001", "sub/deeper").
using TEntersFolder = std::function<bool(const std::string& Below)>;
// Lists what ShellDeleteFiles(WindowsFolder + Mask) would delete, by the same rules, walking from
// the held folder Root instead of reopening its path. WindowsFolder ("F:\") names it in messages.
// Adds the identity of every folder the walk enters (the one it starts in included) to Entered when
// one is given, and every place the walk could not go on (each folder it could not look into) to
// Every. Enters, when given, says which subfolders the walk goes into; the others it neither lists nor
// counts as entered. Returns the first place the walk could not go on, if any; shows no box.
TWalkFailure ShellListFilesAt(const TTargetRoot& Root, const std::string& WindowsFolder,
                              const std::string& Mask,
                              const std::function<void(const TTargetFile& File)>& Found,
                              std::unordered_set<TFileIdentity>* Entered = nullptr,
                              std::vector<TWalkFailure>* Every = nullptr,
                              const TEntersFolder& Enters = nullptr);
// One mask of a walk for several: its wildcard, and which subfolders it goes into (all when empty).
struct TListMask {
  std::string Mask;
  TEntersFolder Enters;
};
using TMaskFoundEvent = std::function<void(std::size_t MaskIndex, const TTargetFile& File)>;
// What ShellListFilesAt gives for each of Masks, in one walk that reads each folder once: Found is
// given each mask's files (with the mask's index) in the order that mask's own walk would give them,
// Every (when given) each mask's places the walk could not go on. Returns each mask's first one.
std::vector<TWalkFailure> ShellListMasksAt(const TTargetRoot& Root, const std::string& WindowsFolder,
                                           const std::vector<TListMask>& Masks, const TMaskFoundEvent& Found,
                                           std::unordered_set<TFileIdentity>* Entered = nullptr,
                                           std::vector<std::vector<TWalkFailure>>* Every = nullptr);
// Deletes the file at Path below the held folder Root (as ShellListFilesAt gave it), only while the
// entry there is still Identity: each folder on the way is opened from the one before, never through
// a link nor onto another device. WinError::FileNotFound when the planned file is no longer there
// (gone, or something else in its place, which stays); WinError::NotReady when Root cannot be asked.
TSysError ShellDeleteFileAt(const TTargetRoot& Root, const std::string& Path, const TFileIdentity& Identity);
// The one box of a delete by pattern that could not delete every file (caption "Trovamel").
void ShowDeleteFailure(const std::string& WindowsName, TOSError Error);
