// What the clearing would reach, compared by identity with the sources and the candidates.
#include "fill/ClearingOverlap.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "fill/FillPlan.h"
#include "platform/Drives.h"
#include "platform/Files.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class ClearingOverlapTest : public ::testing::Test {
protected:
  void SetUp() override {
    WriteFile(Stick / "old.mp3", "old");
    WriteFile(Stick / "Music/c.mp3", "on the stick");
    WriteFile(Stick / "Music/deep/d.mp3", "deeper on the stick");
    WriteFile(Source / "a.mp3", "a source");
    MapDrive('F', Stick);
    Extensions.Add("mp3");
  }
  void TearDown() override {
    for (auto It = Mounts.rbegin(); It != Mounts.rend(); ++It)
      ::umount2(It->c_str(), MNT_DETACH);
    ResetDriveMap();
  }

  bool Bind(const fs::path& Bound, const fs::path& Folder) {
    fs::create_directories(Folder);
    if (::mount(Bound.c_str(), Folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    Mounts.push_back(Folder);
    return true;
  }

  // The refusal's message for source folder Written, its candidates found in the folders (host
  // paths) with the names given; "" when the run may go on.
  std::string Refusal(const std::string& Written,
                      const std::vector<std::pair<fs::path, std::string>>& Found) {
    // With the size and identity the search gives (links followed), or none for a candidate that
    // was added by hand.
    TCandidateList Candidates;
    for (const auto& [Folder, Name] : Found) {
      struct stat Info {};
      if (WithRecords && ::stat((Folder / Name).c_str(), &Info) == 0)
        Candidates.Add(ToWindowsPath(Folder.string()), Name, Info.st_size,
                       {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)});
      else
        Candidates.Add(ToWindowsPath(Folder.string()), Name);
    }
    // The reach is the plan's, as the run's refusal has it.
    TTargetRoot Root;
    if (!Root.Open("F:\\")) return "the target cannot be opened";
    const TPlanInputs Inputs{"F", &Extensions};
    const TFillPlan Plan = PlanFill(Inputs, Root, nullptr);
    try {
      RefuseSourcesTheClearingReaches("F", Plan.Reach, {{Written, ResolvedHostPath(ExpandFileName(Written))}},
                                      Candidates);
    } catch (const Exception& E) {
      return E.Message();
    }
    return "";
  }

  TTempDir Temp;
  const fs::path Stick = Temp / "stick";
  const fs::path Source = Temp / "source";
  TStringList Extensions;
  std::vector<fs::path> Mounts;
  bool WithRecords = true;
};

TEST_F(ClearingOverlapTest, SourcesReachedThroughLinksAreRefusedNamingSourceAndTarget) {
  fs::create_directory_symlink(Stick / "Music", Source / "link");
  fs::create_symlink(Stick / "old.mp3", Source / "l.mp3");
  fs::create_directory_symlink(Stick / "Music", Temp / "music-view");
  const std::string Src = Source.string();
  // Columns: what the case is, the source folder as written, where its candidates were found, the
  // refusal (empty: none).
  struct Row {
    const char* Name;
    std::string Written;
    std::vector<std::pair<fs::path, std::string>> Found;
    std::string Refusal;
  };
  const Row Rows[] = {
      {"apart", Src, {{Source, "a.mp3"}}, ""},
      {"a folder link into the stick",
       Src,
       {{Source, "a.mp3"}, {Source / "link", "c.mp3"}, {Source / "link/deep", "d.mp3"}},
       "The source folder \"" + Src + "\" reaches the target drive F: at \"" + Src +
           "/link\"; nothing was deleted."},
      {"a link to a file of the stick",
       Src,
       {{Source, "a.mp3"}, {Source, "l.mp3"}},
       "The source folder \"" + Src + "\" holds \"" + Src +
           "/l.mp3\", a file that the clearing of F: would delete; nothing was deleted."},
      {"the source is a link to a folder of the stick",
       (Temp / "music-view"),
       {{Temp / "music-view", "c.mp3"}},
       "The source folder \"" + (Temp / "music-view") +
           "\" lies on the target drive F:; nothing was deleted."},
  };
  // With the search's records a folder is asked only where a candidate is one of the files the
  // clearing deletes; without them, always.
  for (const bool Records : {true, false}) {
    WithRecords = Records;
    for (const Row& R : Rows) {
      SCOPED_TRACE(std::string(R.Name) + (Records ? ", with records" : ", added by hand"));
      EXPECT_EQ(Refusal(R.Written, R.Found), R.Refusal);
    }
  }
}

TEST_F(ClearingOverlapTest, ABindMountCountsAsTheFolderItShows) {
  // The stick's folder shown elsewhere as a source; a folder above a source shown as a stick folder;
  // the sources shown inside the stick, where the clearing never goes.
  if (!Bind(Stick / "Music", Temp / "musicview")) GTEST_SKIP() << "cannot bind-mount here";
  ASSERT_TRUE(Bind(Source, Stick / "backup"));
  fs::create_directories(Stick / "holder/inner");
  ASSERT_TRUE(Bind(Stick / "holder", Temp / "holderview"));
  const std::string View = (Temp / "musicview");
  EXPECT_EQ(Refusal(View, {{Temp / "musicview", "c.mp3"}, {Temp / "musicview/deep", "d.mp3"}}),
            "The source folder \"" + View + "\" lies on the target drive F:; nothing was deleted.");
  const std::string Inner = (Temp / "holderview/inner");
  EXPECT_EQ(Refusal(Inner, {}),
            "The source folder \"" + Inner + "\" lies on the target drive F:; nothing was deleted.");
  EXPECT_EQ(Refusal(Source.string(), {{Source, "a.mp3"}}), "");
}

} // namespace
