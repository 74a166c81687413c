// Files by Windows path, opened with POSIX calls; each call returns its TSysError (the Windows error
// number, the errno, the call and the side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Errors.h"
#include "platform/FileIdentity.h"
#include "platform/Types.h"
#include "platform/UniqueFd.h"

class TTargetRoot;

// What the open of a file found: its size, identity and times at that moment.
struct TFileFacts {
  std::int64_t Size = 0;
  TFileIdentity Identity;
  std::int64_t ModifiedNs = 0; // last write, ns since 1970
  std::int64_t ChangedNs = 0;  // last change of data or attributes, ns since 1970
  // Size and times alike: the file was not rewritten in between (to the file system's time grain).
  bool SameContentAs(const TFileFacts& Other) const {
    return Size == Other.Size && Identity == Other.Identity && ModifiedNs == Other.ModifiedNs &&
           ChangedNs == Other.ChangedNs;
  }
};

// An open file; closes itself when it goes out of scope. A file opened for reading is a source, one
// created a target: the side of its errors.
class TFile {
public:
  TFile() = default;

  // Opens an existing file for reading only.
  static TFile OpenRead(const std::string& Path, TSysError& Error);
  // The same, also giving what the open found, so the file need not be asked again.
  static TFile OpenRead(const std::string& Path, TSysError& Error, TFileFacts& Facts);
  // Opens Name, an entry of the folder Root holds, for reading: the entry itself, never what it links
  // to. A link, a folder or any other entry that is no regular file fails with WinError::AccessDenied
  // before anything opens it; no entry, with WinError::FileNotFound.
  static TFile OpenReadIn(const TTargetRoot& Root, const std::string& Name, TSysError& Error);
  // Opens Name, a regular file in the folder Root holds, to append to it: never what a link there
  // leads to (WinError::AccessDenied for anything that is no regular file).
  static TFile OpenAppendIn(const TTargetRoot& Root, const std::string& Name, TSysError& Error);
  // Creates a file for writing: Exclusive fails with WinError::FileExists when the name is taken
  // (the target's own answer, so a case-insensitive stick counts "A.MP3" as taken by "a.mp3");
  // otherwise an existing file is truncated.
  static TFile Create(const std::string& Path, bool Exclusive, TSysError& Error);

  bool IsOpen() const { return FHandle.IsOpen(); }
  // Reads up to Count bytes; Done is what was read (0 at the end). Retries interrupted calls.
  TSysError Read(void* Buffer, std::size_t Count, std::size_t& Done);
  // The same at Offset, leaving the file's position as it was: readers that jump about (a tag reader)
  // need no seek before each read.
  TSysError ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count, std::size_t& Done) const;
  // Writes up to Count bytes; Done is what was stored.
  TSysError Write(const void* Buffer, std::size_t Count, std::size_t& Done);
  TSysError Size(std::int64_t& Bytes) const;
  TSysError Identity(TFileIdentity& Id) const;
  TSysError Facts(TFileFacts& Facts) const;
  // Data on the medium (fsync).
  TSysError Flush();
  // Everything written to this file's file system on the medium (syncfs), and an error when any
  // write-back there failed since this file was opened.
  TSysError FlushFileSystem();
  // Hints that the file is read once from start to end.
  void AdviseSequential();
  // Starts write-back of what was written so far, without waiting.
  void StartWriteBack() const;
  // A second handle of the same open file, with a life of its own; not open when none can be had.
  TFile Duplicate() const;
  TSysError Close();

private:
  TFile(int Handle, TErrorSide Side) : FHandle(Handle), FSide(Side) {}
  TSysError Failed(TSysCall Call) const;
  // A call on a file that is not open.
  TSysError NotOpen() const { return OwnError(WinError::InvalidParameter, FSide); }
  TUniqueFd FHandle;
  TErrorSide FSide = TErrorSide::None;
};

// A regular file (after links) exists at Path; a folder counts as no file.
bool FileExists(const std::string& Path);
bool DirectoryExists(const std::string& Path);
TSysError DeleteFile(const std::string& Path);
TSysError GetFileIdentity(const std::string& Path, TFileIdentity& Id);
// Size, identity and times of the regular file at Path (links followed), without opening it; a folder
// answers WinError::AccessDenied.
TSysError GetFileFacts(const std::string& Path, TFileFacts& Facts);
// The identity of the entry of any kind that stands at Path, links not followed, found by the target's
// own lookup of the name as written (a case-insensitive stick finds "Song.mp3" for "song.mp3"): what a
// rename to Path that never replaces would meet. WinError::FileNotFound when there is none.
TSysError GetEntryIdentity(const std::string& Path, TFileIdentity& Id);
// The size, identity and times of the entry at Path, links not followed, as GetEntryIdentity finds it.
TSysError GetEntryFacts(const std::string& Path, TFileFacts& Facts);
// Size of a file as 64 bits, by opening it for reading (as the caller would open it for a copy).
TSysError GetFileSize64(const std::string& Path, std::int64_t& Bytes);
// Flushes a folder's entries to the medium.
TSysError FlushFolder(const std::string& Path);
// Creates the folder Path, its parent already there, on the target: WinError::FileExists when the
// name is taken, WinError::NameRefused when the target will not hold the name, and on fuse.fusefat
// WinError::DiskFull for its answer to a full stick (the entry it makes all the same is taken back).
TSysError CreateFolder(const std::string& Path);
// How a target renames without replacing: found out on the first rename and kept for the others.
enum class TNoReplace { Unknown, Kernel, CheckFirst };
// Renames the file From to the name To where that name is free; WinError::FileExists when it is
// taken (the target's own answer, so case counts as the target counts it), WinError::NameRefused
// when the target will not hold the name. Where the kernel's no-replace rename is not supported (FUSE
// drivers answer EINVAL), the name is checked first and then renamed, which the caller must guard
// against other writers of the folder; that EINVAL never reads as a refused name.
TSysError RenameNoReplace(const std::string& From, const std::string& To, TNoReplace& How);
// The same for the entry From of any kind (a link itself, never what it leads to) in the folder Root
// holds, to the name To there; WinError::NotReady when nothing is held.
TSysError RenameNoReplaceIn(const TTargetRoot& Root, const std::string& From, const std::string& To,
                            TNoReplace& How);
// Renames the file From to To, replacing a file that has that name (a file of the program's own, never a
// copy: copies land with RenameNoReplace).
TSysError RenameReplacing(const std::string& From, const std::string& To);
// Flushes every file system to its medium (sync(2)): the one flush that reaches a FUSE driver's disk.
void FlushAllFileSystems();
// True when folder Inner is folder Outer or lies below it, told by identity (device and inode) along
// Inner's resolved path, so that a folder reached through a bind mount is found as well.
bool FolderLiesIn(const std::string& Inner, const std::string& Outer);
// Creates an empty file if none exists.
TSysError CreateEmptyFile(const std::string& Path);
// Removes the folder Path only while it is empty; one that holds anything stays, and the answer is
// then WinError::FileExists.
TSysError RemoveEmptyFolder(const std::string& Path);
