// A shared module loaded at run time (dlopen), for libraries that only some settings need.
#pragma once

#include <memory>
#include <string>
#include <vector>

// A loaded module. Loading links the module's own libraries then, not at the program's start; once
// loaded, a module stays until the process ends (its handle is let go with the last owner).
class TModule {
public:
  TModule() = default;
  // Loads the module at HostPath, binding every symbol at once (a missing one fails here, not at its
  // first call). Not loaded, with Reason set to the loader's message, when it cannot be.
  static TModule Load(const std::string& HostPath, std::string& Reason);
  // The first of Places (host paths) that loads and whose function VersionSymbol answers Version: a
  // module of this build. Not loaded, with Reason set, when none is; What names the module in it
  // ("tag module"), File its file's name.
  static TModule LoadOfVersion(const std::vector<std::string>& Places, const char* VersionSymbol, int Version,
                               const std::string& What, const std::string& File, std::string& Reason);

  bool IsLoaded() const { return FHandle != nullptr; }
  // The address of the symbol Name in the module; null when it has none.
  void* Symbol(const char* Name) const;

private:
  struct TUnload {
    void operator()(void* Handle) const;
  };
  std::shared_ptr<void> FHandle;
};
