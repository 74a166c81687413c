// Reading and checking the settings that lay copies out for players.
#include "fill/LayoutSettings.h"

#include <climits>

#include "fill/TargetNames.h"
#include "platform/Ascii.h"
#include "platform/Platform.h"

namespace {

// Decimal digits only: a sign, blanks or a fraction are no count of anything.
bool ReadWholeNumber(const std::string& Text, int& Value) {
  if (Text.empty()) {
    Value = 0;
    return true;
  }
  long long N = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9') return false;
    N = N * 10 + (C - '0');
    if (N > INT_MAX) return false;
  }
  Value = static_cast<int>(N);
  return true;
}

std::string NumberRefusal(const char* Key, const std::string& Value, const std::string& SettingsName) {
  return Format("The setting %s=\"%s\" in %s is not a whole number of 0 or more; nothing was deleted.", Key,
                Value.c_str(), SettingsName.c_str());
}

// Why Name cannot be the playlist's name, or "" when it can.
std::string PlaylistFault(const std::string& Name) {
  if (Name.find_first_of("/\\") != std::string::npos)
    return "names a folder: the playlist goes in the target's root, so give a file name alone";
  for (const char C : Name)
    if (static_cast<unsigned char>(C) >= 0x80) return "is not a plain ASCII name";
  std::string Extension;
  if (EndsWithIgnoringAsciiCase(Name, ".m3u"))
    Extension = Name.substr(Name.size() - 3);
  else if (EndsWithIgnoringAsciiCase(Name, ".m3u8"))
    Extension = Name.substr(Name.size() - 4);
  else
    return "does not end in .m3u or .m3u8";
  // The safe form changes what FAT sticks, Windows and players refuse; the playlist must land under
  // the very name the next run's clearing looks for.
  if (LandingName(Name, Extension, TNameForm::Safe, 1, TNameLimit::Utf16Units255) != Name)
    return "is not a name that FAT sticks take as it is";
  return "";
}

} // namespace

std::string CheckLayoutSettings(const std::string& FilesPerFolder, const std::string& Numbered,
                                const std::string& Playlist, const std::string& SettingsName,
                                TLayoutSettings& Layout) {
  TLayoutSettings Read;
  if (!ReadWholeNumber(FilesPerFolder, Read.FilesPerFolder))
    return NumberRefusal("FilesPerFolder", FilesPerFolder, SettingsName);
  int NumberedValue = 0;
  if (!ReadWholeNumber(Numbered, NumberedValue)) return NumberRefusal("Numbered", Numbered, SettingsName);
  Read.Numbered = NumberedValue != 0;
  if (!Playlist.empty()) {
    const std::string Fault = PlaylistFault(Playlist);
    if (!Fault.empty())
      return Format("The setting Playlist=\"%s\" in %s %s; nothing was deleted.", Playlist.c_str(),
                    SettingsName.c_str(), Fault.c_str());
    Read.Playlist = Playlist;
  }
  Layout = Read;
  return "";
}

TLayoutSettings ReadLayoutSettings(const TIniFile& Ini, const std::string& SettingsName) {
  TLayoutSettings Layout;
  const std::string Refusal = CheckLayoutSettings(
      Ini.ReadString("Default", "FilesPerFolder", ""), Ini.ReadString("Default", "Numbered", ""),
      Ini.ReadString("Default", "Playlist", ""), SettingsName, Layout);
  if (!Refusal.empty()) throw Exception(Refusal);
  return Layout;
}
