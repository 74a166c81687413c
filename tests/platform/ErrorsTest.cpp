// errno to Windows error numbers, read by the call and its context, and their texts.
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/ErrorsInternal.h"

namespace {

using enum TSysCall;
constexpr TErrorSide Source = TErrorSide::Source;
constexpr TErrorSide Target = TErrorSide::Target;
constexpr TErrorSide Settings = TErrorSide::Settings;

TEST(ErrorsTest, MapsErrnoToWindowsNumbers) {
  // Columns: errno, the call that gave it, its side, Windows error number. Without a context the
  // call and the side never change the number, and the error keeps all three.
  const struct {
    int Errno;
    TSysCall Call;
    TErrorSide Side;
    TOSError Expected;
  } Cases[] = {
      {ENOENT, Open, Source, 2},         {ENOTDIR, Open, Source, 3},        {EMFILE, Open, Source, 4},
      {ENFILE, Openat, Target, 4},       {EACCES, Open, Source, 5},         {EPERM, Unlink, Target, 5},
      {EISDIR, Open, Target, 5},         {ENOMEM, Read, Source, 8},         {EROFS, Open, Target, 19},
      {ENODEV, Open, Source, 21},        {ENXIO, Open, Source, 21},         {ENOMEDIUM, Read, Source, 21},
      {EBUSY, Unlinkat, Target, 32},     {ETXTBSY, Open, Target, 32},       {EEXIST, Open, Target, 80},
      {EINVAL, Open, Source, 87},        {ENOSPC, Write, Target, 112},      {EDQUOT, Fsync, Target, 112},
      {ENAMETOOLONG, Open, Source, 206}, {ECANCELED, Read, Source, 1223},   {EILSEQ, Stat, Source, 123},
      {EFBIG, Write, Target, 223},       {ENOTCONN, Readdir, Target, 1167}, {EIO, Syncfs, Target, 1117},
      {EAGAIN, Read, Source, 1117},      {ELOOP, Open, Source, 1117},       {0, Close, Target, 1117},
      {100000, Mkdir, Settings, 1117},
  };
  for (const auto& [Errno, Call, Side, Expected] : Cases) {
    SCOPED_TRACE(std::to_string(Errno) + " " + std::strerror(Errno));
    EXPECT_EQ(WinErrorFromErrno(Errno), Expected);
    const TSysError Error = ReadErrno(Errno, Call, Side);
    EXPECT_EQ(Error.Number, Expected);
    EXPECT_EQ(Error.Errno, Errno);
    EXPECT_EQ(Error.Call, Call);
    EXPECT_EQ(Error.Side, Side);
  }
}

TEST(ErrorsTest, ContextChangesWhatSomeErrnosMean) {
  const TErrnoContext None;
  TErrnoContext Name; // a creation of a free name in a folder that takes names
  Name.MakesName = Name.NameFree = Name.FolderTakesNames = true;
  TErrnoContext Taken = Name; // a read-only file holds the name
  Taken.NameFree = false;
  TErrnoContext Closed = Name; // the folder takes no names
  Closed.FolderTakesNames = false;
  TErrnoContext Missing; // a folder on the way is missing
  Missing.FolderMissing = true;
  TErrnoContext FuseFat;
  FuseFat.OnFuseFat = true;
  TErrnoContext FuseFatName = Name;
  FuseFatName.OnFuseFat = true;
  TErrnoContext KernelName = Name; // the same on a file system of the kernel's own
  KernelName.OnKernelFileSystem = true;

  // Columns: errno, call, context, what it means.
  const struct {
    int Errno;
    TSysCall Call;
    const TErrnoContext& Context;
    TOSError Expected;
  } Cases[] = {
      // A name the target will not hold, whatever the driver answers.
      {EINVAL, Open, Name, 123},
      {EINVAL, Renameat2, Name, 123},
      {EILSEQ, Rename, Name, 123},
      {ENAMETOOLONG, Mkdir, Name, 123},
      {ENAMETOOLONG, Open, None, 206}, // opening an existing file makes no name
      {EINVAL, Open, None, 87},
      {EPERM, Open, Name, 123},
      {EACCES, Open, Name, 123},
      {ENOENT, Open, Name, 123},
      {EACCES, Open, Taken, 5}, // refused for the mode of the file there
      {EACCES, Open, Closed, 5},
      {ENOENT, Open, Closed, 2},
      // Found missing: the file, or the folder on the way.
      {ENOENT, Open, None, 2},
      {ENOENT, Open, Missing, 3},
      {ENOENT, Unlink, Missing, 3},
      // A taken name at a rename, whatever the driver says.
      {EEXIST, Renameat2, None, 80},
      {ENOTEMPTY, Rename, None, 80},
      {ENOTEMPTY, Unlinkat, None, 1117},
      // fuse.fusefat answers a full stick with EPERM, from a write or a mkdir only.
      {EPERM, Write, FuseFat, 112},
      {EPERM, Mkdir, FuseFatName, 112},
      {EPERM, Write, None, 5},
      {EPERM, Mkdir, Closed, 5},
      {EPERM, Fsync, FuseFat, 5},
      {EPERM, Open, FuseFatName, 123}, // its creation refuses names so too
      // A kernel file system refuses names with EINVAL: EPERM from a rename is the file's refusal
      // (immutable, say), from a write the table's; a creation still reads as FUSE drivers answer.
      {EPERM, Rename, KernelName, 5},
      {EPERM, Renameat2, KernelName, 5},
      {EINVAL, Renameat2, KernelName, 123},
      {EPERM, Open, KernelName, 123},
      {EPERM, Mkdir, KernelName, 123},
      {EPERM, Rename, Name, 123}, // a FUSE driver's rename refuses names so
  };
  for (const auto& [Errno, Call, Context, Expected] : Cases) {
    const TSysError Error = ReadErrno(Errno, Call, Target, Context);
    SCOPED_TRACE(Error.ErrnoName() + " from " + Error.CallName());
    EXPECT_EQ(Error.Number, Expected);
    EXPECT_EQ(Error.Errno, Errno);
    EXPECT_EQ(Error.Call, Call);
    EXPECT_EQ(Error.Side, Target);
  }
}

TEST(ErrorsTest, RenameatTwoLacksNoReplaceOnlyUntilOneSucceeded) {
  // Columns: renameat2's errno, whether a no-replace rename succeeded on the target, the flag missing.
  const struct {
    int Errno;
    bool Supported;
    bool Unsupported;
  } Cases[] = {
      {EINVAL, false, true}, {ENOSYS, false, true},  {EINVAL, true, false},
      {ENOSYS, true, false}, {EEXIST, false, false}, {EPERM, false, false},
  };
  for (const auto& [Errno, Supported, Unsupported] : Cases) {
    SCOPED_TRACE(std::string(strerrorname_np(Errno)) + (Supported ? " after a success" : " at first"));
    errno = Errno;
    EXPECT_EQ(NoReplaceUnsupported(Supported), Unsupported);
  }
}

TEST(ErrorsTest, NamesTheErrnoTheCallAndTheSide) {
  // Columns: the error, its errno's name, its call's, its side's.
  const struct {
    TSysError Error;
    const char* Errno;
    const char* Call;
    const char* Side;
  } Cases[] = {
      {{112, ENOSPC, Write, Target}, "ENOSPC", "write", "target"},
      {{123, EINVAL, Renameat2, Target}, "EINVAL", "renameat2", "target"},
      {{2, ENOENT, Open, Source}, "ENOENT", "open", "source"},
      {{3, ENOENT, Mkdir, Settings}, "ENOENT", "mkdir", "settings"},
      {{1117, EIO, Unlinkat, Target}, "EIO", "unlinkat", "target"},
      {{1117, 100000, Readdir, Target}, "E100000", "readdir", "target"},
      {OwnError(WinError::SourceChanged, Source), "", "", "source"},
      {TSysError(), "", "", ""},
  };
  for (const auto& [Error, Errno, Call, Side] : Cases) {
    SCOPED_TRACE(Error.Number);
    EXPECT_EQ(Error.ErrnoName(), Errno);
    EXPECT_STREQ(Error.CallName(), Call);
    EXPECT_STREQ(Error.SideName(), Side);
  }
  EXPECT_FALSE(TSysError().Failed());
  EXPECT_TRUE(OwnError(WinError::Cancelled).Failed());
}

TEST(ErrorsTest, EveryNumberWeReportHasItsOwnText) {
  EXPECT_EQ(SysErrorMessage(2), "The system cannot find the file specified.");
  EXPECT_EQ(SysErrorMessage(112), "There is not enough space on the disk.");
  EXPECT_EQ(SysErrorMessage(19), "The media is write protected.");
  EXPECT_EQ(SysErrorMessage(5), "Access is denied.");
  EXPECT_EQ(SysErrorMessage(12345), "Error 12345");

  std::set<std::string> Seen;
  for (TOSError Code : {0, 2, 3, 4, 5, 8, 19, 21, 32, 80, 87, 100, 112, 123, 206, 223, 1117, 1167, 1223}) {
    SCOPED_TRACE(Code);
    const std::string Text = SysErrorMessage(Code);
    EXPECT_NE(Text.rfind("Error ", 0), 0u) << Text;
    EXPECT_TRUE(Seen.insert(Text).second) << "shared text: " << Text;
  }
}

} // namespace
