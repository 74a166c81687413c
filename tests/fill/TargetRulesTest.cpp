// The name forms and file size limit each kind of target gets.
#include "fill/TargetRules.h"

#include <gtest/gtest.h>

namespace {

// Rules are looked up by the type name alone, so no file system of these kinds has to be mounted.
// The empty name is expected to get the same rules as ext4.
TEST(TargetRulesTest, EachFileSystemTypeGetsItsRules) {
  using F = TNameForm;
  // 64 bits wide from the start, because 4 * GiB - 1 = 4294967295 does not fit a 32-bit int.
  constexpr std::int64_t GiB = std::int64_t{1} << 30;
  struct Row {
    const char* Type;
    // Order counts: vectors compare element by element, so the same forms in another order fail.
    std::vector<TNameForm> Forms;
    TNameLimit Limit;
    // -1 is no possible size; it marks the types that get no limit.
    std::int64_t MaxFileSize;
  };
  const Row Rows[] = {
      {"ext4", {F::AsFound, F::Safe, F::PlainAscii}, TNameLimit::Bytes255, -1},
      {"tmpfs", {F::AsFound, F::Safe, F::PlainAscii}, TNameLimit::Bytes255, -1},
      {"", {F::AsFound, F::Safe, F::PlainAscii}, TNameLimit::Bytes255, -1},
      {"fuse.sshfs", {F::AsFound, F::Safe, F::PlainAscii}, TNameLimit::Bytes255, -1},
      {"vfat", {F::Safe, F::PlainAscii}, TNameLimit::Utf16Units255, 4 * GiB - 1},
      {"msdos", {F::Safe, F::PlainAscii}, TNameLimit::Utf16Units255, 4 * GiB - 1},
      {"exfat", {F::Safe, F::PlainAscii}, TNameLimit::Utf16Units255, -1},
      {"ntfs3", {F::Safe, F::PlainAscii}, TNameLimit::Utf16Units255, -1},
      {"fuseblk", {F::Safe, F::PlainAscii}, TNameLimit::Utf16Units255, -1},
      {"fuse.fusefat", {F::PlainAscii}, TNameLimit::Units208, 2 * GiB - 1},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Type);
    const TTargetRules Rules = TargetRulesFor(R.Type);
    EXPECT_EQ(Rules.Forms, R.Forms);
    EXPECT_EQ(Rules.Limit, R.Limit);
    EXPECT_EQ(Rules.MaxFileSize, R.MaxFileSize);
  }
}

} // namespace
