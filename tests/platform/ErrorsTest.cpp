// errno to Windows error numbers, and their texts.
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace {

TEST(ErrorsTest, MapsErrnoToWindowsNumbers) {
  // Columns: errno, Windows error number.
  const std::pair<int, TOSError> Cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3},    {EMFILE, 4},      {ENFILE, 4},         {EACCES, 5},
      {EPERM, 5},    {EISDIR, 5},     {ENOMEM, 8},      {EROFS, 19},         {ENODEV, 21},
      {ENXIO, 21},   {ENOMEDIUM, 21}, {EBUSY, 32},      {ETXTBSY, 32},       {EEXIST, 80},
      {EINVAL, 87},  {ENOSPC, 112},   {EDQUOT, 112},    {ENAMETOOLONG, 206}, {ECANCELED, 1223},
      {EILSEQ, 123}, {EFBIG, 223},    {ENOTCONN, 1167}, {EIO, 1117},         {EAGAIN, 1117},
      {ELOOP, 1117}, {0, 1117},       {100000, 1117},
  };
  for (const auto& [Errno, Expected] : Cases) {
    SCOPED_TRACE(std::to_string(Errno) + " " + std::strerror(Errno));
    EXPECT_EQ(WinErrorFromErrno(Errno), Expected);
  }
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
