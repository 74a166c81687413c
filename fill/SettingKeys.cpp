// The table of the keys beyond the basic ones.
#include "fill/SettingKeys.h"

#include <array>

#include "fill/FillSettings.h"
#include "fill/TagSettings.h"
#include "platform/Ascii.h"

namespace {

std::string ReadFilesPerFolder(const std::string& Value, TFillSettings& Settings) {
  return ReadWholeNumber(Value, Settings.Layout.FilesPerFolder) ? "" : "is not a whole number of 0 or more";
}

std::string ReadNumbered(const std::string& Value, TFillSettings& Settings) {
  int Number = 0;
  if (!ReadWholeNumber(Value, Number)) return "is not a whole number of 0 or more";
  Settings.Layout.Numbered = Number != 0;
  return "";
}

std::string ReadPlaylist(const std::string& Value, TFillSettings& Settings) {
  std::string Fault = PlaylistFault(Value);
  if (Fault.empty()) Settings.Layout.Playlist = Value;
  return Fault;
}

std::string ReadFresh(const std::string& Value, TFillSettings& Settings) {
  if (Value != "0" && Value != "1") return "is neither 0 nor 1";
  Settings.Fresh = Value == "1";
  return "";
}

std::string ReadReserve(const std::string& Value, TFillSettings& Settings) {
  int MiB = 0;
  if (!ReadWholeNumber(Value, MiB)) return "is not a whole number of MiB, 0 or more";
  Settings.ReserveMiB = MiB;
  return "";
}

std::string ReadDuration(const std::string& Value, TFillSettings& Settings) {
  if (!ReadPlayingTime(Value, Settings.DurationMs))
    return "is not a playing time such as 90m, 10h, 1h30m or 45s";
  Settings.DurationText = Value;
  return "";
}

std::string ReadExcludeGenre(const std::string& Value, TFillSettings& Settings) {
  Settings.ExcludedGenres = GenreNames(Value);
  return Settings.ExcludedGenres.empty() ? "names no genre" : "";
}

std::string JoinedGenres(const TFillSettings& Settings) {
  std::string Joined;
  for (const std::string& Genre : Settings.ExcludedGenres)
    Joined += (Joined.empty() ? "" : ";") + Genre;
  return Joined;
}

constexpr std::array<TSettingKey, 7> Keys{{
    {"FilesPerFolder", "a whole number, 0 or more", "0, every copy in the root",
     "For a car or a player: copies per numbered folder (001, 002, ...) in the stick's root.",
     ";FilesPerFolder=250", ReadFilesPerFolder,
     [](const TFillSettings& S) -> TSettingValue { return std::int64_t{S.Layout.FilesPerFolder}; }},
    {"Numbered", "a whole number: 0 off, any other on", "0",
     "1 starts each copy's name with its play number (\"0001 Song.mp3\"), so name order is play order.",
     ";Numbered=1", ReadNumbered, [](const TFillSettings& S) -> TSettingValue { return S.Layout.Numbered; }},
    {"Playlist", "a plain ASCII file name ending in .m3u or .m3u8, without a folder", "none",
     "A playlist of the copies in play order, written last in the root (.m3u or .m3u8, plain ASCII).",
     ";Playlist=trovamel.m3u8", ReadPlaylist,
     [](const TFillSettings& S) -> TSettingValue { return S.Layout.Playlist; }},
    {"Fresh", "0 or 1", "0",
     "1: every file lands once before any twice (.trovamel-history on the stick; delete it to start over).",
     ";Fresh=1", ReadFresh, [](const TFillSettings& S) -> TSettingValue { return S.Fresh; }},
    {"Reserve", "a whole number of MiB, 0 or more", "0",
     "With Size=all: MiB the fill leaves free on the stick, for other files.", ";Reserve=100", ReadReserve,
     [](const TFillSettings& S) -> TSettingValue { return S.ReserveMiB; }},
    {"Duration", "a playing time: hours, minutes, seconds as 90m, 10h, 1h30m or 45s", "none",
     "The copies' playing time at most, read from their tags; without Size the stick's room is the budget.",
     ";Duration=1h30m", ReadDuration, [](const TFillSettings& S) -> TSettingValue { return S.DurationText; }},
    {"ExcludeGenre", "genre names separated by \";\", matched whole and ignoring case", "none",
     "Files whose genre tag is one of these are never copied.", ";ExcludeGenre=Audiobook;Podcast;Spoken Word",
     ReadExcludeGenre, [](const TFillSettings& S) -> TSettingValue { return JoinedGenres(S); }},
}};

} // namespace

std::span<const TSettingKey> SettingKeys() {
  return Keys;
}

const TSettingKey* FindSettingKey(std::string_view Name) {
  for (const TSettingKey& Key : Keys)
    if (SameIgnoringAsciiCase(Name, Key.Name)) return &Key;
  return nullptr;
}

bool IsBasicKey(std::string_view Name) {
  for (const char* Basic : {"Directory", "Letter", "Size"})
    if (SameIgnoringAsciiCase(Name, Basic)) return true;
  if (Name.size() < 4 || Name.size() > 8 || !SameIgnoringAsciiCase(Name.substr(0, 3), "Ext")) return false;
  const std::string_view Number = Name.substr(3);
  if (Number.size() > 1 && Number[0] == '0') return false;
  long Value = 0;
  for (const char C : Number) {
    if (C < '0' || C > '9') return false;
    Value = Value * 10 + (C - '0');
  }
  return Value <= 65535;
}
