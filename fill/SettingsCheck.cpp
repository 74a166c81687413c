// Checks of the settings that catch what would fail in silence or mislead.
#include "fill/SettingsCheck.h"

#include <array>
#include <string_view>

#include "platform/Ascii.h"

namespace {

// Only the space and the tab count; a carriage return at the end of a line does not.
bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

bool IsAbsoluteHostPath(const std::string& Path) {
  return !Path.empty() && Path.front() == '/';
}

// The example settings file where this install has one, as a host path; "" when it has none. The
// portable archive keeps it beside the executable, the Debian package with the documentation.
std::string ExampleSettingsFile() {
  // Both places are in Windows form, the form FileExists is given here. The executable's folder
  // already ends in its separator, so the name is joined directly.
  const std::array<std::string, 2> Places{ExtractFilePath(ExecutablePath()) + "trovamel.ini.example",
                                          ToWindowsPath("/usr/share/doc/trovamel/trovamel.ini.example")};
  // The first place that has the file wins, so a copy beside the executable hides the packaged
  // one. A place whose path came out empty is skipped. The result goes back to host form because
  // it is shown to the user in a message.
  for (const std::string& Place : Places)
    if (!Place.empty() && FileExists(Place)) return ToHostPath(Place);
  return std::string();
}

// Splits a Directory value at ";" as the search does.
std::vector<std::string> FolderEntries(const std::string& Directory) {
  std::vector<std::string> Entries;
  std::size_t Start = 0;
  // The entry is stored before the test for the end, so there is at least one: "" gives one empty
  // entry, and "/a;" gives "/a" and "". ExpandHomeFolders relies on this, and on empty entries
  // being kept.
  while (true) {
    const std::size_t Semi = Directory.find(';', Start);
    Entries.push_back(Directory.substr(Start, Semi == std::string::npos ? std::string::npos : Semi - Start));
    if (Semi == std::string::npos) break;
    Start = Semi + 1;
  }
  return Entries;
}

// True when Text holds a line ";Key=..." (blanks allowed around each part, the key in any case).
bool HoldsCommentedKey(std::string_view Text, std::string_view Key) {
  while (!Text.empty()) {
    const std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    // A last line without a newline leaves Text empty, which ends the loop after that line has
    // been looked at.
    Text = End == std::string_view::npos ? std::string_view() : Text.substr(End + 1);
    while (!Line.empty() && IsBlank(Line.front()))
      Line.remove_prefix(1);
    if (Line.empty() || Line.front() != ';') continue;
    Line.remove_prefix(1);
    while (!Line.empty() && IsBlank(Line.front()))
      Line.remove_prefix(1);
    // At least one character must remain after the key, so that there can be a "=". A longer key
    // with the same start passes here and fails below: for Key "Size", the line ";Sizes=1" leaves
    // "s=1", which does not start with "=".
    if (Line.size() <= Key.size() || !SameIgnoringAsciiCase(Line.substr(0, Key.size()), Key)) continue;
    Line.remove_prefix(Key.size());
    while (!Line.empty() && IsBlank(Line.front()))
      Line.remove_prefix(1);
    if (!Line.empty() && Line.front() == '=') return true;
  }
  return false;
}

// Blanks, an optional sign, then digits and nothing else: a decimal number, whatever its size.
// Hexadecimal likewise after "$", "x" or "0x" with no sign. Negative is set for a "-".
bool LooksLikeNumber(const std::string& Text, bool& Negative) {
  // Takes the same blanks, prefixes and signs as StrToSize but sets no limit on the size. A text
  // that StrToSize refuses and this accepts is therefore a number out of range, which is what
  // SizeErrorText tells the user. A prefix added to one must be added to the other.
  std::size_t I = 0;
  while (I < Text.size() && IsBlank(Text[I]))
    ++I;
  Negative = false;
  bool Hex = false;
  if (I < Text.size() && (Text[I] == '$' || Text[I] == 'x' || Text[I] == 'X')) {
    Hex = true;
    ++I;
  } else if (I + 1 < Text.size() && Text[I] == '0' && (Text[I + 1] == 'x' || Text[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  } else if (I < Text.size() && (Text[I] == '-' || Text[I] == '+')) {
    Negative = Text[I] == '-';
    ++I;
  }
  // Blanks alone, or a prefix or sign with nothing behind it ("$", "0x", "-"), is no number.
  if (I == Text.size()) return false;
  for (; I < Text.size(); ++I) {
    const char C = Text[I];
    const bool Digit = C >= '0' && C <= '9';
    const bool HexLetter = (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
    if (!Digit && !(Hex && HexLetter)) return false;
  }
  return true;
}

// The extensions a list-like value seems to mean: split at commas, ";" and blanks, dots dropped.
std::vector<std::string> MeantExtensions(const std::string& Value) {
  std::vector<std::string> Meant;
  std::string Piece;
  const auto Flush = [&] {
    // All leading dots go, and a piece that is empty or only dots adds nothing: ".mp3, .ogg" gives
    // "mp3" and "ogg", although the comma and the blank leave an empty piece between them.
    const std::size_t Start = Piece.find_first_not_of('.');
    if (Start != std::string::npos) Meant.push_back(Piece.substr(Start));
    Piece.clear();
  };
  for (const char C : Value) {
    if (C == ',' || C == ';' || IsBlank(C))
      Flush();
    else
      Piece += C;
  }
  // The last piece has no separator behind it, so it is stored here.
  Flush();
  return Meant;
}

} // namespace

std::string ReadSettingsText(const std::string& File, const std::string& Shown, std::string& Text) {
  Text.clear();
  if (!FileExists(File)) {
    std::string Message = "No settings file at " + Shown +
                          ". To make one, click Parameters in Trovamel's window: it writes a commented "
                          "template there";
    const std::string Example = ExampleSettingsFile();
    if (!Example.empty()) Message += "; or copy " + Example + " there and edit it";
    return Message + ".";
  }
  TSysError Error;
  TFileFacts Facts;
  TFile Settings = TFile::OpenRead(File, Error, Facts);
  // Built once for two tests: the size known at the open, and the count of bytes really read.
  const std::string TooLarge =
      "The settings file " + Shown + " is larger than 1 MiB: it cannot be a settings file; nothing was read.";
  if (!Settings.IsOpen())
    return "The settings file " + Shown + " cannot be read: " + SysErrorMessage(Error.Number);
  if (Facts.Size > MaxSettingsFileBytes) return TooLarge;
  // The size may have grown since the open: the read stops one byte past the limit whatever it is.
  char Buffer[16384];
  // Reaching MaxSettingsFileBytes exactly does not end the loop: one more read has to tell a file
  // of just that size from a longer one.
  while (Text.size() <= static_cast<std::size_t>(MaxSettingsFileBytes)) {
    std::size_t Got = 0;
    // The loop's condition keeps Want at 1 or more, so a read of 0 bytes can only mean the end of
    // the file. With 1048576 bytes in Text, Want is 1; a byte that arrives makes 1048577 and the
    // file is refused below.
    const std::size_t Want =
        std::min(sizeof Buffer, static_cast<std::size_t>(MaxSettingsFileBytes) + 1 - Text.size());
    Error = Settings.Read(Buffer, Want, Got);
    if (Error.Failed())
      return "The settings file " + Shown + " cannot be read: " + SysErrorMessage(Error.Number);
    if (Got == 0) break;
    Text.append(Buffer, Got);
  }
  if (Text.size() > static_cast<std::size_t>(MaxSettingsFileBytes)) {
    // The caller gets no part of an oversized file, just as when the size at the open already
    // refused it.
    Text.clear();
    return TooLarge;
  }
  return std::string();
}

// The user database is asked only when $HOME is unset or relative, and its answer must pass the
// same test. XdgFolderFor keeps the same order of preference.
std::string HomeFolder() {
  const std::string Home = EnvironmentValue("HOME");
  if (IsAbsoluteHostPath(Home)) return Home;
  const std::string Database = UserDatabaseHome();
  return IsAbsoluteHostPath(Database) ? Database : std::string();
}

std::string ExpandHomeFolder(const std::string& Value, const std::string& Home) {
  if (Home.empty() || Value.empty() || Value[0] != '~') return Value;
  if (Value.size() == 1) return Home;
  // "~ann/x" has another character than "/" after the tilde and is returned unchanged.
  if (Value[1] != '/') return Value;
  // "/" as the home folder: "~/Music" is "/Music", not "//Music".
  return (Home == "/" ? std::string() : Home) + Value.substr(1);
}

std::string ExpandHomeFolders(const std::string& Directory, const std::string& Home) {
  std::string Expanded;
  for (const std::string& Entry : FolderEntries(Directory))
    Expanded += ExpandHomeFolder(Entry, Home) + ";";
  // Each entry was given a ";", so one too many stands at the end. Empty entries survive the round
  // trip: "~/a;" becomes "/home/ann/a;;" in the loop and "/home/ann/a;" here.
  Expanded.pop_back(); // there is always one entry
  return Expanded;
}

std::string KeyStillToSet(const std::string& Text, const TIniFile& Ini, const std::string& Shown) {
  // Size may stay unset beside a Duration: the target's room is the budget then.
  const bool SizeOptional = !Ini.ReadString("Default", "Duration", "").empty();
  // A key is reported only when both hold: the INI reader finds no value, and the text has its
  // commented line. A key that is absent altogether is not reported here. The order of the list
  // decides which key is named first when several are unset; with the untouched template that is
  // Directory.
  for (const char* Key : {"Directory", "Letter", "Size", "Ext0"})
    if (Ini.ReadString("Default", Key, "").empty() && HoldsCommentedKey(Text, Key) &&
        !(SizeOptional && std::string_view(Key) == "Size"))
      return Format("The setting %s in %s is still to set: remove the \";\" in front of its line and give "
                    "it a value; nothing was deleted.",
                    Key, Shown.c_str());
  const std::string Letter = Ini.ReadString("Default", "Letter", "");
  // A Letter that is not exactly one ASCII letter names no drive to look for, so this check has
  // nothing to say about it.
  if (Letter.size() != 1 || !IsAsciiLetter(Letter[0])) return std::string();
  // The letters are compared in upper case, so Letter=f is met by "F=...". A key with an empty
  // value does not count as set, and the search for a commented line goes on.
  for (const auto& [Key, Value] : Ini.ReadSectionValues("Drives"))
    if (Key.size() == 1 && AsciiUpper(Key[0]) == AsciiUpper(Letter[0]) && !Value.empty())
      return std::string();
  if (!HoldsCommentedKey(Text, Letter)) return std::string();
  const char Drive = AsciiUpper(Letter[0]);
  return Format("The drive %c: that Letter=%s names is still to set in [Drives] of %s: remove the \";\" in "
                "front of a line %c=... and name the stick there; nothing was deleted.",
                Drive, Letter.c_str(), Shown.c_str(), Drive);
}

// Size must be a value StrToSize has refused. The number test looks only at the form, so an
// accepted value such as "1000" would be called too large here.
std::string SizeErrorText(const std::string& Size, const std::string& Shown) {
  bool Negative = false;
  if (LooksLikeNumber(Size, Negative)) {
    // A refused negative number lies below the 32-bit range, as "-3000000000" does, so it gets the
    // message about room and not the one about size.
    if (Negative)
      return Format("The setting Size=\"%s\" in %s leaves no room to fill; nothing was deleted.",
                    Size.c_str(), Shown.c_str());
    return Format("The setting Size=\"%s\" in %s is too large: the budget goes up to 2147483647 MiB.",
                  Size.c_str(), Shown.c_str());
  }
  return Format("The setting Size=\"%s\" in %s is neither a whole number of MiB nor all.", Size.c_str(),
                Shown.c_str());
}

std::vector<TSettingsFinding> CheckExtension(unsigned N, const std::string& Value, const std::string& Shown) {
  if (Value.empty()) return {};
  const std::string Key = "Ext" + std::to_string(N);
  std::string Why;
  // The list test comes first, and only the first reason that fits is reported: ".mp3,.ogg" is
  // told about as a list, not for its dot.
  const bool List = Value.find_first_of(", \t;") != std::string::npos;
  if (List)
    Why = "holds a list, but a value is one extension, matched as written: it matches no file";
  else if (Value.front() == '.')
    Why = "starts with a dot: it matches only names ending in \"." + Value + "\"";
  else if (Value.find_first_of("[]{}") != std::string::npos)
    Why = "looks like a pattern, but it is matched as written: [ ] { } are no wildcards here";
  else
    return {};
  std::string Text = "The setting " + Key + "=\"" + Value + "\" in " + Shown + " " + Why + ".";
  const std::vector<std::string> Meant = MeantExtensions(Value);
  // The keys suggested count on from this one: Ext2="mp3,ogg" yields "Ext2=mp3, Ext3=ogg".
  if (List && Meant.size() > 1) {
    Text += " Give each extension a key of its own:";
    for (std::size_t I = 0; I < Meant.size(); ++I)
      Text += Format("%s Ext%zu=%s", I == 0 ? "" : ",", N + I, Meant[I].c_str());
    Text += ".";
  } else if (Meant.size() == 1 && Meant[0] != Value) {
    // Reached when one extension remains and it differs from what was written: ".mp3" yields
    // "Write Ext0=mp3." for N = 0. For "[mM]p3" nothing is dropped, so the warning stands without
    // a suggestion.
    Text += " Write " + Key + "=" + Meant[0] + ".";
  }
  return {TSettingsFinding{false, Key, Text}};
}

std::vector<TSettingsFinding> CheckSourceFolders(const std::string& Directory, const std::string& Shown) {
  std::vector<TSettingsFinding> Found;
  // These two flags decide between warnings and an error: an entry that exists, or one that only
  // the search can judge, means the run may still find files.
  bool AnyLeftToTheRun = false;
  bool AnyExists = false;
  // One entry is kept even when it is empty, so an empty Directory is left to the run as the
  // current folder.
  std::vector<std::string> Entries = FolderEntries(Directory);
  // The search ends its list at a trailing ";"; an empty entry before another is the current folder.
  while (Entries.size() > 1 && Entries.back().empty())
    Entries.pop_back();
  for (const std::string& Entry : Entries) {
    // A drive letter and colon need a slash of either kind behind them: "C:\Music" and "C:/Music"
    // are absolute, while "C:Music" is left to the run.
    const bool WindowsAbsolute = Entry.size() >= 3 && IsAsciiLetter(Entry[0]) && Entry[1] == ':' &&
                                 (Entry[2] == '\\' || Entry[2] == '/');
    // A wildcard is the search's to refuse, with its own message.
    if (Entry.empty() || (Entry[0] != '/' && !WindowsAbsolute) ||
        Entry.find_first_of("*?") != std::string::npos) {
      AnyLeftToTheRun = true;
      continue;
    }
    if (DirectoryExists(ExpandFileName(Entry))) {
      AnyExists = true;
      continue;
    }
    Found.push_back({false, "Directory",
                     "The source folder \"" + Entry + "\" of Directory in " + Shown +
                         " does not exist; it is left out."});
  }
  // The single error replaces the warnings gathered so far. With neither folder present, "/a;/b"
  // gives this one error; "/a;Music" gives a warning for "/a" alone, because the relative entry is
  // left to the run.
  if (!AnyExists && !AnyLeftToTheRun && !Found.empty())
    return {TSettingsFinding{true, "Directory",
                             "None of the source folders of Directory=\"" + Directory + "\" in " + Shown +
                                 " exists; nothing was deleted."}};
  return Found;
}
