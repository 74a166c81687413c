// Reading a file's tags through the tag module (TagLib, loaded at run time), one reader per thread.
#pragma once

#include <string>
#include <vector>

#include "fill/TagValues.h"
#include "platform/Files.h"
#include "platform/Module.h"

// The loaded tag module; copies share it. Once loaded it stays for the rest of the process.
class TTagModule {
public:
  // Where the program looks for it: ModulePlaces. Host paths.
  static std::vector<std::string> DefaultPlaces();
  // Loads the module at HostPath, or the first of DefaultPlaces when HostPath is ""; not loaded, with
  // Reason set, when none loads or it is of another build.
  static TTagModule Load(const std::string& HostPath, std::string& Reason);

  bool IsLoaded() const { return FRead != nullptr; }

private:
  friend class TTagReader;
  TModule FModule;
  TTagModuleRead FRead = nullptr;
};

// A reader for one thread: TagLib's objects are never shared between threads, so each thread that reads
// keeps its own reader.
class TTagReader {
public:
  explicit TTagReader(TTagModule Module) : FModule(std::move(Module)) {}
  // The tags of the file at Path (a Windows path), opened here through the platform layer, and what
  // its open found of it (the file as its tags were read); a file that cannot be read gives its
  // reason, never an exception.
  TTagRead Read(const std::string& Path, TFileFacts& Opened) const;

private:
  TTagModule FModule;
};
