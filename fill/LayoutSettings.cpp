// Reading and checking the settings that lay copies out for players.
#include "fill/LayoutSettings.h"

#include <climits>

#include "fill/FillSettings.h"
#include "fill/TargetNames.h"
#include "platform/Ascii.h"
#include "platform/Platform.h"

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

std::string CheckLayoutSettings(const std::string& FilesPerFolder, const std::string& Numbered,
                                const std::string& Playlist, const std::string& SettingsName,
                                TLayoutSettings& Layout) {
  // Through the settings' table, as the run reads them.
  TFillSettings Read;
  for (const auto& [Key, Value] :
       {std::pair<const char*, const std::string&>{"FilesPerFolder", FilesPerFolder},
        {"Numbered", Numbered},
        {"Playlist", Playlist}}) {
    if (Value.empty()) continue;
    if (const std::string Fault = FindSettingKey(Key)->Read(Value, Read); !Fault.empty())
      return SettingRefusalText(Key, Value, SettingsName, Fault);
  }
  Layout = Read.Layout;
  return "";
}
