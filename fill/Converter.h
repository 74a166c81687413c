// Converting a source to MP3 through the conversion module (libsndfile and LAME, loaded at run time).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fill/ConvertValues.h"
#include "platform/Files.h"
#include "platform/Module.h"

// The loaded conversion module; copies share it. Once loaded it stays for the rest of the process.
class TConvertModule {
public:
  // Loads the module at HostPath, or from beside the program when HostPath is ""; not loaded, with
  // Reason set, when none loads or it is of another build.
  static TConvertModule Load(const std::string& HostPath, std::string& Reason);

  bool IsLoaded() const { return FConvert != nullptr; }

private:
  friend class TConverter;
  TModule FModule;
  TConvertModuleProbe FProbe = nullptr;
  TConvertModuleConvert FConvert = nullptr;
  TConvertModuleTag FTag = nullptr;
};

// A converter for one thread: each conversion makes its own decoder and encoder state on the thread
// that calls it, so that no state is shared between threads.
class TConverter {
public:
  // Its copies' tags are made as Ask says.
  explicit TConverter(TConvertModule Module, TCopyTagAsk Ask = {}) : FModule(std::move(Module)), FAsk(Ask) {}

  // What the decoder finds of the file at Path (a Windows path): its format, length and layout.
  TAudioFacts Probe(const std::string& Path) const;
  // The ID3v2 tag a copy of the file at Path carrying Tags starts with (none when it carries nothing).
  std::vector<unsigned char> TagBytes(const std::string& Path, const TTags& Tags) const;

  // The file at Path as an MP3 at BitrateKbps carrying Tags; Stopped is asked between blocks, and
  // Progress (may be empty) told the source's frames decoded so far. A failure gives its reason,
  // never an exception; a failed read names its cause.
  TConvertOut Convert(const std::string& Path, int BitrateKbps, const TTags& Tags,
                      const std::function<bool()>& Stopped,
                      const std::function<void(std::int64_t)>& Progress) const;

private:
  TConvertModule FModule;
  TCopyTagAsk FAsk;
};
