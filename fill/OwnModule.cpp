// The program's own modules: their places and their loading, refused at another build.
#include "fill/OwnModule.h"

#include "platform/Drives.h"
#include "platform/Paths.h"

// Finds the program's own modules and loads the first one whose version matches. LoadOwnModule
// tries the given path alone, or else the places listed here in order, and hands back an unloaded
// module with a reason when none will do.
std::vector<std::string> OwnModulePlaces(const std::string& FileName) {
  const std::string Folder = ExtractFilePath(ExecutablePath());
  std::vector<std::string> Places;
  for (const std::string& Windows :
       {Folder + FileName, ExpandFileName(Folder + TROVAMEL_MODULE_FOLDER "/" + FileName)}) {
    // A place without a host form is left out, as it could not be opened.
    const std::string Host = ToHostPathAsWritten(Windows);
    if (!Host.empty()) Places.push_back(Host);
  }
  return Places;
}

TModule LoadOwnModule(const std::string& HostPath, const std::string& FileName, const std::string& Kind,
                      const char* VersionSymbol, int Version, std::string& Reason) {
  const std::vector<std::string> Places =
      HostPath.empty() ? OwnModulePlaces(FileName) : std::vector{HostPath};
  // This stands when there is no place to try at all.
  Reason = "no " + Kind + " (" + FileName + ") beside the program";
  for (const std::string& Place : Places) {
    std::string Why;
    TModule Module = TModule::Load(Place, Why);
    if (!Module.IsLoaded()) {
      // The first place's reason stands, unless a later place holds a module that fails otherwise.
      if (&Place == &Places.front()) Reason = Why;
      continue;
    }
    using TVersion = int (*)();
    const auto Given = reinterpret_cast<TVersion>(Module.Symbol(VersionSymbol));
    // The version is asked before the module is handed out, so callers never get one of another
    // build.
    if (Given == nullptr || Given() != Version) {
      Reason = Place + " is a " + Kind + " of another build";
      continue;
    }
    // An earlier place may have left its reason here.
    Reason.clear();
    return Module;
  }
  return TModule();
}
