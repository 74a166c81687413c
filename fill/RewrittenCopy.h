// The copies whose bytes the settings rewrite as they land (ID3, CoverMax): the source read whole and
// rewritten in memory by the rewrite module, then written under the copy's temporary name in the
// copier's 64,000-byte blocks, its flush left pending for the flusher and its rename, as a copy's. Its
// size is the size that lands: the budget, the room and a dry run count it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/Copyfile.h"
#include "fill/Rewriter.h"

struct TFillSettings;

class TRewrittenCopy {
public:
  TRewrittenCopy(TRewriteModule Module, TRewriteAsk Ask) : FModule(std::move(Module)), FAsk(Ask) {}

  // Before each pick: nothing is held, so that no pick writes another's bytes.
  void Forget();
  // Where the settings may change Path's bytes: reads the source, whose size the caller counts on
  // being Facts.Size (-1: none), and rewrites it. Held() then tells whether its bytes changed; if so,
  // Facts.Size is the size that lands and SourceFacts() what the read found. A source that cannot be
  // read, or changed since it was counted, is its failure (of the source's side).
  TSysError Prepare(const std::string& Path, TFileFacts& Facts);
  bool Held() const { return FHeld; }
  const TFileFacts& SourceFacts() const { return FSource; }
  // The held bytes written to Name, created only where the name is free; stops at a block once
  // Stopped says so (1223). The data's flush is left pending (TakePendingFlush), as the copier's is.
  TSysError WriteTo(const std::string& Name, const std::function<bool()>& Stopped,
                    TWriteBackStarter* WriteBack);
  bool DestinationCreated() const { return FCreated; }
  TPendingFlush TakePendingFlush() { return std::move(FPending); }

  // The files that landed as they were since the module could not rewrite them, and the first one.
  int NotRewritten() const { return FNotRewritten; }
  const std::string& FirstNotRewritten() const { return FFirstNotRewritten; }

private:
  void NoteNotRewritten(const std::string& Path, const std::string& Reason);

  TRewriteModule FModule;
  TRewriteAsk FAsk;
  bool FHeld = false;
  std::vector<std::uint8_t> FBytes;
  TFileFacts FSource;
  bool FCreated = false;
  TPendingFlush FPending;
  int FNotRewritten = 0;
  std::string FFirstNotRewritten; // "path: reason"
};

// The rewriter a run's settings ask for, its module at ModulePath ("" for the default places); none
// when they ask for no rewrite. Throws the run's refusal when the module cannot be loaded.
std::unique_ptr<TRewrittenCopy> RewriterFor(const TFillSettings& Settings, const std::string& ModulePath);
