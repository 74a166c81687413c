// The module's reads, at their own offsets, through the open file.
#include "fill/ModuleSource.h"

// Opening the file fills FError and FFacts, so both must be declared before FFile, and FSource,
// which takes the size and points into FPath, after them.
TModuleSource::TModuleSource(const std::string& Path)
    : FPath(Path), FFile(TFile::OpenRead(Path, FError, FFacts)),
      FSource{FPath.c_str(), FFacts.Size, this,
              [](void* Context, std::int64_t Offset, void* Buffer, std::size_t Count) -> std::int64_t {
                const auto& Self = *static_cast<const TModuleSource*>(Context);
                std::size_t Done = 0;
                if (const TSysError Error = Self.FFile.ReadAt(Offset, Buffer, Count, Done); Error.Failed()) {
                  // The module sees only -1; the cause is kept here for ReadError.
                  Self.FReadError = Error.Number;
                  return -1;
                }
                return static_cast<std::int64_t>(Done);
              }} {}
