// TFindFile while its own handlers change the tree it walks: a folder reports what it holds once its
// OnNewFolder has returned, and its subfolders are those it holds after its last OnFound, however far
// ahead the walk read and whatever an earlier search kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "components/FindFile.h"
#include "platform/Listing.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

// Big: 10 x 30 folders, where the walk starts its read-ahead helpers; otherwise 4, where it never does.
struct TShape {
  const char* Name;
  bool Threaded;
  bool Big;
};

void PrintTo(const TShape& Shape, std::ostream* Out) {
  *Out << Shape.Name;
}

// "f.mp3" in the root and in every folder.
void Build(const TTree& T, bool Big) {
  T.Write("f.mp3", "");
  for (int A = 0; A < (Big ? 10 : 4); ++A) {
    const std::string Outer = "a" + std::to_string(A);
    T.Write(Outer + "/f.mp3", "");
    for (int B = 0; Big && B < 30; ++B)
      T.Write(Outer + "/b" + std::to_string(10 + B) + "/f.mp3", "");
  }
}

// The relative path of Name in Folder ("" the root).
std::string In(const std::string& Folder, const std::string& Name) {
  return Folder.empty() ? Name : Folder + "/" + Name;
}

// "T:\a1\b12" -> "a1/b12"; "T:\" -> "".
std::string Relative(const std::string& Folder) {
  std::string R = Folder.substr(3);
  std::replace(R.begin(), R.end(), '\\', '/');
  return R;
}

// The events a walk of the tree as it stands gives, from the file system itself: names here are
// lower case, so plain order is the listing's order.
void Reference(const TTree& T, const std::string& Rel, std::vector<std::string>& Events) {
  const std::string Folder = Rel.empty() ? Win("") : Win(Rel);
  Events.push_back("N " + Folder);
  std::set<std::string> Files, Folders;
  for (const auto& E : fs::directory_iterator(T.Host(Rel)))
    (E.is_directory() ? Folders : Files).insert(E.path().filename().string());
  for (const std::string& F : Files)
    if (F.size() > 4 && F.compare(F.size() - 4, 4, ".mp3") == 0) Events.push_back("F " + Folder + "|" + F);
  for (const std::string& Sub : Folders)
    Reference(T, In(Rel, Sub), Events);
}

std::vector<std::string> Reference(const TTree& T) {
  std::vector<std::string> Events;
  Reference(T, "", Events);
  Events.push_back("C");
  return Events;
}

// "" when the events are the expected ones; otherwise the first few missing and extra, or where the
// order first differs (the lists are too long for a plain comparison to show).
std::string Mismatch(const std::vector<std::string>& Got, const std::vector<std::string>& Expected) {
  std::multiset<std::string> Missing(Expected.begin(), Expected.end());
  std::vector<std::string> Extra;
  for (const std::string& E : Got)
    if (const auto It = Missing.find(E); It != Missing.end())
      Missing.erase(It);
    else
      Extra.push_back(E);
  const auto Some = [](const char* What, const auto& Events) {
    std::string Out;
    std::size_t Shown = 0;
    for (const std::string& E : Events)
      if (++Shown <= 5) Out += " [" + E + "]";
    if (Shown > 5) Out += " and " + std::to_string(Shown - 5) + " more";
    return Shown == 0 ? std::string() : What + Out + ";";
  };
  std::string Out = Some("missing", Missing) + Some(" extra", Extra);
  if (Out.empty())
    for (std::size_t I = 0; I < Got.size(); ++I)
      if (Got[I] != Expected[I]) return "out of order from event " + std::to_string(I) + ": [" + Got[I] + "]";
  return Out;
}

class FindFileChangesTest : public ::testing::TestWithParam<TShape> {
protected:
  // One search of "*.mp3" over the tree in the shape's mode; NewFolder and Found run after each event
  // is recorded, with the folder as a relative host path.
  std::vector<std::string> Search(const std::function<void(const std::string&)>& NewFolder = {},
                                  const std::function<void(const std::string&)>& Found = {}) {
    TFindFile F;
    F.SetFolderListings(Listings);
    F.SetLocation(Win(""));
    F.SetFilename("*.mp3");
    F.SetThreaded(GetParam().Threaded);
    std::vector<std::string> Events;
    F.SetOnNewFolder([&](TObject*, const std::string& Folder, bool&) {
      Events.push_back("N " + Folder);
      if (NewFolder) NewFolder(Relative(Folder));
    });
    F.SetOnFound([&](TObject*, const std::string& Folder, TSearchRec& Rec) {
      Events.push_back("F " + Folder + "|" + Rec.Name);
      MostThreads = std::max(MostThreads, ThreadCount());
      if (Found) Found(Relative(Folder));
    });
    F.SetOnComplete([&](TObject*) { Events.push_back("C"); });
    F.StartSearch();
    EXPECT_TRUE(PumpUntil([&] { return !F.Busy(); })) << "no OnComplete in time";
    return Events;
  }

  // In the big tree the walk must have had helpers, or the case proves nothing about them.
  void ExpectHelpersRan() const {
    if (GetParam().Big && std::thread::hardware_concurrency() > 1) {
      EXPECT_GT(MostThreads, Threads + (GetParam().Threaded ? 1 : 0)) << "no read-ahead helper ran";
    }
  }

  // The folder whose first match makes the changes: past the folders after which helpers start.
  std::string Changer() const { return GetParam().Big ? "a3/b20" : ""; }
  std::string Near() const { return GetParam().Big ? "a3/b24" : "a2"; }
  std::string Far() const { return GetParam().Big ? "a4/b15" : "a3"; }
  // A folder whose matches were all reported by then (the changer itself in the flat tree).
  std::string Earlier() const { return GetParam().Big ? "a0" : ""; }

  // Once the tree is made: listings read from now on are kept and count as unchanged while the
  // folders' times stay, so that it is their comparison, not the tick rule, that finds a change.
  void Settle() {
    WaitForTimestampTick();
    Listings = std::make_shared<TFolderListings>(0);
  }

  void SetUp() override {
    std::thread([] {}).join(); // a sanitizer's own thread starts with the first one
    Threads = ThreadCount();
  }

  // Shared by the searches of one case, with the real tick unless settled.
  std::shared_ptr<TFolderListings> Listings = std::make_shared<TFolderListings>();
  std::size_t Threads = 0;
  std::size_t MostThreads = 0;
};

// Lets the helpers read as far ahead as they go before a handler changes what they read.
void LetHelpersReadAhead() {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST_P(FindFileChangesTest, FilesThatOnFoundAddsOrRemovesInLaterFoldersAreReportedAsTheyAreThen) {
  TTree T;
  Build(T, GetParam().Big);
  Settle();
  bool Changed = false;
  const std::vector<std::string> Events = Search({}, [&](const std::string& Folder) {
    if (Changed || Folder != Changer()) return;
    Changed = true;
    LetHelpersReadAhead();
    T.Write(Near() + "/new.mp3", "");
    T.Write(Far() + "/new.mp3", "");
    fs::remove(T.Host(Near() + "/f.mp3"));
    fs::remove(T.Host(In(Earlier(), "f.mp3")));             // already reported: stays so
    if (GetParam().Big) fs::remove(T.Host("a9/b39/f.mp3")); // far beyond any read-ahead
  });
  ASSERT_TRUE(Changed);
  std::vector<std::string> Expected = Reference(T);
  const std::string Reported = Earlier().empty() ? Win("") : Win(Earlier());
  const auto Walked = std::find(Expected.begin(), Expected.end(), "N " + Reported);
  ASSERT_NE(Walked, Expected.end());
  Expected.insert(Walked + 1, "F " + Reported + "|f.mp3");
  EXPECT_EQ(Mismatch(Events, Expected), "");
  ExpectHelpersRan();
}

TEST_P(FindFileChangesTest, FilesThatOnNewFolderAddsToItsOwnFolderAreReported) {
  for (const bool SearchedBefore : {false, true}) {
    SCOPED_TRACE(SearchedBefore ? "after an earlier search" : "first search");
    TTree T;
    Build(T, GetParam().Big);
    Settle();
    if (SearchedBefore) {
      ASSERT_EQ(Mismatch(Search(), Reference(T)), "");
    }
    const std::vector<std::string> Events =
        Search([&](const std::string& Folder) { T.Write(In(Folder, "nf.mp3"), ""); });
    EXPECT_EQ(Mismatch(Events, Reference(T)), "");
    ExpectHelpersRan();
  }
}

TEST_P(FindFileChangesTest, ASearchRightAfterAnotherSeesWhatChangedInBetween) {
  // No settling: the searches, and the changes between them, fall within the folders' last tick.
  TTree T;
  Build(T, GetParam().Big);
  for (int Round = 0; Round < 4; ++Round) {
    SCOPED_TRACE(Round);
    ASSERT_EQ(Mismatch(Search(), Reference(T)), "");
    // Each round a file more in the root and in a later folder, and one fewer in another.
    const std::string Name = "r" + std::to_string(Round) + ".mp3";
    T.Write(Name, "");
    T.Write(Far() + "/" + Name, "");
    T.Write(Near() + "/" + Name, "");
    fs::remove(T.Host(Near() + "/" + (Round == 0 ? "f" : "r" + std::to_string(Round - 1)) + ".mp3"));
  }
  EXPECT_EQ(Mismatch(Search(), Reference(T)), "");
}

TEST_P(FindFileChangesTest, SubfoldersAreThoseTheFolderHoldsOnceItsLastOnFoundHasReturned) {
  // The folder being walked gains a subfolder and loses one it had when it was entered, which the
  // helpers may have read ahead already.
  const std::string Folder = GetParam().Big ? "a3" : "";
  TTree T;
  Build(T, GetParam().Big);
  Settle();
  bool Changed = false;
  const std::vector<std::string> Events = Search({}, [&](const std::string& Walked) {
    if (Changed || Walked != Folder) return;
    Changed = true;
    LetHelpersReadAhead();
    T.Write(In(Folder, "new/inside/n.mp3"), "");
    fs::remove_all(T.Host(In(Folder, GetParam().Big ? "b25" : "a2")));
  });
  ASSERT_TRUE(Changed);
  EXPECT_EQ(Mismatch(Events, Reference(T)), "");
  ExpectHelpersRan();
}

const TShape Shapes[] = {
    {"LinearBig", false, true},
    {"LinearFlat", false, false},
    {"ThreadedBig", true, true},
    {"ThreadedFlat", true, false},
};

INSTANTIATE_TEST_SUITE_P(Shapes, FindFileChangesTest, ::testing::ValuesIn(Shapes),
                         [](const ::testing::TestParamInfo<TShape>& Info) { return Info.param.Name; });

} // namespace
