// Naming and filling numbered folders, and telling which ones the clearing emptied.
#include "fill/NumberedFolders.h"

#include <algorithm>
#include <climits>

#include "fill/PlayNumbers.h"
#include "platform/Platform.h"

// Hands out the numbered folders copies land in and picks out those that a clearing emptied. The
// constructor indexes the root's numbered names, and MoveToRoom steps through the numbers past
// names that are files or full folders. Landed and KeepTogether call it when the current folder is
// full or too short of room. FIndex only grows, so a folder once left is not handed out again.
bool IsNumberedFolderName(const std::string& Name) {
  if (Name.size() < 3) return false;
  for (const char C : Name)
    if (C < '0' || C > '9') return false;
  return true;
}

std::string NumberedFolderName(int Index, int Width) {
  return Format("%0*d", Width, Index);
}

// With 100 a folder and 99950 copies, (99950 + 99) / 100 gives 1000, so the names take 4 digits;
// each numbered name in the root raises that by one.
int FolderNumberWidth(int PerFolder, std::int64_t MostCopies, const std::vector<TRootEntry>& Root) {
  if (PerFolder <= 0) return NumberWidth(0);
  // Each folder the fill makes takes PerFolder copies but the last; each numbered name already
  // there is passed over or takes at least one: together a bound on the largest number it reaches.
  std::int64_t Largest = (std::max<std::int64_t>(MostCopies, 0) + PerFolder - 1) / PerFolder;
  for (const TRootEntry& Entry : Root)
    if (IsNumberedFolderName(Entry.Name)) ++Largest;
  return NumberWidth(Largest);
}

TFolderSequence::TFolderSequence(int PerFolder, const std::vector<TRootEntry>& Root, int Width)
    : FPerFolder(PerFolder), FWidth(Width) {
  // FFolder stays empty here, which the other methods read as landing in the root.
  if (FPerFolder <= 0) return;
  for (const TRootEntry& Entry : Root)
    if (IsNumberedFolderName(Entry.Name)) FRoot.emplace(Entry.Name, Entry);
  MoveToRoom();
}

void TFolderSequence::Landed() {
  if (FFolder.empty()) return;
  if (++FHeld >= FPerFolder) MoveToRoom();
}

void TFolderSequence::KeepTogether(int Count) {
  // With 100 a folder and 95 held, 12 copies move on, while 120 stay, since no folder could hold
  // them together.
  if (FFolder.empty() || Count > FPerFolder || FPerFolder - FHeld >= Count) return;
  MoveToRoom();
}

void TFolderSequence::MoveToRoom() {
  while (FIndex < INT_MAX) {
    FFolder = NumberedFolderName(++FIndex, FWidth);
    const auto Found = FRoot.find(FFolder);
    if (Found == FRoot.end()) {
      FExists = false;
      FHeld = 0;
      return;
    }
    // A file holds this name, so no folder can be made under it.
    if (!Found->second.Folder) continue;
    if (Found->second.Entries < FPerFolder) {
      FExists = true;
      // Counting starts from what the folder holds already: with 100 a folder and 40 entries, it
      // takes 60 more.
      FHeld = Found->second.Entries;
      return;
    }
  }
}

std::vector<std::string> EmptiedFolders(int PerFolder, const std::vector<TRootEntry>& Before,
                                        const std::vector<TRootEntry>& After) {
  std::vector<std::string> Emptied;
  if (PerFolder <= 0) return Emptied;
  std::map<std::string, int> Held;
  for (const TRootEntry& Entry : Before)
    if (Entry.Folder) Held[Entry.Name] = Entry.Entries;
  for (const TRootEntry& Entry : After) {
    if (!Entry.Folder || Entry.Entries != 0 || !IsNumberedFolderName(Entry.Name)) continue;
    const auto Was = Held.find(Entry.Name);
    // A folder that was empty before the clearing, or not listed then, was not emptied by it and
    // stays.
    if (Was != Held.end() && Was->second > 0) Emptied.push_back(Entry.Name);
  }
  return Emptied;
}
