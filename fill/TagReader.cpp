// The tag module's loader and the per-thread reader.
#include "fill/TagReader.h"

#include "fill/ModulePlaces.h"
#include "fill/ModuleSource.h"
#include "platform/Errors.h"

namespace {

constexpr const char* kModuleName = "trovamel-tags.so";

} // namespace

std::vector<std::string> TTagModule::DefaultPlaces() {
  return ModulePlaces(kModuleName);
}

TTagModule TTagModule::Load(const std::string& HostPath, std::string& Reason) {
  // A given HostPath is the only place tried, with no fall back to the default ones.
  const std::vector<std::string> Places = HostPath.empty() ? DefaultPlaces() : std::vector{HostPath};
  TTagModule Loaded;
  TModule Module = TModule::LoadOfVersion(Places, kTagModuleVersionSymbol, kTagModuleVersion, "tag module",
                                          kModuleName, Reason);
  const auto Read = reinterpret_cast<TTagModuleRead>(Module.Symbol(kTagModuleReadSymbol));
  if (!Module.IsLoaded()) return Loaded;
  if (Read == nullptr) {
    Reason = "the tag module has no " + std::string(kTagModuleReadSymbol);
    return Loaded;
  }
  // FModule and FRead are filled together and only after both checks, so IsLoaded(), which looks
  // at FRead alone, stays false on each earlier return.
  Loaded.FModule = std::move(Module);
  Loaded.FRead = Read;
  return Loaded;
}

TTagRead TTagReader::Read(const std::string& Path, TFileFacts& Opened) const {
  TTagRead Result;
  // Cleared first, so that a return before the open leaves no facts of an earlier file in the
  // caller's variable.
  Opened = TFileFacts();
  if (FModule.FRead == nullptr) {
    Result.Reason = "no tag module is loaded";
    Result.Transient = true;
    return Result;
  }
  const TModuleSource File(Path);
  Opened = File.Facts();
  if (!File.IsOpen()) {
    Result.Reason = "no tags could be read: " + SysErrorMessage(File.OpenError());
    Result.Transient = true;
    return Result;
  }
  // Result.Read is still false here and turns true only if the module sets it; File outlives the
  // call, which reads through its source.
  FModule.FRead(&File.Source(), &Result);
  return Result;
}
