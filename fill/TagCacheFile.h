// The tag cache's file in the user's cache folder: read whole, a damaged one set aside and rebuilt,
// written under a temporary name, flushed and renamed, with a lock so that two runs at once keep it
// whole and keep each other's entries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fill/TagCache.h"
#include "platform/Files.h"

class TTagCacheFile {
public:
  // Entries that no run has asked for in this many days go at the next write.
  static constexpr std::uint32_t kKeepDays = 90;
  // How long a run waits for another run's read or write of the file.
  static constexpr int kLockWaitMs = 5000;

  // Folder: the cache's folder in Windows form (TagCacheFolder()), made when first written.
  explicit TTagCacheFile(std::string Folder);

  const std::string& Path() const { return FPath; }
  const std::string& SetAsidePath() const { return FBad; }

  // What the file holds now: empty when it is missing; a damaged file is set aside (SetAsidePath) and
  // a warning says so, and the cache starts empty.
  TTagCacheImage Load(std::vector<std::string>& Warnings);
  // Writes Entries (any order; a key given twice keeps its first entry) together with the entries
  // another run wrote since Load, leaving out those not asked for in kKeepDays before Today. False,
  // with a warning, when the file could not be written; the old file then stays as it was.
  bool Save(std::vector<TTagEntry> Entries, std::uint32_t Today, std::vector<std::string>& Warnings);

private:
  bool ReadFile(std::string& Bytes, TFileFacts& Facts, TSysError& Error) const;
  bool MakeFolder(TSysError& Error) const;
  TSysError WriteFile(const std::string& Bytes) const;

  std::string FFolder;
  std::string FPath;
  std::string FPart;
  std::string FLock;
  std::string FBad;
  bool FLoaded = false; // Load found a file, as FLoadedFacts says
  TFileFacts FLoadedFacts;
};

// Today as days since 1970, in UTC.
std::uint32_t TagCacheToday();
