// Load on the threaded search: finders destroyed and recreated in mid-search, over and over.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "components/FindFile.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

// Each round starts a threaded search and destroys its finder after a varying number of UI-thread
// calls; every tenth round instead runs to completion, so the searches are known to work. No event
// may reach a destroyed finder's handlers and no thread may be left behind.
TEST(FindFileLoadTest, AThousandFindersDestroyedInMidSearch) {
  std::vector<std::pair<std::string, std::string>> Files;
  for (int D = 0; D < 20; ++D)
    for (int N = 0; N < 10; ++N)
      Files.push_back({"d" + std::to_string(D) + "/f" + std::to_string(N) + ".mp3", "x"});
  TTree T({}, Files);
  // A first thread makes ThreadSanitizer start a helper of its own: count from after it.
  std::thread([] {}).join();
  const std::size_t ThreadsBefore = ThreadCount();

  int Late = 0, Completed = 0, Interrupted = 0;
  for (int Round = 0; Round < 1000; ++Round) {
    auto Finder = std::make_unique<TFindFile>();
    Finder->SetLocation(Win(""));
    Finder->SetFilename("*.mp3");
    Finder->SetThreaded(true);
    auto Alive = std::make_shared<bool>(true);
    int Found = 0;
    bool Done = false;
    Finder->SetOnFound([&, Alive](TObject*, const std::string&, TSearchRec&) {
      Late += !*Alive;
      ++Found;
    });
    Finder->SetOnComplete([&, Alive](TObject*) {
      Late += !*Alive;
      Done = true;
    });
    Finder->StartSearch();
    if (Round % 10 == 0) {
      ASSERT_TRUE(PumpUntil([&] { return Done; }, std::chrono::seconds(30)))
          << "round " << Round << " did not complete";
      ASSERT_EQ(Found, 200) << "round " << Round;
      ++Completed;
    } else {
      for (int Pump = 0; Pump < Round % 7; ++Pump)
        CheckSynchronize(1);
      Interrupted += !Done;
    }
    *Alive = false;
    Finder.reset();
    CheckSynchronize(0);
  }
  for (int I = 0; I < 5; ++I)
    CheckSynchronize(5);
  EXPECT_EQ(Late, 0);
  EXPECT_EQ(Completed, 100);
  EXPECT_GT(Interrupted, 0);
  // A released thread may take a moment to exit.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= ThreadsBefore; }, std::chrono::seconds(10)))
      << ThreadCount() << " threads, " << ThreadsBefore << " before";
}
