// The tag pass: cache look-ups, the pool of readers, the cache's update.
#include "fill/TagPass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "fill/TagCacheFile.h"
#include "fill/TagReader.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Threads.h"

namespace {

struct TKeyHash {
  std::size_t operator()(const TTagKey& K) const noexcept {
    std::uint64_t H = K.Inode * 0x9E3779B97F4A7C15ull ^ K.Device;
    H = (H ^ static_cast<std::uint64_t>(K.ModifiedNs)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(H ^ static_cast<std::uint64_t>(K.Size) ^ (H >> 31));
  }
};

// The key of candidate Index: what the search found of it, else the file's own facts now.
bool KeyOf(const TCandidateList& Candidates, int Index, TTagKey& Key, TSysError& Error) {
  const TFileIdentity& Id = Candidates.Identity(Index);
  const std::int64_t Size = Candidates.Size(Index);
  const std::int64_t Modified = Candidates.ModifiedNs(Index);
  if (Size >= 0 && Modified >= 0 && Id != TFileIdentity()) {
    Key = {Id.Device, Id.Inode, Size, Modified};
    return true;
  }
  TFileFacts Facts;
  Error = GetFileFacts(Candidates.Strings(Index), Facts);
  if (Error.Failed()) return false;
  Key = {Facts.Identity.Device, Facts.Identity.Inode, Facts.Size, Facts.ModifiedNs};
  return true;
}

// A file to read: its key, the candidate that names it first, and where its outcome goes.
struct TToRead {
  TTagKey Key;
  int Candidate;
  std::int64_t Own; // index in TCandidateTags::FOwn
};

} // namespace

// The pass's steps, with the state they share.
class TTagPass {
public:
  TTagPass(const TCandidateList& Candidates, const TTagPassOptions& Options)
      : FCandidates(Candidates), FOptions(Options),
        FToday(Options.Today != 0 ? Options.Today : TagCacheToday()) {}

  TTagPassOutcome Run() {
    if (!FOptions.CacheFolder.empty()) {
      FFile = std::make_unique<TTagCacheFile>(FOptions.CacheFolder);
      FImage = std::make_shared<TTagCacheImage>(FFile->Load(FOutcome.Warnings));
    } else {
      FImage = std::make_shared<TTagCacheImage>();
    }
    LookUp();
    ReadMissing();
    Count();
    if (FFile && NeedsWrite()) FFile->Save(EntriesToKeep(), FToday, FOutcome.Warnings);
    FOutcome.Tags.FImage = std::move(FImage);
    FOutcome.Tags.FOwn = std::move(FOwn);
    FOutcome.Tags.FWhere = std::move(FWhere);
    return std::move(FOutcome);
  }

private:
  // Every candidate found in the cache, or put on the list to read, each file once.
  void LookUp() {
    const int N = FCandidates.Count();
    FWhere.assign(static_cast<std::size_t>(N), TCandidateTags::kUnknown);
    FSeen.assign(FImage->Count(), false);
    std::unordered_map<TTagKey, std::int64_t, TKeyHash> Listed;
    for (int I = 0; I < N; ++I) {
      TTagKey Key;
      TSysError Error;
      if (!KeyOf(FCandidates, I, Key, Error)) {
        TTagRead Refused;
        Refused.Reason = "no tags could be read: " + SysErrorMessage(Error.Number);
        Refused.Transient = true;
        FWhere[static_cast<std::size_t>(I)] = -1 - Own(std::move(Refused));
        continue;
      }
      const std::int64_t Record = FImage->Find(Key);
      if (Record >= 0) {
        FWhere[static_cast<std::size_t>(I)] = Record;
        FSeen[static_cast<std::size_t>(Record)] = true;
        ++FOutcome.FromCache;
        continue;
      }
      const auto [At, Added] = Listed.try_emplace(Key, 0);
      if (Added) {
        At->second = Own(TTagRead());
        FToRead.push_back({Key, I, At->second});
      }
      FWhere[static_cast<std::size_t>(I)] = -1 - At->second;
    }
  }

  std::int64_t Own(TTagRead Read) {
    FOwn.push_back(std::move(Read));
    return static_cast<std::int64_t>(FOwn.size()) - 1;
  }

  // The files not in the cache, on a pool of readers; progress and the stop on this thread.
  void ReadMissing() {
    const int ToRead = static_cast<int>(FToRead.size());
    if (ToRead == 0) return;
    std::string Reason;
    const TTagModule Module = TTagModule::Load(FOptions.ModulePath, Reason);
    if (!Module.IsLoaded()) {
      FOutcome.Warnings.push_back("No tags can be read: " + Reason + ".");
      for (const TToRead& R : FToRead)
        FOwn[static_cast<std::size_t>(R.Own)] = {false, {}, "no tags could be read: " + Reason, true};
      return;
    }
    if (FOptions.OnProgress) FOptions.OnProgress(0, ToRead);

    std::atomic<int> Next{0};
    std::atomic<int> Done{0};
    std::atomic<bool> Stop{false};
    std::mutex Mutex;
    std::condition_variable AllDone;
    unsigned Running = std::min<unsigned>(FOptions.Readers != 0 ? FOptions.Readers : UsableProcessors(),
                                          static_cast<unsigned>(ToRead));
    const unsigned Readers = Running;
    // Each reader takes the next file until none is left or the pass stops; the last one to end
    // wakes this thread.
    const auto Work = [&] {
      const TTagReader Reader(Module);
      for (int K; !Stop.load(std::memory_order_relaxed) && (K = Next.fetch_add(1)) < ToRead;) {
        TToRead& R = FToRead[static_cast<std::size_t>(K)];
        TFileFacts Opened;
        FOwn[static_cast<std::size_t>(R.Own)] = Reader.Read(FCandidates.Strings(R.Candidate), Opened);
        // Kept under the file as it was read: where it changed since the search, the next search
        // finds it so.
        if (Opened.Identity != TFileIdentity())
          R.Key = {Opened.Identity.Device, Opened.Identity.Inode, Opened.Size, Opened.ModifiedNs};
        Done.fetch_add(1, std::memory_order_release);
      }
      const std::lock_guard<std::mutex> Hold(Mutex);
      if (--Running == 0) AllDone.notify_one();
    };
    if (FOptions.Stopped && FOptions.Stopped()) Stop = true;
    std::vector<std::jthread> Pool;
    Pool.reserve(Readers);
    for (unsigned I = 0; I < Readers; ++I)
      Pool.emplace_back(Work);

    int Reported = 0;
    std::unique_lock<std::mutex> Hold(Mutex);
    while (!AllDone.wait_for(Hold, std::chrono::milliseconds(100), [&] { return Running == 0; })) {
      Hold.unlock();
      if (FOptions.Stopped && FOptions.Stopped()) Stop = true;
      const int Now = Done.load(std::memory_order_acquire);
      if (Now != Reported && FOptions.OnProgress) FOptions.OnProgress(Now, ToRead);
      Reported = Now;
      Hold.lock();
    }
    Hold.unlock();
    Pool.clear();
    FReadCount = Done.load();
    if (FOptions.OnProgress && FReadCount != Reported) FOptions.OnProgress(FReadCount, ToRead);
    FOutcome.Read = FReadCount;
    if (FReadCount < ToRead) {
      FOutcome.Stopped = true;
      // The files no reader reached: their candidates stay unknown.
      std::vector<bool> Reached(FOwn.size(), true);
      for (const TToRead& R : FToRead)
        Reached[static_cast<std::size_t>(R.Own)] = FOwn[static_cast<std::size_t>(R.Own)].Read ||
                                                   !FOwn[static_cast<std::size_t>(R.Own)].Reason.empty();
      for (std::int64_t& W : FWhere)
        if (W < 0 && W != TCandidateTags::kUnknown && !Reached[static_cast<std::size_t>(-1 - W)])
          W = TCandidateTags::kUnknown;
    }
  }

  void Count() {
    for (std::size_t I = 0; I < FWhere.size(); ++I) {
      const std::int64_t W = FWhere[I];
      if (W == TCandidateTags::kUnknown) continue;
      const bool Read = W >= 0 ? FImage->View(static_cast<std::size_t>(W)).Read
                               : FOwn[static_cast<std::size_t>(-1 - W)].Read;
      if (!Read) ++FOutcome.Failed;
    }
  }

  // Written when it gains an entry or an entry's day of use moves: a run that asks for nothing new
  // writes nothing, and one a day refreshes the days.
  bool NeedsWrite() const {
    for (const TToRead& R : FToRead) {
      const TTagRead& Read = FOwn[static_cast<std::size_t>(R.Own)];
      if (Read.Read || (!Read.Reason.empty() && !Read.Transient)) return true;
    }
    for (std::size_t I = 0; I < FSeen.size(); ++I)
      if (FSeen[I] && FImage->Record(I).LastSeenDay < FToday) return true;
    return false;
  }

  std::vector<TTagEntry> EntriesToKeep() const {
    std::vector<TTagEntry> Entries;
    Entries.reserve(FImage->Count() + FToRead.size());
    for (const TToRead& R : FToRead) {
      const TTagRead& Read = FOwn[static_cast<std::size_t>(R.Own)];
      if (Read.Read || (!Read.Reason.empty() && !Read.Transient))
        Entries.push_back({R.Key, FToday, ViewOf(Read)});
    }
    for (std::size_t I = 0; I < FImage->Count(); ++I) {
      TTagEntry E = FImage->Entry(I);
      if (FSeen[I]) E.LastSeenDay = std::max(E.LastSeenDay, FToday);
      Entries.push_back(E);
    }
    return Entries;
  }

  const TCandidateList& FCandidates;
  const TTagPassOptions& FOptions;
  const std::uint32_t FToday;
  TTagPassOutcome FOutcome;
  std::unique_ptr<TTagCacheFile> FFile;
  std::shared_ptr<TTagCacheImage> FImage;
  std::vector<bool> FSeen; // by record of FImage: a candidate is that file
  std::vector<TToRead> FToRead;
  std::vector<TTagRead> FOwn;
  std::vector<std::int64_t> FWhere;
  int FReadCount = 0;
};

TTagView TCandidateTags::Tags(int Candidate) const {
  const std::int64_t W = FWhere.at(static_cast<std::size_t>(Candidate));
  if (W == kUnknown) return {};
  if (W >= 0) return FImage->View(static_cast<std::size_t>(W));
  return ViewOf(FOwn[static_cast<std::size_t>(-1 - W)]);
}

TTagPassOutcome ReadCandidateTags(const TCandidateList& Candidates, const TTagPassOptions& Options) {
  return TTagPass(Candidates, Options).Run();
}
