// The values of [Drives]: which mounted file system a label or UUID stands for, and the line that
// names one.
#include "fill/DriveSettings.h"

#include <gtest/gtest.h>

namespace {

TMountedFileSystem FileSystem(const std::string& Point, const std::string& Label, const std::string& Uuid) {
  TMountedFileSystem F;
  F.MountPoint = Point;
  F.Label = Label;
  F.Uuid = Uuid;
  return F;
}

TEST(DriveSettingsTest, ALabelMatchesAsWrittenAndAUuidIgnoringCase) {
  TMountedFileSystems Mounted;
  Mounted.OnDevices = {FileSystem("/media/a", "PLAYER", "1234-ABCD"),
                       FileSystem("/media/b", "Music", "AB12-0001"),
                       FileSystem("/media/c", "MUSIC", "ab12-0002"),
                       FileSystem("/media/d", "TWIN", ""),
                       FileSystem("/media/e", "TWIN", ""),
                       FileSystem("/media/f", "", ""),
                       FileSystem("/media/g", "PRB CAR", "")};
  // Columns: the [Drives] value, the mount points it stands for, the labels it matches only
  // ignoring case.
  const struct {
    const char* Written;
    std::vector<std::string> Points;
    std::vector<std::string> OtherCase;
  } Cases[] = {
      {"LABEL=PLAYER", {"/media/a"}, {}},
      {"label=PLAYER", {"/media/a"}, {}}, // the key word in any case
      {"LABEL=player", {}, {"PLAYER"}},   // one stick in another case is not this one
      {"LABEL=Music", {"/media/b"}, {"MUSIC"}},
      {"LABEL=music", {}, {"Music", "MUSIC"}},
      {"LABEL=TWIN", {"/media/d", "/media/e"}, {}},
      {"LABEL=", {}, {}},
      {"LABEL=NOSUCH", {}, {}},
      // Quoted as blkid prints it.
      {"LABEL=\"PRB CAR\"", {"/media/g"}, {}},
      {"LABEL='PRB CAR'", {"/media/g"}, {}},
      {"LABEL=\"prb car\"", {}, {"PRB CAR"}},
      {"LABEL=\"PRB CAR", {}, {}}, // an open quote is part of the label
      {"UUID=\"1234-ABCD\"", {"/media/a"}, {}},
      {"UUID=1234-abcd", {"/media/a"}, {}},
      {"uuid=AB12-0002", {"/media/c"}, {}},
      {"UUID=AB12", {}, {}},
      {"/media/a", {}, {}}, // a folder names no file system
  };
  for (const auto& [Written, Points, OtherCase] : Cases) {
    SCOPED_TRACE(Written);
    const TDriveSetting Setting = ParseDriveSetting(Written);
    std::vector<std::string> Found;
    for (const TMountedFileSystem* F : MatchingFileSystems(Setting, Mounted))
      Found.push_back(F->MountPoint);
    EXPECT_EQ(Found, Points);
    EXPECT_EQ(LabelsOfOtherCase(Setting, Mounted), OtherCase);
  }
  EXPECT_TRUE(NamesFileSystem("Label=X"));
  EXPECT_FALSE(NamesFileSystem("/media/LABEL=X"));
  EXPECT_EQ(ParseDriveSetting("LABEL=MY STICK").Value, "MY STICK");
  EXPECT_EQ(ParseDriveSetting("LABEL=\"\"").Value, "");
}

TEST(DriveSettingsTest, TheLineToPasteNamesALabelOnlyWhereItIsTheOnlyOne) {
  TMountedFileSystems Mounted;
  Mounted.OnDevices = {FileSystem("/media/a", "PLAYER", "1234-ABCD"),
                       FileSystem("/media/d", "TWIN", "AAAA-0001"),
                       FileSystem("/media/e", "TWIN", "AAAA-0002"), FileSystem("/media/f", "", "")};
  EXPECT_EQ(DrivesLineFor('f', Mounted.OnDevices[0], Mounted), "F=LABEL=PLAYER");
  EXPECT_EQ(DrivesLineFor('G', Mounted.OnDevices[1], Mounted), "G=UUID=AAAA-0001");
  EXPECT_EQ(DrivesLineFor('F', Mounted.OnDevices[3], Mounted), "F=/media/f");
  // A fill refuses the whole file system, the kernel's own and one that holds a mount place: no line
  // offers them, by any name.
  TMountedFileSystem Whole = FileSystem("/", "ROOT", "0000-0001"), Pseudo = FileSystem("/sys", "", "");
  Pseudo.Type = "sysfs";
  Mounted.OnDevices = {Whole,
                       Pseudo,
                       FileSystem("/", "", ""),
                       FileSystem("/mnt", "DATA", "AAAA-0003"),
                       FileSystem("/media", "", "AAAA-0004"),
                       FileSystem("/run/media/ann", "ANN", "")};
  for (const TMountedFileSystem& Refused : Mounted.OnDevices)
    EXPECT_EQ(DrivesLineFor('F', Refused, Mounted), "") << Refused.MountPoint;
}

TEST(DriveSettingsTest, ALetterMayCarryItsColon) {
  // Columns: the Letter setting, what the drive test sees.
  const std::pair<const char*, const char*> Cases[] = {
      {"F:", "F"}, {"f:", "f"}, {"F", "F"}, {"", ""}, {":", ":"}, {"F::", "F::"}, {"1:", "1:"}, {"FF", "FF"},
  };
  for (const auto& [Written, Seen] : Cases) {
    SCOPED_TRACE(Written);
    EXPECT_EQ(LetterSetting(Written), Seen);
  }
}

} // namespace
