// The default place of the settings file.
#include "fill/SettingsFile.h"

#include "platform/Platform.h"

std::string DefaultSettingsFile() {
  return ExtractFilePath(ExecutablePath()) + "trovamel.ini";
}
