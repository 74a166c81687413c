// Reading the settings file into the settings value of a run.
#include "fill/FillSettings.h"

#include <algorithm>

#include "fill/DriveSettings.h"
#include "fill/SizeSetting.h"
#include "platform/Ascii.h"
#include "platform/Platform.h"

namespace {

// The key counter is 16 bits wide: Ext0 .. Ext65535, and so for each numbered family.
const unsigned LastExtensionKey = 65535;

// The file's name in the form the user finds it under.
std::string ShownName(const std::string& File) {
  const std::string Host = ToHostPath(File);
  return Host.empty() ? File : Host;
}

class TSettingsReader {
public:
  TSettingsReader(const std::string& Text, TFillSettings& Settings)
      : FText(Text), FIni(TIniFile::FromText(Text)), FSettings(Settings) {}

  // Each step reads its keys; the first refusal ends the reading.
  void Run() {
    const std::string Home = HomeFolder();
    ReadDrives(Home);
    FSettings.Directory = ExpandHomeFolders(FIni.ReadString("Default", "Directory", ""), Home);
    FSettings.Letter = LetterSetting(FIni.ReadString("Default", "Letter", ""));
    if (const std::string Unset = KeyStillToSet(FText, FIni, FSettings.Shown); !Unset.empty())
      return Refuse("", Unset);
    if (!ReadSize() || !ReadExtensions() || !ReadFurtherKeys()) return;
    if (const std::string Refused = ConversionRefusal(FSettings); !Refused.empty())
      return Refuse("Convert", Refused);
    WarnUnknownKeys();
  }

private:
  void Refuse(const std::string& Key, const std::string& Text) {
    FSettings.Findings.push_back({true, Key, Text});
  }

  void ReadDrives(const std::string& Home) {
    for (const auto& [Key, Written] : FIni.ReadSectionValues("Drives"))
      if (Key.size() == 1 && IsAsciiLetter(Key[0]))
        FSettings.Drives.emplace(AsciiUpper(Key[0]), ExpandHomeFolder(Written, Home));
  }

  bool ReadSize() {
    FSettings.SizeText = FIni.ReadString("Default", "Size", "");
    // "all": the budget comes from the plan's room; so it does for a playing-time budget alone.
    FSettings.SizeAll = IsSizeAll(FSettings.SizeText) ||
                        (FSettings.SizeText.empty() && !FIni.ReadString("Default", "Duration", "").empty());
    if (FSettings.SizeAll) return true;
    std::int32_t MiB = 0;
    if (!StrToSize(FSettings.SizeText, MiB)) {
      Refuse("Size", SizeErrorText(FSettings.SizeText, FSettings.Shown));
      return false;
    }
    FSettings.MaxBytes = static_cast<std::int64_t>(MiB) * 1048576;
    return true;
  }

  bool ReadExtensions() {
    for (unsigned N = 0; N <= LastExtensionKey; ++N) {
      std::string Ext = FIni.ReadString("Default", "Ext" + std::to_string(N), "");
      if (Ext.empty()) break;
      // The clearing deletes by this pattern: "*" would take every file of the stick.
      if (Ext.find_first_of("*?") != std::string::npos) {
        Refuse("Ext" + std::to_string(N),
               Format("The setting Ext%u=\"%s\" in %s holds a wildcard (* or ?); nothing was deleted.", N,
                      Ext.c_str(), FSettings.Shown.c_str()));
        return false;
      }
      for (TSettingsFinding& Finding : CheckExtension(N, Ext, FSettings.Shown))
        FSettings.Findings.push_back(std::move(Finding));
      FSettings.Extensions.Add(std::move(Ext));
    }
    return true;
  }

  // Absent or empty, each keeps what a file without it does.
  bool ReadFurtherKeys() {
    for (const TSettingKey& Key : SettingKeys()) {
      const unsigned Last = Key.Family ? LastExtensionKey : 0;
      for (unsigned N = 0; N <= Last; ++N) {
        const std::string Name = Key.Family ? FamilyKey(Key, N) : std::string(Key.Name);
        const std::string Value = FIni.ReadString("Default", Name, "");
        if (Value.empty()) break;
        if (const std::string Fault = Key.Read(Value, FSettings); !Fault.empty()) {
          Refuse(Name, SettingRefusalText(Name, Value, FSettings.Shown, Fault));
          return false;
        }
        if (N == 0) FSettings.Given.push_back(&Key);
      }
    }
    return true;
  }

  // A key no run reads may be one mistyped: told, never refused, so that a newer file still runs.
  void WarnUnknownKeys() {
    for (const auto& [Key, Value] : FIni.ReadSectionValues("Default"))
      if (!IsBasicKey(Key) && FindSettingKey(Key) == nullptr)
        FSettings.Findings.push_back(
            {false, Key,
             Format("The setting %s=\"%s\" in %s is not one Trovamel knows, so it does nothing; is its "
                    "name mistyped?",
                    Key.c_str(), Value.c_str(), FSettings.Shown.c_str())});
  }

  const std::string& FText;
  const TIniFile FIni;
  TFillSettings& FSettings;
};

} // namespace

const TSettingsFinding* TFillSettings::Refusal() const {
  const auto Error = std::find_if(Findings.begin(), Findings.end(), [](const auto& F) { return F.Error; });
  return Error == Findings.end() ? nullptr : &*Error;
}

TFillSettings FillSettingsFromText(const std::string& Text, const std::string& File) {
  TFillSettings Settings;
  Settings.File = File;
  Settings.Shown = ShownName(File);
  TSettingsReader(Text, Settings).Run();
  return Settings;
}

bool HistoryRequired(const TFillSettings& Settings) {
  return Settings.Fresh;
}

bool HistoryNeeded(const TFillSettings& Settings) {
  return Settings.Fresh || Settings.ClearOwn || !Settings.Layout.Playlist.empty();
}

TFillSettings ReadFillSettings(const std::string& File) {
  // Told before any key is read: a missing file is no bad Size.
  std::string Text;
  if (const std::string Problem = ReadSettingsText(File, ShownName(File), Text); !Problem.empty()) {
    TFillSettings Settings;
    Settings.File = File;
    Settings.Shown = ShownName(File);
    Settings.Findings.push_back({true, "", Problem});
    return Settings;
  }
  return FillSettingsFromText(Text, File);
}

void MapSettingsDrives(const TFillSettings& Settings) {
  // The map is rebuilt each run from the section "Drives": one key a letter.
  ResetDriveMap();
  for (const auto& [Letter, Written] : Settings.Drives)
    MapDrive(Letter, DriveFolderOf(Written));
}

std::string SettingRefusalText(const std::string& Key, const std::string& Value, const std::string& Shown,
                               const std::string& Fault) {
  return Format("The setting %s=\"%s\" in %s %s; nothing was deleted.", Key.c_str(), Value.c_str(),
                Shown.c_str(), Fault.c_str());
}

std::vector<TParsedSetting> ParsedSettings(const TFillSettings& Settings) {
  std::vector<TParsedSetting> Parsed;
  for (const TSettingKey& Key : SettingKeys())
    Parsed.push_back({Key.Name, Key.Parsed(Settings),
                      std::find(Settings.Given.begin(), Settings.Given.end(), &Key) != Settings.Given.end()});
  return Parsed;
}
