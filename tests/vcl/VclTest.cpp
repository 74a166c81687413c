// Tests of the window layer on Qt's offscreen platform: controls, clicks, message boxes, the loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "vcl/Vcl.h"

namespace {

TApplication& App() {
  // These tests are written for the offscreen platform; do not fall back to a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int Argc = 1;
  static char Name[] = "trovamel_vcl_tests";
  static char* Argv[] = {Name, nullptr};
  static TApplication& Instance = TApplication::Initialize(Argc, Argv);
  return Instance;
}

// Runs only Qt's event loop until Done holds; false when the deadline passed.
bool RunLoopUntil(const std::function<bool()>& Done, int DeadlineMs = 20000) {
  if (Done()) return true;
  QEventLoop Loop;
  QTimer Poll;
  QObject::connect(&Poll, &QTimer::timeout, [&] {
    if (Done()) Loop.quit();
  });
  QTimer Deadline;
  Deadline.setSingleShot(true);
  QObject::connect(&Deadline, &QTimer::timeout, &Loop, &QEventLoop::quit);
  Poll.start(5);
  Deadline.start(DeadlineMs);
  Loop.exec();
  return Done();
}

// A worker still waiting on the UI thread would outlive the stack it uses: past the deadline, end.
void RunLoopUntilOrAbort(const std::function<bool()>& Done) {
  if (RunLoopUntil(Done)) return;
  std::fprintf(stderr, "deadline passed while a worker waited on the UI thread\n");
  std::abort();
}

// What a message box showed, taken by an answerer that then presses one of its buttons.
struct TSeenBox {
  bool Appeared = false;
  QString Title, Text, Detail;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
};

// Watches for the next message box from inside whatever loop runs (a modal box runs its own), and
// answers it with Answer.
class TBoxAnswerer {
public:
  explicit TBoxAnswerer(QMessageBox::StandardButton Answer) : FAnswer(Answer) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Look(); });
    FTimer.start(5);
  }
  const TSeenBox& Seen() const { return FSeen; }

private:
  void Look() {
    for (QWidget* W : QApplication::topLevelWidgets()) {
      auto* Box = qobject_cast<QMessageBox*>(W);
      if (Box == nullptr || !Box->isVisible()) continue;
      FTimer.stop();
      FSeen = {true,        Box->windowTitle(),    Box->text(), Box->informativeText(),
               Box->icon(), Box->standardButtons()};
      if (QAbstractButton* Button = Box->button(FAnswer))
        Button->click();
      else
        Box->reject();
      return;
    }
  }

  QMessageBox::StandardButton FAnswer;
  QTimer FTimer;
  TSeenBox FSeen;
};

// Presses and releases the left mouse button in the middle of the widget, as a user would.
void ClickWidget(QWidget* Widget) {
  const QPointF Local(Widget->width() / 2.0, Widget->height() / 2.0);
  const QPointF Global = Widget->mapToGlobal(Local);
  QMouseEvent Press(QEvent::MouseButtonPress, Local, Global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent Release(QEvent::MouseButtonRelease, Local, Global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(Widget, &Press);
  QApplication::sendEvent(Widget, &Release);
}

// The widget Tab moves the focus to from W.
QWidget* NextTabStop(QWidget* W) {
  for (QWidget* Next = W->nextInFocusChain(); Next != W; Next = Next->nextInFocusChain())
    if (Next->focusPolicy() & Qt::TabFocus) return Next;
  return W;
}

class VclTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    Form = App().CreateForm<TForm>();
    Form->SetName("Form1");
    Form->SetCaption("Trovamel");
    Form->SetBounds(204, 109, 302, 95);
    Button1 = new TButton(Form);
    Button1->SetName("Button1");
    Button1->SetCaption("Go go go !");
    Button1->SetBounds(8, 8, 75, 25);
    ProgressBar1 = new TProgressBar(Form);
    ProgressBar1->SetName("ProgressBar1");
    ProgressBar1->SetBounds(8, 40, 281, 25);
    Button2 = new TButton(Form);
    Button2->SetName("Button2");
    Button2->SetCaption("Parameters");
    Button2->SetBounds(88, 8, 75, 25);
    Button1->SetTabOrder(0);
    ProgressBar1->SetTabOrder(1);
    Button2->SetTabOrder(2);
  }
  void TearDown() override { App().DestroyForms(); }

  QPushButton* FindButton(const char* Name) { return Form->Widget()->findChild<QPushButton*>(Name); }

  TForm* Form = nullptr;
  TButton* Button1 = nullptr;
  TProgressBar* ProgressBar1 = nullptr;
  TButton* Button2 = nullptr;
};

TEST_F(VclTest, ControlsAreQtWidgetsNamedAndPlacedAsTold) {
  static int Argc = 1;
  EXPECT_EQ(&TApplication::Initialize(Argc, nullptr), &App()) << "one application per process";
  EXPECT_EQ(App().MainForm(), Form);
  Form->Show();
  ASSERT_TRUE(RunLoopUntil([&] { return Form->Widget()->windowHandle() != nullptr; }));
  QApplication::processEvents();

  EXPECT_EQ(Form->Widget()->objectName(), "Form1");
  EXPECT_EQ(Form->Widget()->windowTitle(), "Trovamel");
  // The outer size, frame included (the offscreen platform draws one).
  EXPECT_EQ(Form->Widget()->frameGeometry().size(), QSize(302, 95));
  EXPECT_EQ(Form->Width(), 302);
  EXPECT_EQ(Form->Height(), 95);
  EXPECT_EQ(Form->Left(), 204);
  EXPECT_EQ(Form->Top(), 109);

  QPushButton* Go = FindButton("Button1");
  ASSERT_NE(Go, nullptr);
  EXPECT_EQ(Go->text(), "Go go go !");
  EXPECT_EQ(Go->geometry(), QRect(8, 8, 75, 25));
  EXPECT_EQ(Go->font().pointSize(), 8);
  auto* Bar = Form->Widget()->findChild<QProgressBar*>("ProgressBar1");
  ASSERT_NE(Bar, nullptr);
  EXPECT_EQ(Bar->geometry(), QRect(8, 40, 281, 25));
  EXPECT_EQ(ProgressBar1->Min(), 0);
  EXPECT_EQ(ProgressBar1->Max(), 100);
  EXPECT_EQ(ProgressBar1->Position(), 0);

  // Tab order follows the orders given, not the order of creation; a new place shifts the others.
  QPushButton* Params = FindButton("Button2");
  EXPECT_EQ(NextTabStop(Go), Params) << "the bar takes no focus";
  auto* Button3 = new TButton(Form);
  Button3->SetTabOrder(3);
  QWidget* Third = Button3->Widget();
  Button2->SetTabOrder(0);
  EXPECT_EQ(NextTabStop(Params), Go);
  EXPECT_EQ(NextTabStop(Go), Third);
  EXPECT_EQ(NextTabStop(Third), Params);
}

TEST_F(VclTest, ProgressBarKeepsItsPositionInRange) {
  struct TCase {
    int Set, Expected;
  };
  for (const TCase& Case : {TCase{50, 50}, TCase{100, 100}, TCase{150, 100}, TCase{-5, 0}}) {
    SCOPED_TRACE("position " + std::to_string(Case.Set));
    ProgressBar1->SetPosition(Case.Set);
    EXPECT_EQ(ProgressBar1->Position(), Case.Expected);
  }
}

TEST_F(VclTest, ARealClickRunsOnClickOnlyWhenEnabled) {
  int Clicks = 0;
  TObject* Sender = nullptr;
  Button1->SetOnClick([&](TObject* S) {
    ++Clicks;
    Sender = S;
  });
  Form->Show();
  ClickWidget(FindButton("Button1"));
  EXPECT_EQ(Clicks, 1);
  EXPECT_EQ(Sender, Button1);
  Button1->Click();
  EXPECT_EQ(Clicks, 2);

  Button1->SetEnabled(false);
  EXPECT_FALSE(Button1->Enabled());
  ClickWidget(FindButton("Button1"));
  Button1->Click();
  EXPECT_EQ(Clicks, 2);
}

TEST_F(VclTest, AnExceptionFromAClickIsShownAndTheApplicationGoesOn) {
  Button1->SetOnClick([](TObject*) { throw Exception("Something broke"); });
  Form->Show();
  {
    TBoxAnswerer Answerer(QMessageBox::Ok);
    ClickWidget(FindButton("Button1"));
    ASSERT_TRUE(Answerer.Seen().Appeared);
    EXPECT_EQ(Answerer.Seen().Title, "Trovamel");
    EXPECT_EQ(Answerer.Seen().Text, "Something broke");
    EXPECT_EQ(Answerer.Seen().Icon, QMessageBox::Critical);
  }
  bool Ran = false;
  Button2->SetOnClick([&](TObject*) { Ran = true; });
  ClickWidget(FindButton("Button2"));
  EXPECT_TRUE(Ran);
  EXPECT_TRUE(Form->Visible());
}

TEST_F(VclTest, ASynchronizeFromAWorkerRunsWhileOnlyQtsLoopRuns) {
  std::atomic<bool> Done{false};
  std::thread::id RanOn;
  std::thread Worker([&] {
    Synchronize([&] {
      RanOn = std::this_thread::get_id();
      ProgressBar1->SetPosition(40);
    });
    Done = true;
  });
  RunLoopUntilOrAbort([&] { return Done.load(); });
  Worker.join();
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_EQ(ProgressBar1->Position(), 40);
}

TEST_F(VclTest, MessageBoxShowsARealBoxWithTheButtonsAndIconAsked) {
  struct TCase {
    const char* Name;
    unsigned Flags;
    QMessageBox::Icon Icon;
    QMessageBox::StandardButtons Buttons;
    QMessageBox::StandardButton Press;
    int Answer;
  };
  const TCase Cases[] = {
      {"plain OK", MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, IDOK},
      {"error", MB_OK | MB_ICONERROR, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok, IDOK},
      {"information", MB_OK | MB_ICONINFORMATION, QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok,
       IDOK},
      {"question, No", MB_YESNO | MB_ICONQUESTION, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::No, IDNO},
      {"warning, Yes", MB_YESNO | MB_ICONWARNING, QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, IDYES},
  };
  Form->Show();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TBoxAnswerer Answerer(Case.Press);
    // Asked from a worker, as the fill does.
    std::atomic<int> Answer{0};
    std::thread Worker([&] { Answer = MessageBox("Pas de disque dans le lecteur F", "Erreur", Case.Flags); });
    RunLoopUntilOrAbort([&] { return Answer != 0; });
    Worker.join();
    ASSERT_TRUE(Answerer.Seen().Appeared);
    EXPECT_EQ(Answerer.Seen().Title, "Erreur");
    EXPECT_EQ(Answerer.Seen().Text, "Pas de disque dans le lecteur F");
    EXPECT_EQ(Answerer.Seen().Icon, Case.Icon);
    EXPECT_EQ(Answerer.Seen().Buttons, Case.Buttons);
    EXPECT_EQ(Answer, Case.Answer);
  }
  TBoxAnswerer Answerer(QMessageBox::Yes);
  EXPECT_EQ(WarningYesNo("File exists"), IDYES);
  EXPECT_EQ(Answerer.Seen().Title, "Warning");
  EXPECT_EQ(Answerer.Seen().Detail, "");

  // A detail goes beneath the box's own text, which stays as it was asked.
  TBoxAnswerer Detailed(QMessageBox::Ok);
  std::atomic<int> Answer{0};
  std::thread Worker([&] {
    Answer = MessageBox(TDialogRequest{"Pas de disque dans le lecteur ", "Erreur", MB_OK, "Drive F: is /x."});
  });
  RunLoopUntilOrAbort([&] { return Answer != 0; });
  Worker.join();
  EXPECT_EQ(Detailed.Seen().Text, "Pas de disque dans le lecteur ");
  EXPECT_EQ(Detailed.Seen().Detail, "Drive F: is /x.");
  EXPECT_EQ(Detailed.Seen().Buttons, QMessageBox::Ok);
}

TEST_F(VclTest, OnCloseQueryDecidesWhetherTheFormCloses) {
  bool Allow = false;
  int Asked = 0;
  Form->SetOnCloseQuery([&](TObject* Sender, bool& CanClose) {
    EXPECT_EQ(Sender, Form);
    ++Asked;
    CanClose = Allow;
  });
  Form->Show();
  Form->Close();
  EXPECT_TRUE(Form->Visible());
  Allow = true;
  Form->Close();
  EXPECT_FALSE(Form->Visible());
  EXPECT_EQ(Asked, 2);
}

// A worker whose end notification fails: the failure is shown, the loop goes on.
class TFailingEnd : public TThread {
public:
  TFailingEnd() : TThread(true) {}
  ~TFailingEnd() override { WaitFor(); }

protected:
  void Execute() override {}
};

TEST_F(VclTest, RunShowsTheMainFormUntilItClosesAndShowsAFailedEndNotification) {
  TFailingEnd Worker;
  Worker.SetOnTerminate([](TObject*) { throw Exception("end failed"); });
  TBoxAnswerer Answerer(QMessageBox::Ok);
  bool WasVisible = false;
  QTimer::singleShot(0, [&] {
    WasVisible = Form->Visible();
    Worker.Resume();
  });
  // Close once the worker has ended (after its failure was shown and answered), or at the deadline.
  QTimer Closer;
  int Waited = 0;
  QObject::connect(&Closer, &QTimer::timeout, [&] {
    if (Worker.Finished() || ++Waited > 4000) Form->Close();
  });
  Closer.start(5);
  App().Run();
  EXPECT_TRUE(WasVisible);
  EXPECT_FALSE(Form->Visible());
  ASSERT_TRUE(Answerer.Seen().Appeared);
  EXPECT_EQ(Answerer.Seen().Text, "end failed");
  EXPECT_EQ(Answerer.Seen().Title, "Trovamel");
  EXPECT_TRUE(Worker.Finished());
}

TEST_F(VclTest, ReleasingControlsReleasesTheirWidgets) {
  delete Button2;
  EXPECT_EQ(FindButton("Button2"), nullptr);
  EXPECT_EQ(Form->ComponentCount(), 2);
  // The rest goes with the form, Qt's children and our components alike (ASan sees double frees).
  App().DestroyForms();
  EXPECT_EQ(App().MainForm(), nullptr);
}

} // namespace
