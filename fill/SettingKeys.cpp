// The table of the keys beyond the basic ones.
#include "fill/SettingKeys.h"

#include <array>

#include "fill/ConvertSettings.h"
#include "fill/ExcludeMasks.h"
#include "fill/FillSettings.h"
#include "fill/SettingsCheck.h"
#include "fill/TagSettings.h"
#include "fill/TargetFolder.h"
#include "platform/Ascii.h"

namespace {

// Turns the text of each setting into a field of TFillSettings and back, driven by the table Keys.
// A row joins a key's name and its descriptions with a reader, which parses a value into the
// settings, and a lambda, which gives the current value back. A reader returns an empty string
// when it accepts the value, else a phrase that says what is wrong with it. FindSettingKey leads
// from a name to its row, numbered families included. The basic keys have a table of descriptions
// without readers, and IsBasicKey recognises their names.
std::string ReadFilesPerFolder(const std::string& Value, TFillSettings& Settings) {
  return ReadWholeNumber(Value, Settings.Layout.FilesPerFolder) ? "" : "is not a whole number of 0 or more";
}

// Looser than ReadFresh: any number but 0 turns numbering on, so 7 is taken as 1 is. The number
// goes to a local first, since the setting keeps only whether it is zero.
std::string ReadNumbered(const std::string& Value, TFillSettings& Settings) {
  int Number = 0;
  if (!ReadWholeNumber(Value, Number)) return "is not a whole number of 0 or more";
  Settings.Layout.Numbered = Number != 0;
  return "";
}

// PlaylistFault decides whether the name will do; a refused one leaves the playlist set before in
// place.
std::string ReadPlaylist(const std::string& Value, TFillSettings& Settings) {
  std::string Fault = PlaylistFault(Value);
  if (Fault.empty()) Settings.Layout.Playlist = Value;
  return Fault;
}

// The text itself is compared, not its number, so 01 is refused just as 2 is.
std::string ReadFresh(const std::string& Value, TFillSettings& Settings) {
  if (Value != "0" && Value != "1") return "is neither 0 nor 1";
  Settings.Fresh = Value == "1";
  return "";
}

std::string ReadClear(const std::string& Value, TFillSettings& Settings) {
  if (!SameIgnoringAsciiCase(Value, "own") && !SameIgnoringAsciiCase(Value, "all"))
    return "is neither own nor all";
  // Only the two words get this far, so whatever is not own is all.
  Settings.ClearOwn = SameIgnoringAsciiCase(Value, "own");
  return "";
}

std::string ReadTargetFolder(const std::string& Value, TFillSettings& Settings) {
  std::string Fault = TargetFolderFault(Value);
  // What is stored is TargetFolderPath's form of the value, which need not be the text the user
  // wrote.
  if (Fault.empty()) Settings.TargetFolder = TargetFolderPath(Value);
  return Fault;
}

std::string ReadReserve(const std::string& Value, TFillSettings& Settings) {
  int MiB = 0;
  // Parsed into a local, so that a refused value leaves ReserveMiB as it was.
  if (!ReadWholeNumber(Value, MiB)) return "is not a whole number of MiB, 0 or more";
  Settings.ReserveMiB = MiB;
  return "";
}

// Each accepted mask is added to those before it, where the other readers replace their setting.
// Exclude0, Exclude1 and so on thus share this one reader, and reading the same key twice would
// list its mask twice.
std::string ReadExclude(const std::string& Value, TFillSettings& Settings) {
  std::string Fault = ExcludeMaskFault(Value);
  if (Fault.empty()) Settings.Excludes.push_back(Value);
  return Fault;
}

std::string ReadList(const std::string& Value, TFillSettings& Settings) {
  // A relative name would follow the current folder of whoever started the program.
  const std::string File = ExpandHomeFolder(Value, HomeFolder());
  // A drive letter alone is not enough: C:\car.m3u and C:/car.m3u are absolute, but C:car.m3u
  // depends on the drive's current folder and is refused. The size test comes first, so that the
  // three characters exist before they are looked at.
  const bool WindowsAbsolute =
      File.size() >= 3 && IsAsciiLetter(File[0]) && File[1] == ':' && (File[2] == '\\' || File[2] == '/');
  // An empty File is refused here too: File[0] of an empty string is the terminating null, which
  // is not a slash.
  if (File[0] != '/' && !WindowsAbsolute) return "is not an absolute path";
  Settings.ListFile = File;
  return "";
}

// The time is kept twice: DurationMs for reckoning with, and the text as written for showing the
// setting back. 90m and 1h30m are the same time, but each is shown as the user put it.
std::string ReadDuration(const std::string& Value, TFillSettings& Settings) {
  if (!ReadPlayingTime(Value, Settings.DurationMs))
    return "is not a playing time such as 90m, 10h, 1h30m or 45s";
  Settings.DurationText = Value;
  return "";
}

std::string ReadExcludeGenre(const std::string& Value, TFillSettings& Settings) {
  // The whole list is replaced, and before it is checked: a value that names no genre leaves the
  // list empty as well as being refused.
  Settings.ExcludedGenres = GenreNames(Value);
  return Settings.ExcludedGenres.empty() ? "names no genre" : "";
}

// 1 unmounts and 0 does nothing; poweroff is taken in any case. The mode changes only in the
// accepting branches, so a refused value keeps the earlier one.
std::string ReadEject(const std::string& Value, TFillSettings& Settings) {
  if (Value == "0" || Value == "1")
    Settings.Eject = Value == "1" ? TEjectMode::Unmount : TEjectMode::None;
  else if (SameIgnoringAsciiCase(Value, "poweroff"))
    Settings.Eject = TEjectMode::PowerOff;
  else
    return "is none of 0, 1 and poweroff";
  return "";
}

// The reverse of ReadEject: the text given for a mode, when read again, sets that same mode. A
// mode added to TEjectMode needs a branch here, or it would be shown as 0.
const char* EjectText(TEjectMode Mode) {
  return Mode == TEjectMode::PowerOff ? "poweroff" : Mode == TEjectMode::Unmount ? "1" : "0";
}

std::string ReadId3(const std::string& Value, TFillSettings& Settings) {
  if (Value != "2.3") return "is not 2.3, the one version it writes";
  // Set in two places, since a copy can land by two ways: Rewrite is for files whose own bytes are
  // rewritten, Convert.Tag for the MP3s made by conversion. With only one set, the other kind
  // would land without the setting.
  Settings.Rewrite.Id3v23 = true;
  Settings.Convert.Tag.Id3Version = 3;
  return "";
}

std::string ReadCoverMax(const std::string& Value, TFillSettings& Settings) {
  int Pixels = 0;
  // Both ends are allowed: 64 and 4096 pass, 63 and 4097 do not. 0 is refused too, although it is
  // the value that means no limit in TRewriteAsk; to have no limit the key is left out. As with
  // ID3, the accepted number goes to the rewrite and to the conversion alike.
  if (!ReadWholeNumber(Value, Pixels) || Pixels < 64 || Pixels > 4096)
    return "is not a whole number of pixels from 64 to 4096";
  Settings.Rewrite.CoverMax = Pixels;
  Settings.Convert.Tag.CoverMax = Pixels;
  return "";
}

// A key that takes one word: Word in any case, or refused.
std::string ReadWord(const std::string& Value, const char* Word, bool& Setting) {
  // The setting can only be turned on here. There is no word for off: leaving the key out keeps
  // the default, and a wrong word changes nothing.
  if (!SameIgnoringAsciiCase(Value, Word)) return std::string("is not \"") + Word + "\"";
  Setting = true;
  return "";
}

// Gives the genres back in the form the key takes, with a semicolon before each but the first:
// Audiobook and Podcast become Audiobook;Podcast, and an empty list becomes an empty string.
std::string JoinedGenres(const TFillSettings& Settings) {
  std::string Joined;
  for (const std::string& Genre : Settings.ExcludedGenres)
    Joined += (Joined.empty() ? "" : ";") + Genre;
  return Joined;
}

// The columns are the name, the values it takes, the default, the explanation, a sample line, the
// reader and the current value; a last true marks a numbered family, whose name must end in its 0.
// The array's size must be the number of rows: one row too many does not compile, while one too
// few leaves an empty row at the end, without a name for FindSettingKey to compare. A row whose
// key takes one word passes it to ReadWord along with the flag to set.
constexpr std::array<TSettingKey, 20> Keys{{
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
    {"Clear", "own or all", "all, every file of the extensions",
     "own: the clearing deletes only the copies earlier fills wrote and left as they were; all: every file "
     "of the extensions.",
     "Clear=own", ReadClear,
     [](const TFillSettings& S) -> TSettingValue { return std::string(S.ClearOwn ? "own" : "all"); }},
    {"TargetFolder",
     "a folder below the stick's root, / between its names (Music, MUSIC/Car): no .., no leading /",
     "none, the root",
     "The copies, their numbered folders, the playlist and the history go in this folder, made when missing; "
     "the clearing reaches only it.",
     "TargetFolder=Music", ReadTargetFolder,
     [](const TFillSettings& S) -> TSettingValue { return S.TargetFolder; }},
    {"Reserve", "a whole number of MiB, 0 or more", "0",
     "With Size=all: MiB the fill leaves free on the stick, for other files.", ";Reserve=100", ReadReserve,
     [](const TFillSettings& S) -> TSettingValue { return S.ReserveMiB; }},
    {"Duration", "a playing time: hours, minutes, seconds as 90m, 10h, 1h30m or 45s", "none",
     "The copies' playing time at most, read from their tags; without Size the stick's room is the budget.",
     ";Duration=1h30m", ReadDuration, [](const TFillSettings& S) -> TSettingValue { return S.DurationText; }},
    {"ExcludeGenre", "genre names separated by \";\", matched whole and ignoring case", "none",
     "Files whose genre tag is one of these are never copied.", ";ExcludeGenre=Audiobook;Podcast;Spoken Word",
     ReadExcludeGenre, [](const TFillSettings& S) -> TSettingValue { return JoinedGenres(S); }},
    {"Exclude0", "a mask over the file's path: * takes any characters, / too, ? one, a to z in either case",
     "none",
     "Leaves out the files whose path it matches; Exclude1, Exclude2, ... follow, up to the first missing.",
     ";Exclude0=*/Audiobooks/*", ReadExclude,
     [](const TFillSettings& S) -> TSettingValue { return S.Excludes; }, true},
    {"List",
     "an absolute path (~/ is the home folder) of an .m3u or .m3u8 playlist or of a list of paths, one a "
     "line",
     "none, the search of Directory",
     "The candidates are the files it lists that exist and have an extension above; with Directory, those "
     "below it.",
     ";List=~/Music/car.m3u8", ReadList, [](const TFillSettings& S) -> TSettingValue { return S.ListFile; }},
    {"Eject", "0, 1 or poweroff", "0",
     "1: after a fill that ran whole, the stick is unmounted through udisks, ready to unplug; poweroff: its "
     "drive is powered off too.",
     ";Eject=1", ReadEject,
     [](const TFillSettings& S) -> TSettingValue { return std::string(EjectText(S.Eject)); }},
    {"Pick", "album", "none, each file on its own",
     "album: each pick is a whole album (album artist, else artist, and album tag; untagged: its folder).",
     ";Pick=album",
     [](const std::string& Value, TFillSettings& S) { return ReadWord(Value, "album", S.PickAlbums); },
     [](const TFillSettings& S) -> TSettingValue { return std::string(S.PickAlbums ? "album" : ""); }},
    {"Balance", "artist", "none, each file with equal chance",
     "artist: each artist (album artist, else artist; untagged: its folder) is picked with equal chance.",
     ";Balance=artist",
     [](const std::string& Value, TFillSettings& S) { return ReadWord(Value, "artist", S.BalanceArtists); },
     [](const TFillSettings& S) -> TSettingValue { return std::string(S.BalanceArtists ? "artist" : ""); }},
    {"Spacing", "artist", "none, the order of the picks",
     "artist: the play order has as few neighbouring plays of one artist as the picks allow.",
     ";Spacing=artist",
     [](const std::string& Value, TFillSettings& S) { return ReadWord(Value, "artist", S.SpaceArtists); },
     [](const TFillSettings& S) -> TSettingValue { return std::string(S.SpaceArtists ? "artist" : ""); }},
    {"ID3", "2.3", "none, each MP3's tag as it is",
     "2.3: every MP3 lands with its tag as ID3v2.3, for players that read no other; its audio as it was.",
     ";ID3=2.3", ReadId3,
     [](const TFillSettings& S) -> TSettingValue { return std::string(S.Rewrite.Id3v23 ? "2.3" : ""); }},
    {"CoverMax", "a whole number of pixels from 64 to 4096", "none, every cover as it is",
     "Embedded covers larger than this many pixels a side land shrunk to fit, as JPEG (MP3, FLAC, Ogg, "
     "Opus).",
     ";CoverMax=500", ReadCoverMax,
     [](const TFillSettings& S) -> TSettingValue { return std::int64_t{S.Rewrite.CoverMax}; }},
    {"Convert", "mp3", "none, every copy lands as it is",
     "mp3: the candidates of ConvertFrom's formats land as MP3s at Bitrate, tags carried; the budget counts "
     "the MP3s.",
     ";Convert=mp3", ReadConvert,
     [](const TFillSettings& S) -> TSettingValue { return std::string(S.Convert.ToMp3 ? "mp3" : ""); }},
    {"Bitrate", "kbps: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320", "192",
     "With Convert: the MP3s' constant bitrate.", ";Bitrate=192", ReadBitrate,
     [](const TFillSettings& S) -> TSettingValue { return std::int64_t{S.Convert.BitrateKbps}; }},
    {"ConvertFrom", "extensions separated by \";\": flac, ogg, oga, opus, wav, aiff, aif, mp3",
     "flac;ogg;opus;wav;aiff",
     "With Convert: the extensions converted (mp3 re-encodes MP3s above Bitrate); the others land as they "
     "are.",
     ";ConvertFrom=flac;ogg;opus;wav;aiff", ReadConvertFrom,
     [](const TFillSettings& S) -> TSettingValue { return JoinedConvertFrom(S.Convert); }},
}};

// The number that follows Prefix in Name, as the reader writes it (no leading zero, at most 65535);
// -1 for none.
long NumberAfter(std::string_view Name, std::string_view Prefix) {
  // At least one and at most five characters may follow the prefix, which also bounds Value at
  // 99999, well within a long. The length is tested before the prefix is cut off and compared. For
  // the prefix Exclude, exclude12 goes on with 12, while Exclude alone gives -1.
  if (Name.size() <= Prefix.size() || Name.size() > Prefix.size() + 5 ||
      !SameIgnoringAsciiCase(Name.substr(0, Prefix.size()), Prefix))
    return -1;
  const std::string_view Number = Name.substr(Prefix.size());
  // A lone 0 is a number, but 01 is not, so each number has just one spelling and Exclude1 and
  // Exclude01 cannot both name the same mask.
  if (Number.size() > 1 && Number[0] == '0') return -1;
  long Value = 0;
  for (const char C : Number) {
    if (C < '0' || C > '9') return -1;
    Value = Value * 10 + (C - '0');
  }
  // Five digits can still be too many: 65535 is returned, 70000 gives -1.
  return Value <= 65535 ? Value : -1;
}

} // namespace

// The span looks into a constant table that lasts as long as the program, so callers may keep it,
// and pointers to its rows.
std::span<const TSettingKey> SettingKeys() {
  return Keys;
}

// Returns the row in the table itself, or null for a name it does not have. The basic keys are not
// in it: Size gives null here and is known to IsBasicKey instead.
const TSettingKey* FindSettingKey(std::string_view Name) {
  for (const TSettingKey& Key : Keys) {
    const std::string_view Own = Key.Name;
    // For a family the final 0 is dropped to get the prefix, so Exclude0 stands for Exclude, and
    // exclude7 finds the row of Exclude0. Any other key must match whole, in either case.
    if (Key.Family ? NumberAfter(Name, Own.substr(0, Own.size() - 1)) >= 0 : SameIgnoringAsciiCase(Name, Own))
      return &Key;
  }
  return nullptr;
}

namespace {

// Descriptions only: these rows have a name, the values taken, what holds when the key is left
// out, and an explanation, but no reader and no current value. The size must match the number of
// rows here too.
constexpr std::array<TBasicKey, 4> BasicKeys{{
    {"Directory",
     "one or more folders separated by ;, as host paths (~/Music for one in the home folder) or in "
     "Windows form with a drive letter",
     "the current folder",
     "The sources, each searched with its subfolders; a relative folder is refused, and one that does not "
     "exist is left out with a warning."},
    {"Letter", "one drive letter that [Drives] maps (F: is taken as F)", "the run is refused",
     "The target: its files of the extensions are cleared, then it is filled."},
    {"Size", "a whole number of MiB (decimal, or hexadecimal after $, x or 0x) up to 2147483647, or all",
     "the run is refused, unless Duration sets the budget (then as all)",
     "The budget. all is the room on the target once the clearing is done, less Reserve MiB and a cluster "
     "each for the playlist, the history and the folders the fill makes; it is refused where that leaves "
     "none, or where the driver tells no free space (as fusefat does). A number larger than the room is "
     "warned of with both figures."},
    {"Ext0",
     "an extension without its dot (mp3), one a key: Ext0, Ext1, ... read up to the first missing one",
     "Ext0: nothing to collect, the run is refused",
     "The files to collect; the clearing deletes the target's files of these extensions. A wildcard (* or "
     "?) is refused and nothing is deleted; a leading dot, a comma, a blank or brackets is warned of."},
}};

} // namespace

std::span<const TBasicKey> BasicSettingKeys() {
  return BasicKeys;
}

// Ext3 and ext0 are basic keys, but Ext without a number and Ext01 are not, by the same number
// rules as for the other families. The remaining names must match whole, in either case.
bool IsBasicKey(std::string_view Name) {
  for (const TBasicKey& Basic : BasicKeys) {
    const std::string_view Own = Basic.Name;
    // "Ext0" is the family Ext0, Ext1, ...
    if (Own == "Ext0" ? NumberAfter(Name, "Ext") >= 0 : SameIgnoringAsciiCase(Name, Own)) return true;
  }
  return false;
}

// Puts Number in place of the last character of the family's name: Exclude0 with 12 gives
// Exclude12. Family must be a row whose name ends in its single 0. FindSettingKey finds the result
// again as long as Number is at most 65535.
std::string FamilyKey(const TSettingKey& Family, unsigned Number) {
  const std::string Name = Family.Name;
  return Name.substr(0, Name.size() - 1) + std::to_string(Number);
}
