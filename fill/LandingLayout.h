// What a fill keeps from the clearing to its end to lay its copies out as the settings ask: the
// numbered folder and the play number each copy lands with, the playlist of those that landed, and
// the room both take on the medium.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fill/LayoutSettings.h"
#include "fill/NumberedFolders.h"
#include "fill/Playlist.h"
#include "platform/Platform.h"

// The entries directly in Root ("F:\"), each numbered folder with what it holds; empty when Root
// cannot be listed.
std::vector<TRootEntry> ListRootEntries(const std::string& Root);

// Last in the clearing: removes the numbered folders it emptied (Before: the root as listed before
// it began) and gives their Windows paths.
std::vector<std::string> RemoveEmptiedFolders(const TLayoutSettings& Settings, const std::string& Root,
                                              const std::vector<TRootEntry>& Before);

// Where a layout stood, for putting it back: copies that landed since are taken back.
struct TLayoutMark {
  TFolderSequence Folders;
  int Number = 1;
  std::string LastFolder;
  int FoldersUsed = 0;
  std::int64_t PlaylistBytes = 0;
  int PlaylistLines = 0;
};

class TLandingLayout {
public:
  // Every copy in the root under its own name, no playlist.
  TLandingLayout() = default;
  // Root is the target's root ("F:\") as the clearing left it, listed in Entries; Width the digits
  // of the play numbers (PlayNumberWidth), FolderWidth those of the numbered folders
  // (FolderNumberWidth), Separator the playlist's (PlaylistSeparator).
  TLandingLayout(const TLayoutSettings& Settings, const std::string& Root,
                 const std::vector<TRootEntry>& Entries, int Width, int FolderWidth, char Separator);

  const TLayoutSettings& Settings() const { return FSettings; }
  bool WritesPlaylist() const { return !FSettings.Playlist.empty(); }

  // Where the next copy lands: its folder with its final "\" ("F:\001\", the root when no folders),
  // and what opens its name ("0042 ", "" when not numbered).
  std::string Folder() const;
  std::string Prefix() const;
  // The next copy's folder is still to be made.
  bool FolderMissing() const { return FFolders.Missing(); }
  // Makes the next copy's folder where it is still missing.
  TSysError MakeFolder();
  // The next Count copies belong together: they go into one folder where one can hold them.
  void KeepTogether(int Count) { FFolders.KeepTogether(Count); }
  // Where it stands now, and back to where it stood at Mark (the folders made since stay made).
  TLayoutMark Mark() const {
    return {FFolders, FNumber, FLastFolder, FFoldersUsed, FPlaylist.Bytes(), FPlaylist.Lines()};
  }
  void Restore(const TLayoutMark& Mark);
  // A dry run's: counts the next copy's folder as made, with nothing written.
  void FolderForeseen() { FFolders.Made(); }
  // The next copy landed as Name in Folder(): the play number moves on, the folder fills, and the
  // playlist gains its line. Returns the bytes that line takes.
  std::int64_t Landed(const std::string& Name, const std::string& Info = "");
  // The play number of the last copy that landed (0 before the first, and when not numbered).
  int LastNumber() const { return FSettings.Numbered ? FNumber - 1 : 0; }
  // The folder of the last copy that landed, as the playlist names it ("001"; "" for the root).
  const std::string& LastFolder() const { return FLastFolder; }

  // The most bytes the playlist line of a copy of a source named Name can take, whatever name and
  // number it lands under: what is held back for it until it lands. Info is its playlist's line
  // before it (ExtInfLine), "" for none.
  std::int64_t LineBound(const std::string& Name, const std::string& Info = "") const;
  // The bytes of the playlist's first line, counted against the budget from the start.
  std::int64_t HeaderBytes() const;
  const TPlaylist& Playlist() const { return FPlaylist; }
  // The folders this fill has landed copies in.
  int FoldersUsed() const { return FFoldersUsed; }
  // Writes the playlist under a temporary name of this run (Tag), flushes it and gives it its name in
  // the root; a failed try leaves no file behind. Landed is its Windows path.
  TSysError WritePlaylist(const std::string& Tag, std::string& Landed) const;

private:
  TLayoutSettings FSettings;
  std::string FRoot;
  TFolderSequence FFolders;
  int FWidth = 3;
  int FNumber = 1;
  std::string FLastFolder;
  int FFoldersUsed = 0;
  TPlaylist FPlaylist;
};
