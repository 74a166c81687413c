// A file of the program's own written under a temporary name, flushed, then renamed into place.
#include "fill/SafeWrite.h"

TSysError WriteFlushClose(TFile& File, const std::string& Text) {
  TSysError Error;
  std::size_t At = 0;
  while (At < Text.size() && !Error.Failed()) {
    std::size_t Done = 0;
    if (File.Write(Text.data() + At, Text.size() - At, Done) != WinError::Success) Error = File.LastFailure();
    // A write that stores nothing would loop for ever: the medium is full.
    else if (Done == 0)
      Error = OwnError(WinError::DiskFull, TErrorSide::Target);
    At += Done;
  }
  if (!Error.Failed() && File.Flush() != WinError::Success) Error = File.LastFailure();
  // Closed before a rename: a FUSE driver may write the file's size to the medium only then.
  if (File.Close() != WinError::Success && !Error.Failed()) Error = File.LastFailure();
  return Error;
}

TSysError WriteSafely(const std::string& Temporary, const std::string& Final, const std::string& Text,
                      TSafeRename How) {
  TSysError Error;
  TFile File = TFile::Create(Temporary, true, Error);
  if (!File.IsOpen()) return Error;
  Error = WriteFlushClose(File, Text);
  if (!Error.Failed()) {
    if (How == TSafeRename::Replacing) {
      if (const TOSError Renamed = RenameReplacing(Temporary, Final); Renamed != WinError::Success)
        Error = OwnError(Renamed, TErrorSide::Target);
    } else {
      TNoReplace Probe = TNoReplace::Unknown;
      RenameNoReplace(Temporary, Final, Probe, Error);
    }
  }
  if (Error.Failed()) DeleteFile(Temporary);
  return Error;
}
