// TFindFile over folders whose names are kept from one search to the next: later searches still see
// every change made in between.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "tests/components/FinderRecorder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using namespace findtest;

namespace {

struct TSearchResult {
  std::vector<std::string> Events;
  std::vector<std::int64_t> Sizes;
};

TSearchResult Search(const std::string& Filename, const std::shared_ptr<TFolderListings>& Listings) {
  TFindFile Finder;
  Finder.SetFolderListings(Listings);
  Finder.SetLocation(Win(""));
  Finder.SetFilename(Filename);
  TRecorder R;
  R.Attach(Finder);
  TSearchResult Result;
  Finder.SetOnFound([&](TObject*, const std::string& Folder, TSearchRec& Rec) {
    R.Events.push_back("F " + Folder + "|" + Rec.Name);
    Result.Sizes.push_back(Rec.Size);
  });
  Finder.StartSearch();
  Result.Events = R.Events;
  return Result;
}

// Listings kept from one search to the next, made once the clock has moved on from the last change:
// with no tick to allow for, the next search's reads are all kept.
std::shared_ptr<TFolderListings> SettledListings() {
  WaitForTimestampTick();
  return std::make_shared<TFolderListings>(0);
}

} // namespace

TEST(FindFileReuseTest, LaterSearchesSeeFilesAndFoldersChangedInBetween) {
  TTree T({"a", "b"}, {{"a/one.mp3", "1"}, {"b/two.mp3", "22"}, {"b/gone.mp3", ""}, {"x.ogg", ""}});
  const auto Listings = SettledListings();
  const std::vector<std::string> First{
      "N T:\\", "N T:\\a", "F T:\\a|one.mp3", "N T:\\b", "F T:\\b|gone.mp3", "F T:\\b|two.mp3", "C"};
  ASSERT_EQ(Search("*.mp3", Listings).Events, First);
  ASSERT_EQ(Search("*.ogg", Listings).Events,
            (std::vector<std::string>{"N T:\\", "F T:\\|x.ogg", "N T:\\a", "N T:\\b", "C"}));

  // Between searches: a file removed, one added, one grown, a folder added and one made a link.
  ASSERT_EQ(::unlink(T.Host("b/gone.mp3").c_str()), 0);
  T.Write("b/new.mp3", "");
  T.Write("a/one.mp3", "12345");
  T.Write("c/three.mp3", "");
  T.Link("d", "a");
  const TSearchResult Second = Search("*.mp3", Listings);
  const std::vector<std::string> Expected{"N T:\\",
                                          "N T:\\a",
                                          "F T:\\a|one.mp3",
                                          "N T:\\b",
                                          "F T:\\b|new.mp3",
                                          "F T:\\b|two.mp3",
                                          "N T:\\c",
                                          "F T:\\c|three.mp3",
                                          "N T:\\d",
                                          "F T:\\d|one.mp3",
                                          "C"};
  EXPECT_EQ(Second.Events, Expected);
  EXPECT_EQ(Second.Sizes, (std::vector<std::int64_t>{5, 0, 2, 0, 5}));
}
