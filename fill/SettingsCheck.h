// Looks at the settings for what would fail in silence or mislead: a missing or oversized file, a key
// still commented out, a budget out of range, extensions and folders that can match nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

// A settings file larger than this is no settings file; it is refused unread.
constexpr std::int64_t MaxSettingsFileBytes = 1048576;

// One thing found: an error ends the run before anything is touched; a warning is told, and the run
// goes on doing what the settings say.
struct TSettingsFinding {
  bool Error = false;
  std::string Key;  // the key it is about: "Ext0", "Directory", ...
  std::string Text; // the whole message, naming the key and the file
};

// Reads the settings file File (Windows path) into Text, never more than MaxSettingsFileBytes + 1
// bytes. Shown is the file's name in messages. Returns "" when read, else what stands in the way:
// "No settings file at /home/ann/.config/trovamel/trovamel.ini. To make one, ...".
std::string ReadSettingsText(const std::string& File, const std::string& Shown, std::string& Text);

// The home folder as a host path: $HOME where it is absolute, else the user database's; "" if none.
std::string HomeFolder();
// "~/Music" is Home + "/Music" and "~" is Home; any other value, and every value while Home is "",
// stays as it is ("~ann/x" too: other users' folders are not looked up).
std::string ExpandHomeFolder(const std::string& Value, const std::string& Home);
// ExpandHomeFolder on each ";"-separated folder of a Directory value: "~/a;/b" -> "/home/ann/a;/b".
std::string ExpandHomeFolders(const std::string& Directory, const std::string& Home);

// The error for a template key that is still commented out: the first of Directory, Letter, Size and
// Ext0 that [Default] leaves unset while Text holds its commented line (";Size=1000"), then the drive
// that Letter names when [Drives] leaves it unset while Text holds its commented line (";F=...").
// "" when none is.
std::string KeyStillToSet(const std::string& Text, const TIniFile& Ini, const std::string& Shown);

// The message for a Size value that StrToSize refused: too large (or too small) for the budget's
// 32-bit range where it is a number, else not a whole number of MiB.
std::string SizeErrorText(const std::string& Size, const std::string& Shown);

// A warning for an extension value that a file name's end will likely never match as meant: a leading
// dot (".mp3" matches "a..mp3"), a list (",", blanks), a pattern's look ("[mM]p3", "{mp3,ogg}").
// N is the key's number (Ext0, Ext1, ...); none when the value looks like one plain extension.
std::vector<TSettingsFinding> CheckExtension(unsigned N, const std::string& Value, const std::string& Shown);

// Each folder of an absolute Directory entry that does not exist is a warning; when none of its
// folders exists, an error. Empty entries (the current folder), relative ones and those with a wildcard
// are left to the run.
std::vector<TSettingsFinding> CheckSourceFolders(const std::string& Directory, const std::string& Shown);
