// The shell's delete by wildcard pattern.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "platform/FileIdentity.h"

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

// What ShellDeleteFiles(Pattern) would reach, walked by the same rules: the identity of every folder it
// would enter (the one Pattern names included) and of every file it would delete (a link's own, never
// its target's).
struct TClearingReach {
  std::unordered_set<TFileIdentity> Folders;
  std::unordered_set<TFileIdentity> Files;
};
// Adds what the clearing by Pattern reaches to Reach; nothing is deleted and no box is shown. False
// when the folder cannot be listed.
bool ShellReachOf(const std::string& Pattern, TClearingReach& Reach);
