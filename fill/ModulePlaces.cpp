// The places of the program's modules.
#include "fill/ModulePlaces.h"

#include "platform/Drives.h"
#include "platform/Paths.h"

std::vector<std::string> ModulePlaces(const std::string& Name) {
  const std::string Folder = ExtractFilePath(ExecutablePath());
  std::vector<std::string> Places;
  for (const std::string& Windows :
       {Folder + Name, ExpandFileName(Folder + TROVAMEL_MODULE_FOLDER "/" + Name),
        Folder + "modules\\" + Name}) {
    const std::string Host = ToHostPathAsWritten(Windows);
    // A place without a host path is left out, so the result can hold fewer than three places, or
    // none, with the order of the rest kept.
    if (!Host.empty()) Places.push_back(Host);
  }
  return Places;
}
