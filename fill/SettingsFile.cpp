// The default place of the settings file.
#include "fill/SettingsFile.h"

#include "platform/Platform.h"

namespace {

// A relative $XDG_CONFIG_HOME or $HOME would move with the current folder: both count as unset.
bool IsAbsoluteHostPath(const std::string& Path) {
  return !Path.empty() && Path.front() == '/';
}

} // namespace

std::string SettingsFileFor(const TSettingsPlace& Place) {
  const std::string Beside = Place.ExecutableFolder + "trovamel.ini";
  if (Place.BesideExists) return Beside;

  std::string ConfigHome;
  if (IsAbsoluteHostPath(Place.XdgConfigHome))
    ConfigHome = Place.XdgConfigHome;
  else if (IsAbsoluteHostPath(Place.Home))
    ConfigHome = Place.Home + "/.config";
  else if (IsAbsoluteHostPath(Place.DatabaseHome))
    ConfigHome = Place.DatabaseHome + "/.config";
  else
    return Beside;
  const std::string Windows = ToWindowsPath(ConfigHome + "/trovamel/trovamel.ini");
  return Windows.empty() ? Beside : Windows;
}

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
