// Where the settings live when no --settings names them, and where the user's cache lives.
#pragma once

#include <string>

// What decides the settings' place, as the system gives it; DefaultSettingsFile gathers it.
struct TSettingsPlace {
  std::string ExecutableFolder; // the running executable's folder in Windows form, ending in "\"
  bool BesideExists = false;    // a trovamel.ini file lies in that folder
  std::string XdgConfigHome;    // $XDG_CONFIG_HOME, "" when unset
  std::string Home;             // $HOME, "" when unset
  std::string DatabaseHome;     // the user database's home folder, "" when it has none
};

// The settings file's full path in Windows form. The file beside the executable where it exists (the
// portable way); otherwise trovamel\trovamel.ini in the user's configuration folder: $XDG_CONFIG_HOME
// where it is an absolute path, else .config in the home folder ($HOME where it is an absolute path,
// else the user database's). Where no home folder is known, or the folder has no Windows form, the
// file beside the executable.
std::string SettingsFileFor(const TSettingsPlace& Place);

// SettingsFileFor this process: its executable's folder, its environment, its user.
std::string DefaultSettingsFile();

// A folder of the user's in the XDG scheme, as a host path: Xdg (the variable's value) where it is an
// absolute path, else HomeFolder (".config", ".cache") in the home folder ($HOME where it is an
// absolute path, else the user database's); "" where no home folder is known.
std::string XdgFolderFor(const std::string& Xdg, const std::string& Home, const std::string& DatabaseHome,
                         const char* HomeFolder);

// The tag cache's folder in Windows form: trovamel in $XDG_CACHE_HOME (~/.cache where it is unset or
// not absolute); "" where no home folder is known or the folder has no Windows form.
std::string TagCacheFolder();
