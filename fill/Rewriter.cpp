// The rewrite module's loader, and which files it may change.
#include "fill/Rewriter.h"

#include "fill/ModulePlaces.h"
#include "platform/Ascii.h"

namespace {

// Reaches the rewrite code through a shared library bound at run time. Load takes the first
// library of the expected version and keeps its entry function together with the module handle,
// and Rewrite calls through that pointer. MayRewrite needs no module: it judges by extension and
// settings alone.
constexpr const char* kModuleName = "trovamel-rewrite.so";

} // namespace

std::vector<std::string> TRewriteModule::DefaultPlaces() {
  return ModulePlaces(kModuleName);
}

TRewriteModule TRewriteModule::Load(const std::string& HostPath, std::string& Reason) {
  const std::vector<std::string> Places = HostPath.empty() ? DefaultPlaces() : std::vector{HostPath};
  TRewriteModule Loaded;
  TModule Module = TModule::LoadOfVersion(Places, kRewriteModuleVersionSymbol, kRewriteModuleVersion,
                                          "rewrite module", kModuleName, Reason);
  if (!Module.IsLoaded()) return Loaded;
  Loaded.FRun = reinterpret_cast<TRewriteModuleRun>(Module.Symbol(kRewriteModuleRunSymbol));
  // Loaded still has a null FRun here, so IsLoaded() is false for the caller.
  if (Loaded.FRun == nullptr) {
    Reason = "the rewrite module has no " + std::string(kRewriteModuleRunSymbol);
    return Loaded;
  }
  Loaded.FModule = std::move(Module);
  return Loaded;
}

TRewritten TRewriteModule::Rewrite(const std::string& Name, std::span<const std::uint8_t> File,
                                   const TRewriteAsk& Ask) const {
  TRewritten Result;
  if (FRun == nullptr) {
    Result.Reason = "no rewrite module is loaded";
    return Result;
  }
  // Source only borrows Name and File, which must outlive the call.
  const TRewriteSource Source{Name.c_str(), File.data(), File.size()};
  FRun(&Source, &Ask, &Result);
  return Result;
}

bool MayRewrite(const std::string& Name, const TRewriteAsk& Ask) {
  // A CoverMax of 0 is off: with Id3v23 alone, a.mp3 gives true and a.flac false.
  if (EndsWithIgnoringAsciiCase(Name, ".mp3")) return Ask.Id3v23 || Ask.CoverMax > 0;
  return Ask.CoverMax > 0 &&
         (EndsWithIgnoringAsciiCase(Name, ".flac") || EndsWithIgnoringAsciiCase(Name, ".ogg") ||
          EndsWithIgnoringAsciiCase(Name, ".opus"));
}
