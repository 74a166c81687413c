// TFindFile in the caller's thread: properties, targets, the walk, the attribute test, errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "tests/components/FinderRecorder.h"
#include "tests/support/Child.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using namespace findtest;
namespace fs = std::filesystem;

namespace {

// The recorder dies on return while its handlers stay set in Finder, so a later search on the same
// finder must come through here again (Attach replaces all three) or get other handlers first. The
// events are complete only because an unthreaded StartSearch returns after OnComplete.
std::vector<std::string> EventsOf(TFindFile& Finder) {
  TRecorder R;
  R.Attach(Finder);
  Finder.StartSearch();
  return R.Events;
}

} // namespace

TEST(FindFileTest, DefaultsAreThoseOfAFreshComponent) {
  TFindFile F;
  EXPECT_EQ(F.Filename(), "*.*");
  EXPECT_EQ(F.Location(), "");
  EXPECT_EQ(F.IncludeFiles().Count(), 0);
  EXPECT_EQ(F.ExcludeFiles().Count(), 0);
  EXPECT_TRUE(F.Subfolders());
  EXPECT_EQ(F.Attributes().Bits(), 15);
  EXPECT_FALSE(F.ExactAttribute());
  // The six date limits are added up, so a single one that starts out set makes the sum nonzero.
  EXPECT_EQ(F.ModifiedBefore() + F.ModifiedAfter() + F.CreatedBefore() + F.CreatedAfter() +
                F.AccessedBefore() + F.AccessedAfter(),
            0);
  EXPECT_EQ(F.SizeMin(), 0);
  EXPECT_EQ(F.SizeMax(), 0);
  EXPECT_EQ(F.Containing(), "");
  EXPECT_TRUE(F.IgnoreCase());
  EXPECT_FALSE(F.Threaded());
  EXPECT_EQ(F.ThreadPriority(), tpNormal);
  EXPECT_FALSE(F.Busy());
  EXPECT_FALSE(F.Aborted());
}

// Both setters must check before they store. The expected message is the rejected value, then
// "\n\r" in that order, then the text. A filename may hold neither kind of slash nor a drive; a
// location fails on a wildcard in any of its pieces, as "C:\a?;D:\" does in its first.
TEST(FindFileTest, SettersRejectBadValuesWithTheExactMessageAndKeepTheOldValue) {
  // Which setter, the bad value, the message.
  const struct {
    bool IsFilename;
    const char* Value;
    const char* Message;
  } Cases[] = {
      {true, "C:\\a.txt", "C:\\a.txt\n\rInvalid filename specified"},
      {true, "dir\\*.mp3", "dir\\*.mp3\n\rInvalid filename specified"},
      {true, "C:x", "C:x\n\rInvalid filename specified"},
      {true, "dir/x", "dir/x\n\rInvalid filename specified"},
      {false, "C:\\*", "C:\\*\n\rlocation cannot to be contained wildcards"},
      {false, "C:\\a?;D:\\", "C:\\a?;D:\\\n\rlocation cannot to be contained wildcards"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Value);
    TFindFile F;
    // Good values go in first; without them, a setter that cleared or overwrote its property
    // before throwing would be harder to tell from one that left it alone.
    F.SetFilename("keep.txt");
    F.SetLocation("C:\\keep");
    try {
      if (C.IsFilename)
        F.SetFilename(C.Value);
      else
        F.SetLocation(C.Value);
      // Reached only when the setter accepted the bad value; the checks after the try block still
      // run and show what was stored.
      ADD_FAILURE() << "no EFindFileError";
    } catch (const EFindFileError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    EXPECT_EQ(F.Filename(), "keep.txt");
    EXPECT_EQ(F.Location(), "C:\\keep");
  }
}

// The walk goes depth first with names in order: the root's A.txt and b.txt, then sub1 with its
// own file and its deep subfolder, and only then sub2, although sub2 is listed first in the tree.
// Neither .profile.txt nor anything under .hid turns up, though both hold names that fit the mask.
TEST(FindFileTest, WalkReportsAFoldersMatchesBeforeItsSubfoldersAndNeverDotNames) {
  TTree T({"sub2", ".hid", "sub1/deep"}, {{"b.txt", ""},
                                          {"A.txt", ""},
                                          {".profile.txt", ""},
                                          {"x.dat", ""},
                                          {"sub2/c.txt", ""},
                                          {"sub1/d.txt", ""},
                                          {"sub1/deep/g.txt", ""},
                                          {".hid/f.txt", ""}});
  TFindFile F;
  F.SetLocation(T.Host().string()); // a host path names the same tree
  F.SetFilename("*.txt");
  EXPECT_EQ(EventsOf(F),
            (std::vector<std::string>{"N T:\\", "F T:\\|A.txt", "F T:\\|b.txt", "N T:\\sub1",
                                      "F T:\\sub1|d.txt", "N T:\\sub1\\deep", "F T:\\sub1\\deep|g.txt",
                                      "N T:\\sub2", "F T:\\sub2|c.txt", "C"}));
  EXPECT_FALSE(F.Aborted());

  // The same finder searches again. With subfolders off the location itself still raises
  // OnNewFolder and reports its files; only the descent is gone.
  F.SetSubfolders(false);
  EXPECT_EQ(EventsOf(F), (std::vector<std::string>{"N T:\\", "F T:\\|A.txt", "F T:\\|b.txt", "C"}));
}

TEST(FindFileTest, UnusualNamesAreFoundLikeAnyOther) {
  const std::string Long = std::string(251, 'n') + ".txt"; // 255 bytes
  TTree T(
      {},
      {{"a b.txt", ""}, {"\xC3\xA9t\xC3\xA9.txt", ""}, {"x:y.txt", ""}, {Long, ""}, {"sp ace/in.txt", ""}});
  TFindFile F;
  F.SetLocation(Win(""));
  F.SetFilename("*.txt");
  TRecorder R;
  R.Attach(F);
  F.StartSearch();
  // The order is by bytes, so the name starting with 0xC3 follows the ASCII ones, and in.txt comes
  // last because subfolders are walked after the root's own files. The colon in x:y.txt is part of
  // a name found on disk, unlike one in a Filename, which the setter refuses.
  EXPECT_EQ(R.Found(), (std::vector<std::string>{"T:\\a b.txt", "T:\\" + Long, "T:\\x:y.txt",
                                                 "T:\\\xC3\xA9t\xC3\xA9.txt", "T:\\sp ace\\in.txt"}));
}

// "mp3" is searched as "mp3.*", which fits mp3 itself as well as mp3.ogg, since a name without a
// dot matches ".*", but not x.mp3. An empty Filename also finds readme, which has no dot.
TEST(FindFileTest, FilenameWithoutDotGetsDotStarAndEmptyFilenameMatchesAll) {
  TTree T({}, {{"mp3", ""}, {"mp3.ogg", ""}, {"x.mp3", ""}, {"readme", ""}});
  // Filename, names found.
  const std::vector<std::pair<std::string, std::vector<std::string>>> Cases = {
      {"mp3", {"T:\\mp3", "T:\\mp3.ogg"}},
      {"", {"T:\\mp3", "T:\\mp3.ogg", "T:\\readme", "T:\\x.mp3"}},
      {"*.mp3", {"T:\\x.mp3"}},
  };
  for (const auto& [Filename, Expected] : Cases) {
    SCOPED_TRACE("Filename " + Filename);
    TFindFile F;
    F.SetLocation(Win(""));
    F.SetFilename(Filename);
    TRecorder R;
    R.Attach(F);
    F.StartSearch();
    EXPECT_EQ(R.Found(), Expected);
  }
}

// All masks are tested during one walk, so results follow the folders and not the masks: with
// "*.mp3" and "*.ogg", b.OGG comes before sub\e.Mp3, while a walk per mask would give the reverse.
// Case is ignored, and c.tar.gz, which fits both "*.gz" and "*.tar.gz", is reported once.
TEST(FindFileTest, MoreFilenamesReportEachEntryOnceInTheOrderOfOneWalk) {
  TTree T({"sub"},
          {{"a.mp3", ""}, {"b.OGG", ""}, {"c.tar.gz", ""}, {"mp3", ""}, {"d.txt", ""}, {"sub/e.Mp3", ""}});
  // Filename, further masks, names found.
  const struct {
    std::string Filename;
    std::vector<std::string> More;
    std::vector<std::string> Expected;
  } Cases[] = {
      {"*.mp3", {"*.ogg", "*.MP3"}, {"T:\\a.mp3", "T:\\b.OGG", "T:\\sub\\e.Mp3"}},
      {"*.gz", {"*.tar.gz"}, {"T:\\c.tar.gz"}},
      {"*.ogg", {"mp3"}, {"T:\\b.OGG", "T:\\mp3"}}, // each completed as Filename is
      {"*.mp3", {}, {"T:\\a.mp3", "T:\\sub\\e.Mp3"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Filename);
    TFindFile F;
    F.SetLocation(Win(""));
    F.SetFilename(C.Filename);
    F.SetMoreFilenames(C.More);
    TRecorder R;
    R.Attach(F);
    F.StartSearch();
    EXPECT_EQ(R.Found(), C.Expected);
  }
  TFindFile F;
  F.SetMoreFilenames({"*.ogg"});
  // One bad mask rejects the whole list: "*.mp3" stands before it and is valid, yet the earlier
  // {"*.ogg"} must remain untouched.
  EXPECT_THROW(F.SetMoreFilenames({"*.mp3", "dir\\*.ogg"}), EFindFileError);
  EXPECT_EQ(F.MoreFilenames(), std::vector<std::string>{"*.ogg"});
}

// Pieces are compared without regard to case or a trailing backslash, and the first spelling is
// the one kept. An empty piece between two others means the current folder, while empty pieces
// after the last named one add nothing; a location with no named piece at all gives the current
// folder once.
TEST(FindFileTest, LocationPiecesBecomeFullPathsWithoutDuplicates) {
  TTree T({"dir", "cur", "b"});
  // Relative and empty pieces resolve against this folder, so "b" must become T:\cur\b and not the
  // T:\b that also exists.
  TCurrentFolder Here(T.Host("cur"));
  // Location, folders searched (the OnNewFolder events of a walk without subfolders).
  const std::vector<std::pair<std::string, std::vector<std::string>>> Cases = {
      {"T:\\dir;t:\\DIR\\", {"N T:\\dir"}},
      {"T:\\dir;;T:\\b", {"N T:\\dir", "N T:\\cur", "N T:\\b"}},
      {"T:\\dir;", {"N T:\\dir"}},
      {"T:\\dir;;", {"N T:\\dir"}},
      {";", {"N T:\\cur"}},
      {"", {"N T:\\cur"}},
      {"b", {"N T:\\cur\\b"}},
      {"T:\\", {"N T:\\"}},
  };
  for (const auto& [Location, Expected] : Cases) {
    SCOPED_TRACE("Location " + Location);
    TFindFile F;
    // Without subfolders each target raises exactly one OnNewFolder, so the events list the
    // targets themselves.
    F.SetSubfolders(false);
    F.SetLocation(Location);
    auto Events = EventsOf(F);
    // Must stop the test here on an empty list, because pop_back on an empty vector is undefined.
    ASSERT_FALSE(Events.empty());
    Events.pop_back(); // "C"
    EXPECT_EQ(Events, Expected);
  }
}

TEST(FindFileTest, IncludeFilesAreUsedAsTheyAreAndReplaceLocation) {
  TTree T({"other"}, {{"a/x.txt", ""},
                      {"a/mp3", ""},
                      {"a/mp3.ogg", ""},
                      {"a/k.log", ""},
                      {"r.cfg", ""},
                      {"other/o.txt", ""}});
  TCurrentFolder Here(T.Host("a"));
  TStringList Include;
  Include.Add("T:\\a\\*.txt");
  Include.Add("T:\\a\\*.txt"); // kept: duplicates are not dropped here
  Include.Add("T:\\a\\mp3");   // no ".*" completion
  Include.Add("*.log");        // no folder: the current one
  Include.Add("T:*.cfg");      // only a drive: its root
  TFindFile F;
  // This folder holds o.txt, which would show up if Location were still searched beside the
  // include list.
  F.SetLocation(Win("other"));
  // Keeps the "T:*.cfg" entry to the root's own files.
  F.SetSubfolders(false);
  F.SetIncludeFiles(&Include);
  TRecorder R;
  R.Attach(F);
  F.StartSearch();
  // Results follow the order of the list, one search per line, so x.txt appears twice. "T:\a\mp3"
  // finds mp3 but not mp3.ogg, which a completed mask would also have found.
  EXPECT_EQ(R.Found(), (std::vector<std::string>{"T:\\a\\x.txt", "T:\\a\\x.txt", "T:\\a\\mp3", "T:\\a\\k.log",
                                                 "T:\\r.cfg"}));
  // A null list empties the property.
  F.SetIncludeFiles(nullptr);
  EXPECT_EQ(F.IncludeFiles().Count(), 0);
}

TEST(FindFileTest, IgnoreFolderSkipsThatFoldersEntriesAndSubtree) {
  TTree T({}, {{"a.txt", ""}, {"skip/s.txt", ""}, {"skip/deep/d.txt", ""}, {"take/t.txt", ""}});
  TFindFile F;
  F.SetLocation(Win(""));
  TRecorder R;
  R.Attach(F);
  // Replaces only the recorder's OnNewFolder; its OnFound and OnComplete stay attached and write
  // to the same list, which keeps the events in one order.
  F.SetOnNewFolder([&](TObject*, const std::string& Folder, bool& Ignore) {
    R.Events.push_back("N " + Folder);
    Ignore = Folder == "T:\\skip";
  });
  F.StartSearch();
  // The ignored folder's own event is still raised, since the handler decides during it, but
  // T:\skip\deep is never announced. The folders themselves give no "F" event under the default
  // attributes.
  EXPECT_EQ(R.Events, (std::vector<std::string>{"N T:\\", "F T:\\|a.txt", "N T:\\skip", "N T:\\take",
                                                "F T:\\take|t.txt", "C"}));
}

// Without ExactAttribute one shared attribute is enough: r.txt carries archive and read-only, so
// either finds it. With it the two sets must be equal, so archive alone finds f.txt and leaves
// r.txt out. The folder is named d.txt like the files, so only its attributes set it apart.
TEST(FindFileTest, AttributeTestComparesTheEntrysSetWithAttributes) {
  // On this system a folder carries only the directory bit and a file the archive bit, plus
  // read-only without the owner's write right.
  TTree T({"d.txt"}, {{"f.txt", ""}, {"r.txt", ""}});
  fs::permissions(T.Host("r.txt"), fs::perms::owner_read | fs::perms::group_read);
  // Attributes, ExactAttribute, names found.
  const struct {
    TFileAttributes Attributes;
    bool Exact;
    std::vector<std::string> Found;
  } Cases[] = {
      {TFileAttributes{ffArchive, ffReadonly, ffHidden, ffSystem}, false, {"T:\\f.txt", "T:\\r.txt"}},
      {TFileAttributes{ffDirectory}, false, {"T:\\d.txt"}},
      {TFileAttributes{ffReadonly}, false, {"T:\\r.txt"}},
      {TFileAttributes{ffArchive}, true, {"T:\\f.txt"}},
      {TFileAttributes{ffArchive, ffReadonly}, true, {"T:\\r.txt"}},
      {TFileAttributes{ffDirectory}, true, {"T:\\d.txt"}},
      {TFileAttributes{ffHidden, ffSystem}, false, {}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE("Attributes " + std::to_string(C.Attributes.Bits()) + (C.Exact ? " exact" : ""));
    TFindFile F;
    F.SetLocation(Win(""));
    // Keeps the walk to the three entries of the root.
    F.SetSubfolders(false);
    F.SetAttributes(C.Attributes);
    F.SetExactAttribute(C.Exact);
    TRecorder R;
    R.Attach(F);
    F.StartSearch();
    EXPECT_EQ(R.Found(), C.Found);
  }
}

// Entering a/loop or a/b/up would lead back into a folder still being walked, without end. Only
// the folders on the current path count, not all those visited: T:\side shows the contents of a\b
// a second time. The up link seen through side leads to the root again and is skipped there too.
TEST(FindFileTest, LinksBackToFoldersOnTheWalkPathAreNotEntered) {
  TTree T({}, {{"a/b/x.txt", ""}});
  T.Link("a/loop", "a"); // to itself
  T.Link("a/b/up", "");  // to the root, an ancestor
  T.Link("side", "a/b"); // to a folder off the walk path: walked like any other
  TFindFile F;
  F.SetLocation(Win(""));
  TRecorder R;
  R.Attach(F);
  F.StartSearch();
  // A link that is not entered raises no OnNewFolder either, so loop and up leave no trace in the
  // events.
  EXPECT_EQ(R.Events, (std::vector<std::string>{"N T:\\", "N T:\\a", "N T:\\a\\b", "F T:\\a\\b|x.txt",
                                                "N T:\\side", "F T:\\side|x.txt", "C"}));
}

// OnNewFolder comes before the folder is read, so even a missing one is announced. Its absence is
// not an error that aborts the search.
TEST(FindFileTest, MissingFolderRaisesOnNewFolderAndFindsNothing) {
  TTree T;
  TFindFile F;
  F.SetLocation(Win("missing"));
  EXPECT_EQ(EventsOf(F), (std::vector<std::string>{"N T:\\missing", "C"}));
  EXPECT_FALSE(F.Aborted());
}

TEST(FindFileTest, AnErrorInAHandlerStopsTheSearchWhichStillCompletes) {
  TTree T({}, {{"a/1.txt", ""}, {"a/2.txt", ""}, {"a/3.txt", ""}, {"a/sub/4.txt", ""}, {"b/5.txt", ""}});
  for (const bool InNewFolder : {false, true}) {
    SCOPED_TRACE(InNewFolder ? "OnNewFolder throws" : "OnFound throws");
    TFindFile F;
    // Two targets, so that a search that only gave up the current one would betray itself with "N
    // T:\b".
    F.SetLocation("T:\\a;T:\\b");
    TRecorder R;
    R.Attach(F);
    if (InNewFolder)
      F.SetOnNewFolder([&](TObject*, const std::string& Folder, bool&) {
        R.Events.push_back("N " + Folder);
        // A standard exception here and the library's own Exception in the other case: both kinds
        // must be caught inside the search.
        if (Folder == "T:\\a\\sub") throw std::runtime_error("new folder failed");
      });
    else
      F.SetOnFound([&](TObject*, const std::string&, TSearchRec& Rec) {
        R.Events.push_back("F " + Rec.Name);
        if (Rec.Name == "2.txt") throw Exception("found failed");
      });
    // The error does not reach the caller; Aborted() is what tells of it.
    EXPECT_NO_THROW(F.StartSearch());
    const std::vector<std::string> Expected =
        InNewFolder ? std::vector<std::string>{"N T:\\a",       "F T:\\a|1.txt", "F T:\\a|2.txt",
                                               "F T:\\a|3.txt", "N T:\\a\\sub",  "C"}
                    : std::vector<std::string>{"N T:\\a", "F 1.txt", "F 2.txt", "C"};
    // The event that threw is the last before "C". In the OnFound case 3.txt is missing; in the
    // OnNewFolder case all three files are there, because a folder's files come before its
    // subfolders.
    EXPECT_EQ(R.Events, Expected);
    EXPECT_TRUE(F.Aborted());
    EXPECT_FALSE(F.Busy());

    // The next search starts clean.
    F.SetOnFound(nullptr);
    // Both handlers are cleared, or the one that throws would abort the second search as well.
    F.SetOnNewFolder(nullptr);
    F.StartSearch();
    EXPECT_FALSE(F.Aborted());
  }
}

// A handler's Quit ends the search where an error raised there would: the same events, in the same
// order, the second target skipped, Aborted() on; the next search starts clean.
TEST(FindFileTest, QuitFromAHandlerStopsTheWalkAtOnceWithTheEventsOfAnError) {
  TTree T({}, {{"a/1.txt", ""}, {"a/2.txt", ""}, {"a/3.txt", ""}, {"a/sub/4.txt", ""}, {"b/5.txt", ""}});
  // The event whose handler stops the search; each is stopped by an error, then by Quit.
  for (const std::string StopAt : {"N T:\\a\\sub", "F T:\\a|2.txt", "F T:\\a\\sub|4.txt"}) {
    // Filled by the two passes of the inner loop, the error first, and compared after it.
    std::vector<std::string> ByError, ByQuit;
    for (const bool Quit : {false, true}) {
      SCOPED_TRACE(StopAt + (Quit ? " by Quit" : " by an error"));
      TFindFile F;
      F.SetLocation("T:\\a;T:\\b");
      TRecorder R;
      R.Attach(F);
      // Records the event before acting on it, so the stopping event itself is in the list. Quit
      // merely returns to the walk, which has to end by itself once the handler is done; the throw
      // leaves the handler at once.
      const auto Stop = [&](const std::string& Event) {
        R.Events.push_back(Event);
        if (Event != StopAt) return;
        if (!Quit) throw Exception("stopped");
        F.Quit();
      };
      F.SetOnNewFolder([&](TObject*, const std::string& Folder, bool&) { Stop("N " + Folder); });
      F.SetOnFound([&](TObject*, const std::string& Folder, TSearchRec& Rec) {
        Stop("F " + Folder + "|" + Rec.Name);
      });
      EXPECT_NO_THROW(F.StartSearch());
      EXPECT_TRUE(F.Aborted());
      // A stopped search still completes, and exactly once.
      EXPECT_EQ(R.Completed, 1);
      (Quit ? ByQuit : ByError) = R.Events;

      // The recorder's OnComplete stays attached and adds another "C" to R.Events, which is
      // harmless here because the list has already been copied.
      F.SetOnFound(nullptr);
      F.SetOnNewFolder(nullptr);
      F.StartSearch();
      EXPECT_FALSE(F.Aborted());
    }
    EXPECT_EQ(ByQuit, ByError);
    // Nothing after the stopping event but the completion.
    ASSERT_GE(ByQuit.size(), 2u);
    // The last event is the completion, so the one before it must be where the handler stopped.
    EXPECT_EQ(ByQuit[ByQuit.size() - 2], StopAt);
    EXPECT_EQ(ByQuit.back(), "C");
  }
}

// Unlike errors from OnFound and OnNewFolder, one from OnComplete passes through StartSearch to
// the caller. The component must already be idle by then, or the second search would do nothing
// and Found would stay at 1.
TEST(FindFileTest, AnErrorInOnCompleteReachesTheCallerWithTheComponentIdle) {
  TTree T({}, {{"a.txt", ""}});
  TFindFile F;
  F.SetLocation(Win(""));
  int Found = 0;
  F.SetOnFound([&](TObject*, const std::string&, TSearchRec&) { ++Found; });
  F.SetOnComplete([](TObject*) { throw EFindFileError("complete failed"); });
  EXPECT_THROW(F.StartSearch(), EFindFileError);
  EXPECT_EQ(Found, 1);
  EXPECT_FALSE(F.Busy());
  F.SetOnComplete(nullptr);
  F.StartSearch();
  EXPECT_EQ(Found, 2);
}

TEST(FindFileTest, StartSearchFromOnFoundDoesNothingAndFromOnCompleteStartsTheNext) {
  TTree T({}, {{"a.txt", ""}, {"b.log", ""}});
  TFindFile F;
  F.SetLocation(Win(""));
  F.SetFilename("*.txt");
  TRecorder R;
  R.Attach(F);
  F.SetOnFound([&](TObject*, const std::string&, TSearchRec& Rec) {
    R.Events.push_back("F " + Rec.Name);
    // The finder is busy here, so the call returns without effect; a nested search would show as a
    // second "N T:\" before the first "C".
    F.StartSearch();
  });
  F.SetOnComplete([&](TObject*) {
    R.Events.push_back("C");
    // This handler replaces the recorder's, so it keeps the count itself. The count lets only the
    // first completion start another search; without it each would start the next without end.
    if (++R.Completed == 1) {
      EXPECT_FALSE(F.Busy());
      F.SetFilename("*.log");
      F.StartSearch();
    }
  });
  F.StartSearch();
  // The second search runs inside the first one's OnComplete, yet its events follow in sequence
  // because "C" is recorded before it starts.
  EXPECT_EQ(R.Events, (std::vector<std::string>{"N T:\\", "F a.txt", "C", "N T:\\", "F b.log", "C"}));
}

TEST(FindFileTest, PropertiesChangedDuringASearchApplyToTheNextOne) {
  TTree T({}, {{"a.txt", ""}, {"s/b.txt", ""}});
  TFindFile F;
  F.SetLocation(Win(""));
  TRecorder R;
  R.Attach(F);
  // Runs first for the root, before any file is reported, so a walk that read the live properties
  // would lose a.txt to the new mask and b.txt to the missing descent.
  F.SetOnNewFolder([&](TObject*, const std::string& Folder, bool&) {
    R.Events.push_back("N " + Folder);
    F.SetSubfolders(false);
    F.SetFilename("none.x");
    F.SetLocation("T:\\s");
  });
  F.StartSearch();
  EXPECT_EQ(R.Found(), (std::vector<std::string>{"T:\\a.txt", "T:\\s\\b.txt"}));
}

// At most one backslash goes, so "a\\" keeps one of its two. A drive root and a lone backslash
// stay whole, as without it they would no longer name a root.
TEST(FindFileTest, RemoveTrailingBackslashKeepsRootsAndLoneBackslash) {
  // Input, result.
  const std::pair<const char*, const char*> Cases[] = {
      {"C:\\dir\\", "C:\\dir"}, {"C:\\", "C:\\"},     {"\\", "\\"}, {"C:\\dir", "C:\\dir"}, {"", ""},
      {"a\\\\", "a\\"},         {"x:\\a\\", "x:\\a"},
  };
  for (const auto& [In, Out] : Cases) {
    SCOPED_TRACE(In);
    EXPECT_EQ(RemoveTrailingBackslash(In), Out);
  }
}

TEST(FindFileTest, AnUnreadableFolderIsAnEventOnlyForAHandlerAndTheRestIsFoundAsBefore) {
  // Root reads every folder, so the search runs as an unprivileged user for the mode to count.
  TTree Tree({},
             {{"a.txt", "a"}, {"locked/hidden.txt", "h"}, {"locked/sub/deep.txt", "d"}, {"z/z.txt", "z"}});
  ::chmod(Tree.Host().c_str(), 0755);
  ::chmod(Tree.Host("locked").c_str(), 0);
  const TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        // Output: the events with a handler, then without one; then with one, threaded.
        const auto Search = [&](bool WithHandler, bool Threaded) {
          std::string Events;
          TFindFile F;
          F.SetLocation(Win(""));
          F.SetFilename("*.txt");
          F.SetThreaded(Threaded);
          // Taken before the search starts, to show that even a threaded search calls the handler
          // on the thread that started it.
          const auto Ui = std::this_thread::get_id();
          if (WithHandler)
            F.SetOnUnreadableFolder([&](TObject*, const std::string& Folder, const TSysError& Error) {
              Events += (std::this_thread::get_id() == Ui ? "unreadable " : "off the UI thread ") + Folder +
                        " " + Error.ErrnoName() + " " + Error.CallName() + " " + Error.SideName() + "\n";
            });
          TRecorder R;
          R.Attach(F);
          F.StartSearch();
          // A threaded search may still be running when StartSearch returns, so its events are
          // pumped until completion; for an unthreaded one the condition already holds.
          if (!PumpUntil([&] { return R.Completed > 0; })) return std::string("no end\n");
          // The recorder's events are added only now, so the handler's lines, written during the
          // search, stand ahead of them in the text whatever their moment in the walk.
          for (const std::string& Event : R.Events)
            Events += Event + "\n";
          return Events + "--\n";
        };
        Output = Search(true, false) + Search(false, false);
        // Any text added here falls in the part without a handler, and so makes the comparison of
        // the two parts fail.
        if (Search(true, true) != Search(true, false)) Output += "the threaded search told it otherwise";
        return ChildOk;
      },
      TChildUser::Nobody);
  ::chmod(Tree.Host("locked").c_str(), 0755);
  // Tested ahead of the exit code check below, which would report a skip as a failure.
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  const std::string Unreadable = "unreadable " + Win("locked") + " EACCES openat source\n";
  const std::size_t At = Outcome.Output.find(Unreadable);
  // Must hold before going on, since the position is used to erase the line below.
  ASSERT_NE(At, std::string::npos) << Outcome.Output;
  // Once, and the events around it are those of a search without the handler.
  std::string WithHandler = Outcome.Output.substr(0, Outcome.Output.find("--\n") + 3);
  // The 3 above is the length of "--\n": the first part keeps its end mark and this one starts
  // right after it, so both end alike and can be compared whole.
  const std::string Without = Outcome.Output.substr(WithHandler.size());
  EXPECT_EQ(WithHandler.find(Unreadable, At + 1), std::string::npos) << Outcome.Output;
  WithHandler.erase(At, Unreadable.size());
  EXPECT_EQ(WithHandler, Without);
  EXPECT_NE(Without.find("a.txt"), std::string::npos) << Without;
  // z sorts after locked, so finding z.txt shows that the walk went on past the folder it could
  // not read.
  EXPECT_NE(Without.find("z.txt"), std::string::npos) << Without;
  EXPECT_EQ(Without.find("hidden.txt"), std::string::npos) << Without;
}
