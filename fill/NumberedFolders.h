// The numbered folders copies land in for players that see only so many files per folder: their
// names, which one the next copy takes, and which ones the clearing may remove.
#pragma once

#include <map>
#include <string>
#include <vector>

// A name of three or more ASCII digits and nothing else: "001", "1000"; not "01", "01a", " 001".
bool IsNumberedFolderName(const std::string& Name);
// The Index-th numbered folder (from 1) of a fill whose folder numbers have Width digits:
// NumberedFolderName(42, 3) is "042", NumberedFolderName(42, 4) "0042". A number wider than Width
// keeps all its digits.
std::string NumberedFolderName(int Index, int Width);

// One name directly in the target's root, as a listing found it.
struct TRootEntry {
  std::string Name;
  bool Folder = false;
  int Entries = 0; // what a folder holds (files and folders), "." and ".." aside
};

// The digits of every numbered folder a fill makes: NumberWidth of the largest folder number it can
// reach, with PerFolder copies a folder, at most MostCopies copies, and Root (the root after the
// clearing) holding numbered names that it may pass over or fill up. Equal widths make name order
// play order past 999 folders too.
int FolderNumberWidth(int PerFolder, std::int64_t MostCopies, const std::vector<TRootEntry>& Root);

// Hands out, in landing order, the folder each copy lands in: "001" until it holds PerFolder
// entries, then "002", ... A numbered folder the root holds already keeps what it holds and takes
// only the rest of its room; a numbered name taken by a file is passed over.
class TFolderSequence {
public:
  // Every copy lands in the root.
  TFolderSequence() = default;
  // PerFolder 0 puts every copy in the root; Root is the root's listing after the clearing, Width
  // the digits of the folders' names (FolderNumberWidth).
  TFolderSequence(int PerFolder, const std::vector<TRootEntry>& Root, int Width = 3);

  // The folder the next copy lands in, "" for the root.
  const std::string& Folder() const { return FFolder; }
  // True when Folder() is still to be made.
  bool Missing() const { return !FFolder.empty() && !FExists; }
  // Folder() has been made.
  void Made() { FExists = true; }
  // A copy landed in Folder(); once it is full, Folder() moves on to the next one with room.
  void Landed();
  // Count copies that belong together (an album) are to land next: where they would fit in one
  // folder but Folder() lacks the room, Folder() moves on to the next one with room.
  void KeepTogether(int Count);

private:
  void MoveToRoom();

  int FPerFolder = 0;
  int FWidth = 3;
  std::map<std::string, TRootEntry> FRoot;
  int FIndex = 0;
  std::string FFolder;
  bool FExists = false;
  int FHeld = 0; // entries in Folder() so far
};

// The numbered folders that the clearing emptied and may remove, in the order of After: only when
// copies land in folders (PerFolder 1 or more), only directly in the root, and only each one that
// held something before the clearing (Before) and holds nothing after it (After). A dry run gives as
// After what the clearing would leave.
std::vector<std::string> EmptiedFolders(int PerFolder, const std::vector<TRootEntry>& Before,
                                        const std::vector<TRootEntry>& After);
