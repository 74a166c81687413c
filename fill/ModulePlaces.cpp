// The places of the program's modules, and their loading.
#include "fill/ModulePlaces.h"

#include "platform/Drives.h"
#include "platform/Paths.h"

std::vector<std::string> ModulePlaces(const char* FileName) {
  const std::string Folder = ExtractFilePath(ExecutablePath());
  std::vector<std::string> Places;
  // Beside the program (the build tree); below the window program's folder, which holds the modules'
  // folder once installed; below the program's, from bin/.
  for (const std::string& Windows : {Folder + FileName, Folder + "modules/" + FileName,
                                     ExpandFileName(Folder + TROVAMEL_MODULE_FOLDER "/" + FileName)}) {
    const std::string Host = ToHostPathAsWritten(Windows);
    if (!Host.empty()) Places.push_back(Host);
  }
  return Places;
}

TModule LoadProgramModule(const std::string& HostPath, const char* FileName, const char* Kind,
                          const char* VersionSymbol, int Version, std::string& Reason) {
  const std::vector<std::string> Places = HostPath.empty() ? ModulePlaces(FileName) : std::vector{HostPath};
  Reason = std::string("no ") + Kind + " (" + FileName + ") beside the program";
  for (const std::string& Place : Places) {
    std::string Why;
    TModule Module = TModule::Load(Place, Why);
    if (!Module.IsLoaded()) {
      // The first place's reason stands, unless a later place holds a module that fails otherwise.
      if (&Place == &Places.front()) Reason = Why;
      continue;
    }
    using TVersion = int (*)();
    const auto Built = reinterpret_cast<TVersion>(Module.Symbol(VersionSymbol));
    if (Built == nullptr || Built() != Version) {
      Reason = Place + " is a " + Kind + " of another build";
      continue;
    }
    Reason.clear();
    return Module;
  }
  return TModule();
}
