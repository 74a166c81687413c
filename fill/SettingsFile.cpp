// The default place of the settings file.
#include "fill/SettingsFile.h"

#include "platform/Platform.h"

namespace {

// A relative $XDG_CONFIG_HOME or $HOME would move with the current folder: both count as unset.
bool IsAbsoluteHostPath(const std::string& Path) {
  return !Path.empty() && Path.front() == '/';
}

} // namespace

// The first absolute path wins. Xdg is used as it is, since it names the folder itself, while the
// two home folders get HomeFolder appended: "/home/ann" and ".config" give "/home/ann/.config".
std::string XdgFolderFor(const std::string& Xdg, const std::string& Home, const std::string& DatabaseHome,
                         const char* HomeFolder) {
  if (IsAbsoluteHostPath(Xdg)) return Xdg;
  if (IsAbsoluteHostPath(Home)) return Home + "/" + HomeFolder;
  if (IsAbsoluteHostPath(DatabaseHome)) return DatabaseHome + "/" + HomeFolder;
  return "";
}

std::string SettingsFileFor(const TSettingsPlace& Place) {
  const std::string Beside = Place.ExecutableFolder + "trovamel.ini";
  // An existing file beside the executable wins before any environment value is looked at;
  // DefaultSettingsFile relies on this when it leaves DatabaseHome empty.
  if (Place.BesideExists) return Beside;

  const std::string ConfigHome = XdgFolderFor(Place.XdgConfigHome, Place.Home, Place.DatabaseHome, ".config");
  if (ConfigHome.empty()) return Beside;
  const std::string Windows = ToWindowsPath(ConfigHome + "/trovamel/trovamel.ini");
  return Windows.empty() ? Beside : Windows;
}

// BesideExists, XdgConfigHome and Home must be filled in before the test below, which mirrors the
// order of preference in SettingsFileFor and XdgFolderFor. A change to that order has to be made
// here too.
std::string DefaultSettingsFile() {
  TSettingsPlace Place;
  Place.ExecutableFolder = ExtractFilePath(ExecutablePath());
  Place.BesideExists = FileExists(Place.ExecutableFolder + "trovamel.ini");
  Place.XdgConfigHome = EnvironmentValue("XDG_CONFIG_HOME");
  Place.Home = EnvironmentValue("HOME");
  // Asked only when needed: the database may be a directory service, slow to answer.
  if (!Place.BesideExists && !IsAbsoluteHostPath(Place.XdgConfigHome) && !IsAbsoluteHostPath(Place.Home))
    Place.DatabaseHome = UserDatabaseHome();
  return SettingsFileFor(Place);
}

std::string TagCacheFolder() {
  const std::string Xdg = EnvironmentValue("XDG_CACHE_HOME");
  const std::string Home = EnvironmentValue("HOME");
  // As in DefaultSettingsFile, the database is asked only when both variables fail.
  const bool NeedsDatabase = !IsAbsoluteHostPath(Xdg) && !IsAbsoluteHostPath(Home);
  const std::string Cache = XdgFolderFor(Xdg, Home, NeedsDatabase ? UserDatabaseHome() : "", ".cache");
  return Cache.empty() ? "" : ToWindowsPath(Cache + "/trovamel");
}
