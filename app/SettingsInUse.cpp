// The settings file a run with a given command line reads.
#include "app/SettingsInUse.h"

#include "fill/SettingsFile.h"
#include "platform/Platform.h"

std::string SettingsFileInUse(const TCommandLine& Line) {
  const std::string Full =
      Line.SettingsFile.empty() ? DefaultSettingsFile() : ExpandFileName(Line.SettingsFile);
  const std::string Host = ToHostPath(Full);
  return Host.empty() ? Full : Host;
}
