// The conversion module's loader and the per-thread converter.
#include "fill/Converter.h"

#include <optional>

#include "fill/ModulePlaces.h"
#include "fill/ModuleSource.h"
#include "platform/Errors.h"

namespace {

// Loads the conversion library at run time and calls its entries to probe a source, render a tag
// or make an MP3. Load hands out either all three entries or none. Probe and Convert open the
// source themselves, stop early when the module or the file is not ready, and otherwise let the
// module fill the outcome in place. Afterwards they put the platform's cause of a failed read into
// the reason, since only the file object knows it.
constexpr const char* kModuleName = "trovamel-convert.so";

// A module's "could not be read" with the cause the platform saw.
template <typename TOutcome> void NameReadFailure(const TModuleSource& File, TOutcome& Outcome) {
  // Both must hold: the module blames reading, and the file recorded an error. Otherwise the
  // module's own reason stands.
  if (Outcome.Transient && File.ReadError() != WinError::Success)
    Outcome.Reason = "the file could not be read: " + SysErrorMessage(File.ReadError());
}

// False, with the outcome's reason, when the module is not loaded or the file did not open.
template <typename TOutcome> bool ReadyToRead(bool Loaded, const TModuleSource& File, TOutcome& Outcome) {
  if (Loaded && File.IsOpen()) return true;
  // A missing module is named first, even if the file did not open either.
  Outcome.Reason = !Loaded ? "no conversion module is loaded"
                           : "the file could not be opened: " + SysErrorMessage(File.OpenError());
  // The audio itself was never judged, so the file may still convert another time.
  Outcome.Transient = true;
  return false;
}

} // namespace

TConvertModule TConvertModule::Load(const std::string& HostPath, std::string& Reason) {
  TConvertModule Loaded;
  // A HostPath given is the only place tried; there is no falling back to the usual ones.
  const std::vector<std::string> Places =
      HostPath.empty() ? ModulePlaces(kModuleName) : std::vector{HostPath};
  // The version goes in with the load because the casts below are right only for a module built
  // with the same signatures.
  TModule Module = TModule::LoadOfVersion(Places, kConvertModuleVersionSymbol, kConvertModuleVersion,
                                          "conversion module", kModuleName, Reason);
  if (!Module.IsLoaded()) return Loaded;
  const auto Probe = reinterpret_cast<TConvertModuleProbe>(Module.Symbol(kConvertModuleProbeSymbol));
  const auto Convert = reinterpret_cast<TConvertModuleConvert>(Module.Symbol(kConvertModuleConvertSymbol));
  const auto Tag = reinterpret_cast<TConvertModuleTag>(Module.Symbol(kConvertModuleTagSymbol));
  // Loaded is still empty here, so a module with only some entries counts as not loaded.
  if (Probe == nullptr || Convert == nullptr || Tag == nullptr) {
    Reason = "the conversion module lacks one of its entries";
    return Loaded;
  }
  // Filled only after every check, which lets IsLoaded look at FConvert alone and answer for all
  // three entries.
  Loaded.FModule = std::move(Module);
  Loaded.FProbe = Probe;
  Loaded.FConvert = Convert;
  Loaded.FTag = Tag;
  return Loaded;
}

TAudioFacts TConverter::Probe(const std::string& Path) const {
  TAudioFacts Facts;
  const TModuleSource File(Path);
  if (!ReadyToRead(FModule.FProbe != nullptr, File, Facts)) return Facts;
  FModule.FProbe(&File.Source(), &Facts);
  NameReadFailure(File, Facts);
  return Facts;
}

std::vector<unsigned char> TConverter::TagBytes(const std::string& Path, const TTags& Tags) const {
  std::vector<unsigned char> Bytes;
  // Its cover is read only when one is asked for.
  std::optional<TModuleSource> File;
  if (FAsk.CoverMax > 0) File.emplace(Path);
  // A file that does not open is no failure here: the tag is then made with a null source.
  const TTagSource* Source = File && File->IsOpen() ? &File->Source() : nullptr;
  // With no module the result is empty, the same as for a tag that carries nothing.
  if (FModule.FTag != nullptr) FModule.FTag(Source, &Tags, &FAsk, &Bytes);
  return Bytes;
}

TConvertOut TConverter::Convert(const std::string& Path, int BitrateKbps, const TTags& Tags,
                                const std::function<bool()>& Stopped,
                                const std::function<void(std::int64_t)>& Progress) const {
  TConvertOut Out;
  const TModuleSource File(Path);
  if (!ReadyToRead(FModule.FConvert != nullptr, File, Out)) return Out;
  // Carries both callbacks through the single Context pointer. It holds references, and Job holds
  // pointers, to things that last only for this call, so the module must not keep them.
  struct TCalls {
    const std::function<bool()>& Stopped;
    const std::function<void(std::int64_t)>& Progress;
  } Calls{Stopped, Progress};
  TConvertJob Job;
  Job.Source = &File.Source();
  Job.BitrateKbps = BitrateKbps;
  Job.Tags = &Tags;
  Job.TagAsk = FAsk;
  Job.Context = &Calls;
  // An empty function leaves the pointer null, because calling an empty std::function throws. The
  // lambdas capture nothing, as only such lambdas convert to plain function pointers.
  if (Stopped) Job.Stopped = [](void* Context) { return static_cast<TCalls*>(Context)->Stopped(); };
  if (Progress)
    Job.Progress = [](void* Context, std::int64_t Frames) {
      static_cast<TCalls*>(Context)->Progress(Frames);
    };
  FModule.FConvert(&Job, &Out);
  NameReadFailure(File, Out);
  return Out;
}
