// A file of the program's own written under a temporary name, flushed, then renamed into place.
#include "fill/SafeWrite.h"

TSysError WriteFlushClose(TFile& File, const std::string& Text) {
  TSysError Error;
  std::size_t At = 0;
  while (At < Text.size() && !Error.Failed()) {
    std::size_t Done = 0;
    Error = File.Write(Text.data() + At, Text.size() - At, Done);
    // A write that stores nothing would loop for ever: the medium is full.
    if (!Error.Failed() && Done == 0) Error = OwnError(WinError::DiskFull, TErrorSide::Target);
    At += Done;
  }
  if (!Error.Failed()) Error = File.Flush();
  // Closed before a rename: a FUSE driver may write the file's size to the medium only then.
  if (TSysError Closed = File.Close(); !Error.Failed()) Error = Closed;
  return Error;
}

TSysError WriteSafely(const std::string& Temporary, const std::string& Final, const std::string& Text,
                      TSafeRename How) {
  TSysError Error;
  TFile File = TFile::Create(Temporary, true, Error);
  if (!File.IsOpen()) return Error;
  Error = WriteFlushClose(File, Text);
  TNoReplace Probe = TNoReplace::Unknown;
  if (!Error.Failed())
    Error = How == TSafeRename::Replacing ? RenameReplacing(Temporary, Final)
                                          : RenameNoReplace(Temporary, Final, Probe);
  // The temporary file goes; the failure that left it is the one told.
  if (Error.Failed()) (void)DeleteFile(Temporary);
  return Error;
}
