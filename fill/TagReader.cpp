// The tag module's loader and the per-thread reader.
#include "fill/TagReader.h"

#include "fill/ModulePlaces.h"
#include "platform/Errors.h"

namespace {

constexpr const char* kModuleName = "trovamel-tags.so";

} // namespace

std::vector<std::string> TTagModule::DefaultPlaces() {
  return ModulePlaces(kModuleName);
}

TTagModule TTagModule::Load(const std::string& HostPath, std::string& Reason) {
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
  Loaded.FModule = std::move(Module);
  Loaded.FRead = Read;
  return Loaded;
}

TTagRead TTagReader::Read(const std::string& Path, TFileFacts& Opened) const {
  TTagRead Result;
  Opened = TFileFacts();
  if (FModule.FRead == nullptr) {
    Result.Reason = "no tag module is loaded";
    Result.Transient = true;
    return Result;
  }
  TSysError Error;
  TFile File = TFile::OpenRead(Path, Error, Opened);
  if (!File.IsOpen()) {
    Result.Reason = "no tags could be read: " + SysErrorMessage(Error.Number);
    Result.Transient = true;
    return Result;
  }
  const TTagSource Source{
      Path.c_str(), Opened.Size, &File,
      [](void* Context, std::int64_t Offset, void* Buffer, std::size_t Count) -> std::int64_t {
        std::size_t Done = 0;
        if (static_cast<TFile*>(Context)->ReadAt(Offset, Buffer, Count, Done) != WinError::Success) return -1;
        return static_cast<std::int64_t>(Done);
      }};
  FModule.FRead(&Source, &Result);
  return Result;
}
