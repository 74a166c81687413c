// TcopyFile: copies one file through a 64,000-byte buffer and reports an error number.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileIdentity.h"
#include "platform/Files.h"
#include "platform/Types.h"

// Ours: where a copy starts the write-back of what it has written so far. A starter that does it
// later, or on another thread, keeps a handle of its own (TFile::Duplicate), since the copier may
// close the destination at any time after Start returns.
class TWriteBackStarter {
public:
  virtual void Start(const TFile& Destination) = 0;

protected:
  ~TWriteBackStarter() = default;
};

// Ours: a copied destination still open, its data not yet known to be on the medium. Complete()
// flushes it and closes it; a flush not completed by its owner is completed when it goes.
class TPendingFlush {
public:
  TPendingFlush() = default;
  explicit TPendingFlush(TFile Destination) : FDestination(std::move(Destination)) {}
  ~TPendingFlush() { (void)Complete(); }
  TPendingFlush(TPendingFlush&&) noexcept = default;
  TPendingFlush& operator=(TPendingFlush&& Other) noexcept;
  TPendingFlush(const TPendingFlush&) = delete;
  TPendingFlush& operator=(const TPendingFlush&) = delete;

  bool Pending() const { return FDestination.IsOpen(); }
  // Flush, then close: no failure once the data is on the medium, otherwise the first one (its
  // errno and call, on the target). Nothing pending gives no failure.
  TSysError Complete();
  // For a group of copies on one file system: one flush of that whole file system, through this
  // copy's handle; no failure when every write there since this copy was opened reached the medium.
  // The copy stays pending.
  TSysError FlushFileSystem() { return Pending() ? FDestination.FlushFileSystem() : TSysError(); }
  // The identity of the open destination; WinError::InvalidParameter when nothing is pending.
  TSysError Identity(TFileIdentity& Id) const { return FDestination.Identity(Id); }
  // Closes without a flush of its own, once a flush of its file system has covered it.
  TSysError Close() { return FDestination.Close(); }

private:
  TFile FDestination;
};

class TcopyFile : public TComponent {
public:
  explicit TcopyFile(TComponent* Owner = nullptr);

  const std::string& Forigin() const { return FForigin; }
  void SetForigin(const std::string& Value) { FForigin = Value; }
  const std::string& Fdestination() const { return FFdestination; }
  void SetFdestination(const std::string& Value) { FFdestination = Value; }
  bool Warning() const { return FWarning; }
  void SetWarning(bool Value) { FWarning = Value; }
  // 0 for success; otherwise what stopped the copy: 2 a missing source, 3 a missing destination
  // folder, 5 an unreadable source or a destination that cannot be written, 19 a write-protected
  // medium, 32 a copy onto itself, 80 a taken name (Exclusive), 100 a source that shrank or changed
  // while it was copied (ours: such a copy holds parts of two versions), 112 a full medium, 123 a name
  // the target refuses, 223 a file too large for it, 1223 aborted, 1117 any other failure. Short
  // writes are retried, and a write that stores nothing gives 112, so 101 never comes out.
  std::int32_t CopyResult() const { return FCopyError.Number; }
  // Ours: CopyResult with what gave it: the errno and the call (none where the copier's own check
  // found the number: a source that shrank, a copy onto itself, an abort), and the side, the source
  // or the destination.
  const TSysError& CopyError() const { return FCopyError; }
  // Ours: with Exclusive on, the destination is created only where the name is free; a taken name
  // gives CopyResult 80 and touches nothing (no question is asked).
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  // True when the last PerformCopy created (or replaced) the destination, so a caller can remove a
  // partial file that this copy made and nothing else.
  bool DestinationCreated() const { return FDestinationCreated; }
  // Ours: with FlushBehind on, a PerformCopy whose data is all written ends with CopyResult 0 and
  // keeps its destination open for the caller to take with TakePendingFlush, so that the flush can
  // run while the next file copies; the copy counts only once that flush completes with 0. Off (the
  // default), PerformCopy flushes and closes the destination itself.
  bool FlushBehind() const { return FFlushBehind; }
  void SetFlushBehind(bool Value) { FFlushBehind = Value; }
  // The destination of the last PerformCopy, when FlushBehind kept it open; nothing pending otherwise.
  // One not taken is completed by the next PerformCopy, its outcome unseen.
  TPendingFlush TakePendingFlush() { return std::move(FPending); }
  // Ours: where write-back starts go while copying; none (the default) starts them at once. Not
  // owned: it must outlive every PerformCopy made while it is set.
  void SetWriteBackStarter(TWriteBackStarter* Value) { FWriteBack = Value; }
  // Ours: the source's size as the caller last found it (a search), -1 (the default) for none. A
  // source whose size at the open differs has changed since: CopyResult 100, nothing created.
  std::int64_t ExpectedSize() const { return FExpectedSize; }
  void SetExpectedSize(std::int64_t Value) { FExpectedSize = Value; }
  // Ours: bytes made in memory (a conversion's output, a rewritten file) that PerformCopy lands in
  // place of Forigin's data, as it lands a copy: the same blocks, the same creation, write-back and
  // flush, with no source opened (Forigin names it for the caller alone; SourceFacts gives their
  // size and nothing else). Null, the default, copies Forigin.
  void SetProducedBytes(std::shared_ptr<const std::vector<unsigned char>> Bytes) {
    FProduced = std::move(Bytes);
  }
  // Ours: the source as the last PerformCopy found it at its open (size, identity, last write); all
  // zero when it could not be opened.
  const TFileFacts& SourceFacts() const { return FSourceFacts; }

  void PerformCopy();
  // Any thread: a running PerformCopy stops at its next block with CopyResult 1223.
  void Abort() { FAbort = true; }

private:
  std::string FFdestination;
  std::string FForigin;
  bool FWarning = false;
  TSysError FCopyError;
  bool FExclusive = false;
  bool FDestinationCreated = false;
  bool FFlushBehind = false;
  std::int64_t FExpectedSize = -1;
  TFileFacts FSourceFacts;
  TPendingFlush FPending;
  TWriteBackStarter* FWriteBack = nullptr;
  std::shared_ptr<const std::vector<unsigned char>> FProduced;
  // The block every copy goes through, one for the copier's life and page-aligned, where the
  // kernel's copies to and from it run fastest (a bare copy loop ran an eighth slower with its
  // buffer 16 bytes off a page, as a heap block usually is).
  struct alignas(4096) TBlock {
    char Bytes[64000];
  };
  std::unique_ptr<TBlock> FBuffer;
  std::atomic<bool> FAbort{false};
};
