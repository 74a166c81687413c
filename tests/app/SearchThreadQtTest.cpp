// The search component's own thread under the real Qt event loop: every event on the UI thread.
#include "tests/app/AppFixture.h"

#include <thread>

using namespace apptest;

// Handlers count events and compare thread ids while the test pumps the event loop; the totals are
// checked only once the search has completed.
TEST_F(AppTest, ThreadedSearchRaisesEveryEventOnTheUiThreadUnderQt) {
  for (int I = 0; I < 50; ++I)
    WriteFile(Source / ("d" + std::to_string(I)) / "a.mp3", "x");
  const auto Ui = std::this_thread::get_id();
  int Found = 0, Folders = 0, OffThread = 0;
  bool Complete = false;
  // Declared after the locals its handlers capture by reference, so it is destroyed before them,
  // even when a failed ASSERT_TRUE leaves the test early.
  TFindFile Finder;
  Finder.SetThreaded(true);
  Finder.SetLocation(Source.string());
  Finder.SetFilename("*.mp3");
  Finder.SetOnFound([&](TObject*, const std::string&, TSearchRec&) {
    // The comparison adds 1 for an event on another thread and 0 otherwise.
    OffThread += std::this_thread::get_id() != Ui;
    ++Found;
  });
  Finder.SetOnNewFolder([&](TObject*, const std::string&, bool&) {
    OffThread += std::this_thread::get_id() != Ui;
    ++Folders;
  });
  Finder.SetOnComplete([&](TObject*) {
    OffThread += std::this_thread::get_id() != Ui;
    Complete = true;
  });
  Finder.StartSearch();
  EXPECT_EQ(Found + Folders, 0) << "StartSearch must return before any event";
  EXPECT_TRUE(Finder.Busy());
  ASSERT_TRUE(PumpUntil([&] { return Complete; }));
  EXPECT_EQ(Found, 50);
  // The start folder counts too: d0 to d49 make 50, plus Source itself.
  EXPECT_EQ(Folders, 51);
  EXPECT_EQ(OffThread, 0);
  EXPECT_FALSE(Finder.Busy());
}

TEST_F(AppTest, AnErrorFromOnCompleteInThreadedModeIsShownAndTheAppGoesOn) {
  WriteFile(Source / "a.mp3", "x");
  bool Raised = false;
  TFindFile Finder;
  Finder.SetThreaded(true);
  Finder.SetLocation(Source.string());
  Finder.SetOnComplete([&](TObject*) {
    Raised = true;
    throw Exception("complete handler failed");
  });
  Finder.StartSearch();
  // Raised is set before the throw, so the wait also needs a recorded box to know the error was
  // shown.
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard Lock(BoxesMutex);
    return Raised && !Boxes.empty();
  }));
  auto Shown = TakeBoxes();
  ASSERT_EQ(Shown.size(), 1u);
  EXPECT_EQ(Shown[0].Text, "complete handler failed");
  EXPECT_EQ(Shown[0].Caption, "Trovamel");
  // A throwing complete handler must not leave the search marked as running.
  EXPECT_FALSE(Finder.Busy());
}
