// TFindFile's criteria on real files: size, dates in local time, exclusion masks, contained text.
#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "tests/components/FinderRecorder.h"
#include "tests/support/Child.h"
#include "tests/support/TempFolder.h"

using namespace findtest;
namespace fs = std::filesystem;

namespace {

// The names found by a search of T:\ without subfolders, folders included in the attribute test.
std::vector<std::string> FoundNames(TFindFile& F) {
  // Names come back in the order they were reported, without their folder, so the expected lists
  // are compared for order too. The list is complete when StartSearch returns, because the search
  // is not set to be threaded. The handler refers to this local list, so F must not search again
  // after the return unless it gets a new handler.
  std::vector<std::string> Names;
  F.SetLocation(Win(""));
  F.SetSubfolders(false);
  // Folders have to be asked for. With ffDirectory set, "dir" shows up in the results, and the
  // cases can tell that a folder passes a criterion that files fail.
  F.SetAttributes(TFileAttributes{ffArchive, ffReadonly, ffDirectory});
  F.SetOnFound([&](TObject*, const std::string&, TSearchRec& Rec) { Names.push_back(Rec.Name); });
  F.StartSearch();
  EXPECT_FALSE(F.Aborted());
  return Names;
}

using TNames = std::vector<std::string>;

} // namespace

TEST(FindFileCriteriaTest, SizeBoundsAreInclusiveAndFoldersSkipThem) {
  TTree T({"dir"},
          {{"a99", std::string(99, 'x')}, {"b100", std::string(100, 'x')}, {"c101", std::string(101, 'x')}});
  // SizeMin, SizeMax, names found.
  const struct {
    // Zero leaves that side open: {100, 0} still finds the 101-byte file. Crossed bounds such as
    // {101, 99} let no file through, which leaves only the folder.
    std::int64_t Min, Max;
    TNames Found;
  } Cases[] = {
      {100, 100, {"b100", "dir"}},
      {0, 100, {"a99", "b100", "dir"}},
      {100, 0, {"b100", "c101", "dir"}},
      {101, 99, {"dir"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "SizeMin " << C.Min << " SizeMax " << C.Max);
    TFindFile F;
    F.SetSizeMin(C.Min);
    F.SetSizeMax(C.Max);
    EXPECT_EQ(FoundNames(F), C.Found);
  }
}

TEST(FindFileCriteriaTest, SizesAreSixtyFourBit) {
  TTree T({}, {{"big", ""}, {"small", "x"}});
  // Both numbers need more than 32 bits. Cut to 32, the 5 GiB size would read as 1 GiB and the 4
  // GiB minimum as 0, which is no bound, so "small" would be reported too and fail the name check
  // in the handler.
  const std::int64_t Big = std::int64_t(5) << 30;
  fs::resize_file(T.Host("big"), static_cast<std::uintmax_t>(Big)); // sparse: takes no room
  TFindFile F;
  F.SetSizeMin(std::int64_t(4) << 30);
  std::int64_t Reported = 0;
  F.SetLocation(Win(""));
  F.SetOnFound([&](TObject*, const std::string&, TSearchRec& Rec) {
    EXPECT_EQ(Rec.Name, "big");
    Reported = Rec.Size;
  });
  F.StartSearch();
  EXPECT_EQ(Reported, Big);
}

TEST(FindFileCriteriaTest, DatesAreComparedInTheLocalTimeOfTheirOwnSeason) {
  // The suite runs with TZ=Europe/Paris: UTC+1 in winter, UTC+2 in summer. Times below are UTC.
  TTree T({"dir"}, {{"winter", ""}, {"summer", ""}, {"lateday", ""}, {"nextday", ""}, {"morning", ""}});
  // The access time comes first, then the modification time. They differ only for "summer", so the
  // accessed case can find it alone and shows that the two are not mixed up.
  T.SetTimes("winter", 1673784000, 1673784000);  // 2023-01-15 12:00 -> 13:00 local
  T.SetTimes("summer", 1709294400, 1689422400);  // 2023-07-15 12:00 -> 14:00 local; read 2024-03-01
  T.SetTimes("lateday", 1673823570, 1673823570); // 2023-01-15 22:59:30 -> 23:59:30 local
  T.SetTimes("nextday", 1673823630, 1673823630); // 2023-01-15 23:00:30 -> 2023-01-16 00:00:30 local
  T.SetTimes("morning", 1673780340, 1673780340); // 2023-01-15 10:59 -> 11:59 local
  T.SetTimes("dir", 1689422400, 1689422400);     // folders are tested too
  const TDateTime Jan15 = EncodeDateTime(2023, 1, 15, 0, 0, 0, 0);
  // Which dates are bounded, Before, After, names found.
  enum TWhich { Modified, Accessed, Created };
  const struct {
    const char* Name;
    TWhich Which;
    // Zero is no bound. A bound without a time of day covers whole days: Before January 15 still
    // takes "lateday" at 23:59:30 but not "nextday", 60 seconds later. A bound that is only a
    // fraction is a time on any day: 0.5 is noon, which drops "morning" at 11:59 and "nextday" at
    // 00:00:30.
    TDateTime Before, After;
    TNames Found;
  } Cases[] = {
      {"winter moment",
       Modified,
       EncodeDateTime(2023, 1, 15, 13, 0, 0, 0),
       EncodeDateTime(2023, 1, 15, 13, 0, 0, 0),
       {"winter"}},
      {"summer moment",
       Modified,
       EncodeDateTime(2023, 7, 15, 14, 0, 0, 0),
       EncodeDateTime(2023, 7, 15, 14, 0, 0, 0),
       {"dir", "summer"}},
      {"before a date: the whole day", Modified, Jan15, 0, {"lateday", "morning", "winter"}},
      {"after a date", Modified, 0, Jan15 + 1, {"dir", "nextday", "summer"}},
      {"after noon on any day", Modified, 0, 0.5, {"dir", "lateday", "summer", "winter"}},
      {"accessed after a date", Accessed, 0, EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), {"summer"}},
      {"created before 2000", Created, EncodeDateTime(2000, 1, 1, 0, 0, 0, 0), 0, {}},
  };
  // The two moment cases set Before and After to the same local time, so a single UTC offset used
  // for both seasons would shift one of them by an hour and lose its match.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFindFile F;
    if (C.Which == Modified) {
      F.SetModifiedBefore(C.Before);
      F.SetModifiedAfter(C.After);
    } else if (C.Which == Accessed) {
      F.SetAccessedBefore(C.Before);
      F.SetAccessedAfter(C.After);
    } else {
      F.SetCreatedBefore(C.Before);
      F.SetCreatedAfter(C.After);
    }
    EXPECT_EQ(FoundNames(F), C.Found);
  }
}

TEST(FindFileCriteriaTest, ExclusionMasksAreMatchedAgainstFolderAndName) {
  // The cases show that a mask ignores case, may begin anywhere in the path, and has a star that
  // crosses backslashes: "T:\*.txt" also excludes T:\sub\c.txt. An empty mask or a lone backslash
  // therefore excludes everything.
  TTree T({}, {{"a.txt", ""}, {"b.log", ""}, {"sub/c.txt", ""}, {"sub/d.log", ""}});
  // Exclusion masks, entries found (subfolders are still entered).
  const std::vector<std::pair<std::vector<std::string>, TNames>> Cases = {
      {{"*.log"}, {"T:\\a.txt", "T:\\sub\\c.txt"}},
      {{"\\SUB\\*.*"}, {"T:\\a.txt", "T:\\b.log"}},
      {{"*.log", "sub\\*.*"}, {"T:\\a.txt"}},
      {{"T:\\*.txt"}, {"T:\\b.log", "T:\\sub\\d.log"}},
      {{"U:\\*.txt"}, {"T:\\a.txt", "T:\\b.log", "T:\\sub\\c.txt", "T:\\sub\\d.log"}},
      {{""}, {}},
      {{"\\"}, {}},
  };
  for (const auto& [Masks, Expected] : Cases) {
    SCOPED_TRACE(Masks[0]);
    TStringList Exclude;
    for (const std::string& M : Masks)
      Exclude.Add(M);
    TFindFile F;
    F.SetLocation(Win(""));
    // The list is handed over by address. It is declared before F and so destroyed after it, which
    // keeps the pointer good for the whole search.
    F.SetExcludeFiles(&Exclude);
    // The recorder gives full paths and leaves subfolders on, both of which FoundNames would not
    // do; the entries in "sub" need them.
    TRecorder R;
    R.Attach(F);
    F.StartSearch();
    EXPECT_EQ(R.Found(), Expected);
  }
}

TEST(FindFileCriteriaTest, ContentIsFoundAnywhereInTheFile) {
  // Deterministic letters, so that a long slice of them occurs once only.
  std::string Random(10000, ' ');
  unsigned Seed = 12345;
  // The division drops the low 16 bits, which repeat in short cycles in a generator of this kind.
  // The unsigned arithmetic wraps by definition, so each run gives the same letters.
  for (char& C : Random)
    C = static_cast<char>('a' + (Seed = Seed * 1103515245u + 12345u) / 65536u % 26u);
  const std::string Slice = Random.substr(3000, 5000); // longer than one 4,096-byte block
  std::string Changed = Slice;
  // The replacement is another letter, not another case of the same one, so ignoring case cannot
  // turn it into a match. The 2,500 bytes before it do match.
  Changed[2500] = Changed[2500] == 'a' ? 'b' : 'a';
  // The first X is at 4,092 and the Z at 4,096, the first byte of the second block. A search for
  // "XYZ" matches XY at 4,092, fails on the next X, and must start again there and carry two
  // matched letters into the next block.
  const std::string Straddle = std::string(4092, 'z') + "XYXYZ" + std::string(100, 'z'); // "XYZ" at 4,094

  TTree T({"dir.txt"}, {{"lower.txt", "xx abc yy"},
                        {"upper.txt", "XX ABC YY"},
                        {"accent.txt", "caf\xC3\xA9"},
                        {"empty.txt", ""},
                        {"rep.txt", "aaaab"},
                        {"straddle.bin", Straddle},
                        {"long.bin", Random}});
  // Containing, IgnoreCase, names found (the folder passes whatever the text).
  const struct {
    const char* Name;
    // The text ends at its first zero byte, so "\0abc" counts as empty and sets no condition: even
    // empty.txt is found. The explicit length 4 is what gets the zero byte into the string at all.
    std::string Text;
    // Ignoring case covers the plain letters only: "CAF" matches "caf", but the two-byte accented
    // letter has to match exactly.
    bool IgnoreCase;
    TNames Found;
  } Cases[] = {
      {"ignoring case", "abc", true, {"dir.txt", "lower.txt", "upper.txt"}},
      {"exact case", "abc", false, {"dir.txt", "lower.txt"}},
      {"exact upper", "ABC", false, {"dir.txt", "upper.txt"}},
      {"accent in its case", "CAF\xC3\xA9", true, {"accent.txt", "dir.txt"}},
      {"accent in another case", "CAF\xC3\x89", true, {"dir.txt"}},
      {"after a false start", "aaab", false, {"dir.txt", "rep.txt"}},
      {"across the block boundary", "XYZ", false, {"dir.txt", "straddle.bin"}},
      {"partial match across the boundary", "XYXYZ", false, {"dir.txt", "straddle.bin"}},
      {"longer than a block", Slice, false, {"dir.txt", "long.bin"}},
      {"long text with one byte off", Changed, true, {"dir.txt"}},
      {"zero first byte: the empty text",
       std::string("\0abc", 4),
       false,
       {"accent.txt", "dir.txt", "empty.txt", "long.bin", "lower.txt", "rep.txt", "straddle.bin",
        "upper.txt"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TFindFile F;
    F.SetContaining(C.Text);
    F.SetIgnoreCase(C.IgnoreCase);
    EXPECT_EQ(FoundNames(F), C.Found);
  }
}

TEST(FindFileCriteriaTest, AnUnreadableFileFailsTheContentTestAndTheSearchGoesOn) {
  // All three files hold the text, so only the permissions can keep one out, and finding c.txt
  // proves that the search went past b.txt.
  TTree T({}, {{"a.txt", "key"}, {"b.txt", "key"}, {"c.txt", "key"}});
  // The unprivileged user must be able to enter and list the folder itself; otherwise the search
  // would find nothing for the wrong reason.
  fs::permissions(T.Host(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(T.Host("b.txt"), fs::perms::none);
  // Root reads any file: the search runs in a child that gave up root.
  const TChildOutcome Outcome = RunInChild(
      [](std::string& Output) {
        TFindFile F;
        F.SetLocation(Win(""));
        F.SetContaining("key");
        std::string Found;
        F.SetOnFound([&](TObject*, const std::string&, TSearchRec& Rec) { Found += Rec.Name + ";"; });
        bool Completed = false;
        F.SetOnComplete([&](TObject*) { Completed = true; });
        F.StartSearch();
        // A gtest expectation that fails in the child process would not fail this test, so the
        // outcome travels back as an exit code.
        if (!Completed || F.Aborted()) return 1;
        Output = Found;
        return Found == "a.txt;c.txt;" ? ChildOk : 2;
      },
      TChildUser::Nobody);
  // The search function never returns ChildSkip, so this value comes from RunInChild itself.
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  EXPECT_EQ(Outcome.ExitCode, ChildOk)
      << Outcome << " (1: the search was aborted or did not complete; 2: wrong files found)";
}
