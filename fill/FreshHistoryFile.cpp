// The history of fresh picks on a target: read, moved aside when damaged, written and renamed into place.
#include "fill/FreshHistoryFile.h"

#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

// The whole file, or false on any failure of the open or a read.
bool ReadWhole(const std::string& Path, std::string& Text, TOSError& Error) {
  TFile File = TFile::OpenRead(Path, Error);
  if (!File.IsOpen()) return false;
  char Chunk[65536];
  for (;;) {
    std::size_t Done = 0;
    Error = File.Read(Chunk, sizeof Chunk, Done);
    if (Error != WinError::Success) return false;
    if (Done == 0) return true;
    Text.append(Chunk, Done);
  }
}

TOSError WriteWhole(TFile& File, const std::string& Text) {
  std::size_t At = 0;
  while (At < Text.size()) {
    std::size_t Done = 0;
    const TOSError Error = File.Write(Text.data() + At, Text.size() - At, Done);
    if (Error != WinError::Success) return Error;
    // A write that stores nothing would loop for ever: the medium is full.
    if (Done == 0) return WinError::DiskFull;
    At += Done;
  }
  return WinError::Success;
}

} // namespace

THistoryRead ReadHistory(const std::string& Root, bool MoveAside) {
  THistoryRead Result;
  std::string Text;
  TOSError Error = WinError::Success;
  if (!ReadWhole(Root + kHistoryName, Text, Error)) {
    if (Error == WinError::FileNotFound || Error == WinError::PathNotFound) return Result;
  } else if (ParseHistory(Text, Result.History)) {
    Result.State = THistoryState::Read;
    return Result;
  }
  Result.State = THistoryState::Damaged;
  Result.History = THistory();
  if (MoveAside)
    Result.MovedAside = RenameReplacing(Root + kHistoryName, Root + kBadHistoryName) == WinError::Success;
  return Result;
}

TOSError WriteHistory(const std::string& Root, const std::string& Temporary, const THistory& History) {
  TOSError Error = WinError::Success;
  TFile File = TFile::Create(Temporary, true, Error);
  if (!File.IsOpen()) return Error;
  Error = WriteWhole(File, HistoryText(History));
  if (Error == WinError::Success) Error = File.Flush();
  const TOSError Closed = File.Close();
  if (Error == WinError::Success) Error = Closed;
  if (Error == WinError::Success) Error = RenameReplacing(Temporary, Root + kHistoryName);
  if (Error != WinError::Success) DeleteFile(Temporary);
  return Error;
}
