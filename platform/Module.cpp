// Modules loaded with dlopen.
#include "platform/Module.h"

#include <dlfcn.h>

void TModule::TUnload::operator()(void* Handle) const {
  if (Handle != nullptr) dlclose(Handle);
}

TModule TModule::Load(const std::string& HostPath, std::string& Reason) {
  Reason.clear();
  // RTLD_LOCAL: the module's names stay its own, so two modules never bind to each other's.
  // RTLD_NODELETE: once loaded it stays, with its libraries: their static state is made once, however
  // many loads and unloads the callers make.
  void* Handle = dlopen(HostPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  TModule Module;
  if (Handle == nullptr) {
    const char* Message = dlerror();
    Reason = Message != nullptr ? Message : "cannot load " + HostPath;
    return Module;
  }
  Module.FHandle = std::shared_ptr<void>(Handle, TUnload());
  return Module;
}

void* TModule::Symbol(const char* Name) const {
  if (!FHandle) return nullptr;
  return dlsym(FHandle.get(), Name);
}

TModule TModule::LoadOfVersion(const std::vector<std::string>& Places, const char* VersionSymbol, int Version,
                               const std::string& What, const std::string& File, std::string& Reason) {
  Reason = "no " + What + " (" + File + ") beside the program";
  for (const std::string& Place : Places) {
    std::string Why;
    TModule Module = Load(Place, Why);
    if (!Module.IsLoaded()) {
      // The first place's reason stands, unless a later place holds a module that fails otherwise.
      if (&Place == &Places.front()) Reason = Why;
      continue;
    }
    const auto Versioned = reinterpret_cast<int (*)()>(Module.Symbol(VersionSymbol));
    if (Versioned == nullptr || Versioned() != Version) {
      Reason = Place + " is a " + What + " of another build";
      continue;
    }
    Reason.clear();
    return Module;
  }
  return TModule();
}
