// Tests of message boxes without a window layer: default answers, the handler, and the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Threads.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

// Restores the default handler however the test ends.
struct TDialogHandlerScope {
  explicit TDialogHandlerScope(TDialogHandler Handler) { SetDialogHandler(std::move(Handler)); }
  ~TDialogHandlerScope() { SetDialogHandler(nullptr); }
};

TEST(DialogsTest, DefaultAnswers) {
  struct TCase {
    unsigned Flags;
    int Answer;
  };
  const TCase Cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_YESNO, IDNO},
      {MB_YESNO | MB_ICONQUESTION, IDNO},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE("flags " + std::to_string(Case.Flags));
    EXPECT_EQ(MessageBox("text", "caption", Case.Flags), Case.Answer);
  }
  EXPECT_EQ(WarningYesNo("Overwrite?"), IDNO);
  // Clearing an installed handler brings the defaults back.
  SetDialogHandler([](const TDialogRequest&) { return IDYES; });
  EXPECT_EQ(WarningYesNo("Overwrite?"), IDYES);
  SetDialogHandler(nullptr);
  EXPECT_EQ(WarningYesNo("Overwrite?"), IDNO);
}

TEST(DialogsTest, AskedFromAWorkerTheHandlerRunsOnTheMainThread) {
  std::vector<TDialogRequest> Seen;
  std::vector<std::thread::id> SeenOn;
  TDialogHandlerScope Scope([&](const TDialogRequest& Request) {
    Seen.push_back(Request);
    SeenOn.push_back(std::this_thread::get_id());
    return Request.Flags & MB_YESNO ? IDYES : IDOK;
  });
  std::atomic<bool> Done{false};
  int BoxAnswer = 0, WarningAnswer = 0;
  std::thread Worker([&] {
    BoxAnswer = MessageBox("Pas de disque", "Erreur", MB_OK);
    WarningAnswer = WarningYesNo("File exists");
    Done = true;
  });
  // The worker waits on this stack: past the deadline the test has hung.
  if (!PumpUntil([&] { return Done.load(); }, 20s)) {
    std::fprintf(stderr, "the worker's message boxes were never answered\n");
    std::abort();
  }
  Worker.join();
  EXPECT_EQ(BoxAnswer, IDOK);
  EXPECT_EQ(WarningAnswer, IDYES);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0].Text, "Pas de disque");
  EXPECT_EQ(Seen[0].Caption, "Erreur");
  EXPECT_EQ(Seen[0].Flags, MB_OK);
  EXPECT_EQ(Seen[1].Text, "File exists");
  EXPECT_EQ(Seen[1].Caption, "Warning");
  EXPECT_EQ(Seen[1].Flags, MB_YESNO | MB_ICONWARNING);
  for (const auto& Id : SeenOn)
    EXPECT_EQ(Id, std::this_thread::get_id());
}

} // namespace
