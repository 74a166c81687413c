// The settings that lay copies out for players: numbered folders, play numbers and a playlist.
#pragma once

#include <string>

// Each one at its default is the plain fill: every copy in the root under its own name, no playlist.
struct TLayoutSettings {
  int FilesPerFolder = 0; // copies per numbered folder; 0 puts them in the root
  bool Numbered = false;  // each landing name starts with its play number
  std::string Playlist;   // the playlist's file name in the root; "" writes none
};

// Checks the values of FilesPerFolder, Numbered and Playlist as the settings file gives them (an
// empty value is the default) into Layout. "" when all are sound, else the refusal of the first that
// is not, naming its key, its value and SettingsName: a number that is not a whole number of 0 or
// more ("ten", "-1", "2.5"), or a playlist name with a folder part, that is not plain ASCII, that does
// not end in .m3u or .m3u8, or that a FAT stick would not take as it is ("a:b.m3u", "con.m3u").
std::string CheckLayoutSettings(const std::string& FilesPerFolder, const std::string& Numbered,
                                const std::string& Playlist, const std::string& SettingsName,
                                TLayoutSettings& Layout);

// The rules of the settings' table for these keys:
// a count is decimal digits only, "" being 0 (a sign, blanks or a fraction are no count of anything);
bool ReadWholeNumber(const std::string& Text, int& Value);
// why Name cannot be the playlist's name, or "" when it can.
std::string PlaylistFault(const std::string& Name);
