// Numbered folders, play numbers and the playlist while a fill lands its copies.
#include "fill/LandingLayout.h"

#include "fill/PlayNumbers.h"
#include "fill/SafeWrite.h"
#include "fill/TemporaryNames.h"

std::vector<TRootEntry> ListRootEntries(const std::string& Root) {
  std::vector<TRootEntry> Entries;
  std::vector<TSearchRec> Found;
  if (!ListFolder(Root + "*", faAnyFile, Found)) return Entries;
  for (const TSearchRec& Rec : Found) {
    TRootEntry& Entry = Entries.emplace_back();
    Entry.Name = Rec.Name;
    Entry.Folder = (Rec.Attr & faDirectory) != 0;
    // Only numbered folders are asked what they hold: no other folder is filled or removed.
    std::vector<TSearchRec> Inside;
    if (Entry.Folder && IsNumberedFolderName(Rec.Name) &&
        ListFolder(Root + Rec.Name + "\\*", faAnyFile, Inside))
      Entry.Entries = static_cast<int>(Inside.size());
  }
  return Entries;
}

std::vector<std::string> RemoveEmptiedFolders(const TLayoutSettings& Settings, const std::string& Root,
                                              const std::vector<TRootEntry>& Before) {
  std::vector<std::string> Removed;
  if (Settings.FilesPerFolder <= 0) return Removed;
  // Only an empty folder is removed: one that gained an entry since the listing stays.
  for (const std::string& Name : EmptiedFolders(Settings.FilesPerFolder, Before, ListRootEntries(Root)))
    if (RemoveEmptyFolder(Root + Name) == WinError::Success) Removed.push_back(Root + Name);
  return Removed;
}

TLandingLayout::TLandingLayout(const TLayoutSettings& Settings, const std::string& Root,
                               const std::vector<TRootEntry>& Entries, int Width, int FolderWidth,
                               char Separator)
    : FSettings(Settings), FRoot(Root), FFolders(Settings.FilesPerFolder, Entries, FolderWidth),
      FWidth(Width), FPlaylist(Separator) {}

std::string TLandingLayout::Folder() const {
  return FFolders.Folder().empty() ? FRoot : FRoot + FFolders.Folder() + "\\";
}

std::string TLandingLayout::Prefix() const {
  return FSettings.Numbered ? PlayNumberPrefix(FNumber, FWidth) : std::string();
}

TSysError TLandingLayout::MakeFolder() {
  if (!FFolders.Missing()) return {};
  TSysError Result = CreateFolder(FRoot + FFolders.Folder());
  // Made since the root was listed (a copy in flight of this run cannot have), it is used as it is.
  if (Result == WinError::FileExists && DirectoryExists(FRoot + FFolders.Folder())) Result = TSysError();
  if (!Result.Failed()) FFolders.Made();
  return Result;
}

std::int64_t TLandingLayout::Landed(const std::string& Name, const std::string& Info) {
  if (!FFolders.Folder().empty() && (FFoldersUsed == 0 || FFolders.Folder() != FLastFolder)) ++FFoldersUsed;
  FLastFolder = FFolders.Folder();
  const std::int64_t Before = FPlaylist.Bytes();
  if (WritesPlaylist()) FPlaylist.Add(FLastFolder, Name, Info);
  FFolders.Landed();
  ++FNumber;
  return FPlaylist.Bytes() - Before;
}

void TLandingLayout::Restore(const TLayoutMark& Mark) {
  // A folder made since is there on the target: it is used again as it is.
  const bool Made = !FFolders.Missing() && FFolders.Folder() == Mark.Folders.Folder();
  FFolders = Mark.Folders;
  if (Made) FFolders.Made();
  FNumber = Mark.Number;
  FLastFolder = Mark.LastFolder;
  FFoldersUsed = Mark.FoldersUsed;
  FPlaylist.CutTo(Mark.PlaylistBytes, Mark.PlaylistLines);
}

std::int64_t TLandingLayout::LineBound(const std::string& Name, const std::string& Info) const {
  if (!WritesPlaylist()) return 0;
  // No form makes a name longer than its source's bytes; a twin's " (n)" adds at most 13, a folder
  // past the current one a digit, and the play number may outgrow its width by as much.
  const std::size_t Extra = FFolders.Folder().size() + 2 + (FSettings.Numbered ? FWidth + 3 : 0) + 13;
  return static_cast<std::int64_t>(FPlaylist.LineFor(std::string(Extra, '0'), Name, Info).size());
}

std::int64_t TLandingLayout::HeaderBytes() const {
  return WritesPlaylist() ? TPlaylist().Bytes() : 0;
}

TSysError TLandingLayout::WritePlaylist(const std::string& Tag, std::string& Landed) const {
  Landed = FRoot + FSettings.Playlist;
  // A name the clearing removes should this run not get to the rename.
  const std::string Temporary = FRoot + TemporaryName(Tag, "playlist");
  return WriteSafely(Temporary, Landed, FPlaylist.Text(), TSafeRename::NoReplace);
}
