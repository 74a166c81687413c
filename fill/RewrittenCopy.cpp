// Reading a source whole, rewriting it, and writing its new bytes as a copy.
#include "fill/RewrittenCopy.h"

#include <algorithm>

#include "fill/FillSettings.h"
#include "platform/Drives.h"

namespace {

constexpr std::size_t kBlockSize = 64000;
// Write-back started every 16 blocks, as the copier does.
constexpr std::size_t kWriteBackEveryBlocks = 16;
// A write that stored less than asked, without an error, as the copier tells it.
constexpr TOSError kShortWrite = 101;
// A source is read whole into memory, and its new bytes made beside it: a larger one lands as it is.
constexpr std::int64_t kLargestRewritten = std::int64_t{256} << 20;

// The whole of the open Source, of Facts.Size bytes, into Bytes.
TSysError ReadWhole(TFile& Source, const TFileFacts& Facts, std::vector<std::uint8_t>& Bytes) {
  Bytes.resize(static_cast<std::size_t>(Facts.Size));
  std::size_t At = 0;
  while (At < Bytes.size()) {
    std::size_t Done = 0;
    if (TSysError Error = Source.Read(Bytes.data() + At, std::min(kBlockSize, Bytes.size() - At), Done);
        Error.Failed())
      return Error;
    if (Done == 0) return OwnError(WinError::SourceChanged, TErrorSide::Source);
    At += Done;
  }
  // Rewritten while it was read, it would land as two versions: size and times tell.
  TFileFacts After;
  if (TSysError Error = Source.Facts(After); Error.Failed()) return Error;
  if (!After.SameContentAs(Facts)) return OwnError(WinError::SourceChanged, TErrorSide::Source);
  return TSysError();
}

} // namespace

void TRewrittenCopy::Forget() {
  FHeld = false;
  FBytes.clear();
  FBytes.shrink_to_fit();
}

TSysError TRewrittenCopy::Prepare(const std::string& Path, TFileFacts& Facts) {
  Forget();
  if (!MayRewrite(Path, FAsk)) return TSysError();
  TSysError Error;
  TFileFacts Opened;
  TFile Source = TFile::OpenRead(Path, Error, Opened);
  if (!Source.IsOpen()) return Error;
  if (Facts.Size >= 0 && Opened.Size != Facts.Size)
    return OwnError(WinError::SourceChanged, TErrorSide::Source);
  if (Opened.Size > kLargestRewritten) {
    NoteNotRewritten(Path, "larger than 256 MiB, the most a rewrite reads into memory");
    return TSysError();
  }
  std::vector<std::uint8_t> Read;
  if (const TSysError Failed = ReadWhole(Source, Opened, Read); Failed.Failed()) return Failed;
  TRewritten Rewritten = FModule.Rewrite(Path, Read, FAsk);
  if (!Rewritten.Reason.empty()) NoteNotRewritten(Path, Rewritten.Reason);
  if (!Rewritten.Changed) return TSysError();
  FBytes = std::move(Rewritten.Bytes);
  FSource = Opened;
  FHeld = true;
  Facts.Size = static_cast<std::int64_t>(FBytes.size());
  return TSysError();
}

void TRewrittenCopy::NoteNotRewritten(const std::string& Path, const std::string& Reason) {
  if (FNotRewritten++ == 0) FFirstNotRewritten = ToHostPath(Path) + ": " + Reason;
}

TSysError TRewrittenCopy::WriteTo(const std::string& Name, const std::function<bool()>& Stopped,
                                  TWriteBackStarter* WriteBack) {
  FCreated = false;
  // One not taken is completed here, its outcome unseen, as the copier does.
  (void)FPending.Complete();
  TSysError Result;
  TFile Destination = TFile::Create(Name, true, Result);
  // Creating a name can only miss its folder, as the copier reports it.
  if (Result.Number == WinError::FileNotFound) Result.Number = WinError::PathNotFound;
  if (Result.Failed()) return Result;
  FCreated = true;
  for (std::size_t At = 0, Block = 1; At < FBytes.size(); At += kBlockSize, ++Block) {
    if (Stopped && Stopped()) return OwnError(WinError::Cancelled);
    const std::size_t Count = std::min(kBlockSize, FBytes.size() - At);
    std::size_t Done = 0;
    if (TSysError Error = Destination.Write(FBytes.data() + At, Count, Done); Error.Failed()) return Error;
    if (Done < Count) return OwnError(kShortWrite, TErrorSide::Target);
    if (Block % kWriteBackEveryBlocks != 0) continue;
    if (WriteBack != nullptr)
      WriteBack->Start(Destination);
    else
      Destination.StartWriteBack();
  }
  FPending = TPendingFlush(std::move(Destination));
  return TSysError();
}

std::unique_ptr<TRewrittenCopy> RewriterFor(const TFillSettings& Settings, const std::string& ModulePath) {
  if (!Settings.RewritesCopies()) return nullptr;
  std::string Reason;
  TRewriteModule Module = TRewriteModule::Load(ModulePath, Reason);
  if (!Module.IsLoaded())
    throw Exception(Format("The settings in %s ask ID3 or CoverMax of the copies, and the rewrite module "
                           "could not be loaded: %s; nothing was deleted.",
                           Settings.Shown.c_str(), Reason.c_str()));
  return std::make_unique<TRewrittenCopy>(std::move(Module), Settings.Rewrite);
}
