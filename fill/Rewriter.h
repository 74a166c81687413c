// Rewriting a file's bytes before they land, through the rewrite module (TagLib, libjpeg, libpng,
// loaded at run time): an MP3's tag as ID3v2.3, embedded covers fitted within a square.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fill/RewriteValues.h"
#include "platform/Module.h"

// The loaded rewrite module; copies share it. Each call makes TagLib's objects of its own, so threads
// may rewrite at once.
class TRewriteModule {
public:
  static std::vector<std::string> DefaultPlaces();
  // Loads the module at HostPath, or the first of DefaultPlaces when HostPath is ""; not loaded, with
  // Reason set, when none loads or it is of another build.
  static TRewriteModule Load(const std::string& HostPath, std::string& Reason);

  bool IsLoaded() const { return FRun != nullptr; }
  // File's bytes as they land under Ask; Name (its path) tells an MP3 by its extension.
  TRewritten Rewrite(const std::string& Name, std::span<const std::uint8_t> File, const TRewriteAsk& Ask) const;

private:
  TModule FModule;
  TRewriteModuleRun FRun = nullptr;
};

// Ask may change a file named Name: an MP3 with either setting, a FLAC, Ogg or Opus with covers to fit.
bool MayRewrite(const std::string& Name, const TRewriteAsk& Ask);
