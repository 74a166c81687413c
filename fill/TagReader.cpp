// The tag module's loader and the per-thread reader.
#include "fill/TagReader.h"

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kModuleName = "trovamel-tags.so";

} // namespace

std::vector<std::string> TTagModule::DefaultPlaces() {
  const std::string Folder = ExtractFilePath(ExecutablePath());
  std::vector<std::string> Places;
  for (const std::string& Windows :
       {Folder + kModuleName, ExpandFileName(Folder + TROVAMEL_MODULE_FOLDER "/" + kModuleName)}) {
    const std::string Host = ToHostPathAsWritten(Windows);
    if (!Host.empty()) Places.push_back(Host);
  }
  return Places;
}

TTagModule TTagModule::Load(const std::string& HostPath, std::string& Reason) {
  const std::vector<std::string> Places = HostPath.empty() ? DefaultPlaces() : std::vector{HostPath};
  TTagModule Loaded;
  Reason = "no tag module (" + std::string(kModuleName) + ") beside the program";
  for (const std::string& Place : Places) {
    std::string Why;
    TModule Module = TModule::Load(Place, Why);
    if (!Module.IsLoaded()) {
      // The first place's reason stands, unless a later place holds a module that fails otherwise.
      if (&Place == &Places.front()) Reason = Why;
      continue;
    }
    const auto Version = reinterpret_cast<TTagModuleVersion>(Module.Symbol(kTagModuleVersionSymbol));
    const auto Read = reinterpret_cast<TTagModuleRead>(Module.Symbol(kTagModuleReadSymbol));
    if (Version == nullptr || Read == nullptr || Version() != kTagModuleVersion) {
      Reason = Place + " is a tag module of another build";
      continue;
    }
    Loaded.FModule = std::move(Module);
    Loaded.FRead = Read;
    Reason.clear();
    return Loaded;
  }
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
