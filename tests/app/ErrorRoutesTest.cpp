// Where an exception raised in each kind of handler lands: one table, from the raise to what the
// user is shown (or that nothing is, where the component swallows it by contract).
#include "tests/app/AppFixture.h"

#include <atomic>
#include <stdexcept>

using namespace apptest;

namespace {

// A bar that raises at its Nth change, as a UI-thread call from the worker.
class TRaisingBar : public TProgressView {
public:
  explicit TRaisingBar(int RaiseAt) : FRaiseAt(RaiseAt) {}
  int Position() const override { return FPosition; }
  void SetPosition(int Value) override {
    if (++FChanges == FRaiseAt) throw Exception("the bar failed");
    FPosition = Value;
  }

private:
  int FRaiseAt;
  int FChanges = 0;
  int FPosition = 0;
};

TEST_F(AppTest, AnExceptionInEachHandlerLandsWhereItsRouteSays) {
  WriteFile(Source / "a.mp3", "a");
  WriteFile(Source / "sub/b.mp3", "b");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=10\nExt0=mp3\n");

  // Columns: the handler, a raise in it (giving what went on after), what must have gone on, and the
  // box it must lead to (caption and text; "" for none).
  struct Row {
    const char* Handler;
    std::function<std::string()> Raise;
    const char* After;
    const char* Caption;
    const char* Text;
  };
  const auto Search = [&](bool InFound, bool InNewFolder, bool InComplete) {
    TFindFile Finder;
    Finder.SetLocation(ToWindowsPath(Source.string()));
    Finder.SetFilename("*.mp3");
    int Completed = 0;
    Finder.SetOnFound([&](TObject*, const std::string&, TSearchRec&) {
      if (InFound) throw std::runtime_error("in OnFound");
    });
    Finder.SetOnNewFolder([&](TObject*, const std::string&, bool&) {
      if (InNewFolder) throw std::runtime_error("in OnNewFolder");
    });
    Finder.SetOnComplete([&](TObject*) {
      ++Completed;
      if (InComplete) throw std::runtime_error("in OnComplete");
    });
    std::string What;
    try {
      Finder.StartSearch();
      What = "StartSearch returned";
    } catch (const std::exception& E) {
      What = std::string("StartSearch raised ") + E.what();
    }
    return What + ", completed " + std::to_string(Completed);
  };
  const Row Rows[] = {
      // The search component swallows what its walk's handlers raise, and still completes.
      {"OnFound", [&] { return Search(true, false, false); }, "StartSearch returned, completed 1", "", ""},
      {"OnNewFolder", [&] { return Search(false, true, false); }, "StartSearch returned, completed 1", "",
       ""},
      // What OnComplete raises is the caller's: for a run, the worker's, which shows it.
      {"OnComplete", [&] { return Search(false, false, true); },
       "StartSearch raised in OnComplete, completed 1", "", ""},
      // A UI-thread call raises again in the worker, whose run ends with the message.
      {"a UI-thread call of the worker",
       [&] {
         TRaisingBar Bar(1);
         TTrovamelThread Worker(&Bar);
         Worker.SetSettingsFolder(ToWindowsPath(Settings.string()) + "\\");
         Worker.Resume();
         Worker.WaitFor();
         return std::string(Worker.Outcome() == TRunOutcome::Failed ? "run failed" : "run did not fail");
       },
       "run failed", "Erreur", "the bar failed"},
      // A handler on the UI thread: the application shows it and goes on.
      {"a click handler",
       [&] {
         Form->Button2->SetOnClick([](TObject*) { throw Exception("the click failed"); });
         Form->Button2->Click();
         return std::string("went on");
       },
       "went on", "Trovamel", "the click failed"},
      {"an OnTerminate handler",
       [&] {
         TRaisingBar Bar(1000);
         TTrovamelThread Worker(&Bar);
         Worker.SetSettingsFolder(ToWindowsPath(Settings.string()) + "\\");
         Worker.SetOnTerminate([](TObject*) { throw Exception("the end failed"); });
         Worker.Resume();
         Worker.WaitFor();
         return std::string("went on");
       },
       "went on", "Trovamel", "the end failed"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Handler);
    TakeBoxes();
    EXPECT_EQ(R.Raise(), R.After);
    PumpUntil([] { return true; });
    const auto Boxes = TakeBoxes();
    if (*R.Caption == '\0') {
      EXPECT_TRUE(Boxes.empty()) << Boxes.front().Text;
      continue;
    }
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Boxes.back().Caption, R.Caption);
    EXPECT_EQ(Boxes.back().Text, R.Text);
    fs::remove_all(Target);
    fs::create_directories(Target);
  }
}

} // namespace
