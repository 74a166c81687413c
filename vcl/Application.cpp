// The application object on QApplication: message loop, Qt message boxes, the UI-thread wake-up.
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QSocketNotifier>

#include <vector>

#include "vcl/Vcl.h"
#include "vcl/VclInternal.h"

namespace {

TApplication* TheApplication = nullptr; // not owned: Initialize holds it
bool LoopRunning = false;               // Run is in exec()

QMessageBox::Icon IconOf(unsigned Flags) {
  switch (Flags & 0xF0) {
  case MB_ICONERROR:
    return QMessageBox::Critical;
  case MB_ICONQUESTION:
    return QMessageBox::Question;
  case MB_ICONWARNING:
    return QMessageBox::Warning;
  case MB_ICONINFORMATION:
    return QMessageBox::Information;
  default:
    return QMessageBox::NoIcon;
  }
}

int ShowQtMessageBox(const TDialogRequest& Request) {
  QWidget* Parent = nullptr;
  if (TheApplication != nullptr)
    if (TForm* Main = TheApplication->MainForm(); Main != nullptr && Main->Visible()) Parent = Main->Widget();
  QMessageBox Box(IconOf(Request.Flags), QString::fromStdString(Request.Caption),
                  QString::fromStdString(Request.Text), QMessageBox::NoButton, Parent);
  // The box's text stays as the program words it; the detail goes beneath, in the informative text.
  if (!Request.Detail.empty()) Box.setInformativeText(QString::fromStdString(Request.Detail));
  const bool YesNo = (Request.Flags & 0xF) == MB_YESNO;
  if (YesNo) {
    Box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    Box.setDefaultButton(QMessageBox::Yes);
    Box.setEscapeButton(QMessageBox::No);
  } else {
    Box.setStandardButtons(QMessageBox::Ok);
  }
  const int Pressed = Box.exec();
  if (!YesNo) return IDOK;
  return Pressed == QMessageBox::Yes ? IDYES : IDNO;
}

std::string MessageOf(std::exception_ptr E) {
  try {
    std::rethrow_exception(E);
  } catch (const Exception& Ex) {
    return Ex.Message();
  } catch (const std::exception& Ex) {
    return Ex.what();
  } catch (...) {
    return "Unknown exception";
  }
}

} // namespace

struct TApplication::Impl {
  std::unique_ptr<QApplication> Qt;
  // Lives on the UI thread; a queued call to it runs CheckSynchronize there.
  std::unique_ptr<QObject> Waker;
  std::vector<std::unique_ptr<TForm>> Forms;
  std::unique_ptr<QSocketNotifier> QuitSignals;
  TForm* CloseOnQuit = nullptr; // not owned
};

TApplication::TApplication(int& Argc, char** Argv) : FImpl(std::make_unique<Impl>()) {
  FImpl->Qt = std::make_unique<QApplication>(Argc, Argv);
  // Run ends when the main form closes, not when a message box happens to be the last window.
  QApplication::setQuitOnLastWindowClosed(false);
  FImpl->Waker = std::make_unique<QObject>();
  QObject* Waker = FImpl->Waker.get();
  SetWakeMainThread([Waker] {
    // Posting is safe from any thread; the hook is cleared before the object goes.
    QMetaObject::invokeMethod(
        Waker, [] { GuardedCall([] { CheckSynchronize(0); }); }, Qt::QueuedConnection);
  });
  SetApplicationExceptionHandler([this](std::exception_ptr E) { HandleException(E); });
  SetDialogHandler(ShowQtMessageBox);
}

int TApplication::SetIcon(const std::vector<std::string>& Files) {
  QIcon Icon;
  int Read = 0;
  for (const std::string& File : Files) {
    const QImage Image(QString::fromStdString(File));
    if (Image.isNull()) continue;
    Icon.addPixmap(QPixmap::fromImage(Image));
    ++Read;
  }
  QApplication::setWindowIcon(Icon);
  return Read;
}

TApplication& TApplication::Initialize(int& Argc, char** Argv) {
  // Lives until the process ends. Destroyed by the exit handlers, QApplication would outlive the
  // global objects Qt creates on first use and crash on them; a pointer held here stays reachable,
  // so the leak checker does not count it.
  static std::unique_ptr<TApplication>& Holder = *new std::unique_ptr<TApplication>;
  if (TheApplication == nullptr) {
    // Whoever deleted an earlier instance already released it.
    static_cast<void>(Holder.release());
    Holder.reset(new TApplication(Argc, Argv));
    TheApplication = Holder.get();
  }
  return *TheApplication;
}

TApplication& TApplication::Instance() {
  return *TheApplication;
}

TApplication::~TApplication() {
  FImpl->QuitSignals.reset();
  SetDialogHandler(nullptr);
  SetApplicationExceptionHandler(nullptr);
  SetWakeMainThread(nullptr);
  DestroyForms();
  FImpl->Waker.reset();
  FImpl->Qt.reset();
  TheApplication = nullptr;
}

void TApplication::AddForm(std::unique_ptr<TForm> Form) {
  FImpl->Forms.push_back(std::move(Form));
}

TForm* TApplication::MainForm() const {
  return FImpl->Forms.empty() ? nullptr : FImpl->Forms.front().get();
}

void TApplication::CloseOnQuitSignals(TForm* Form) {
  FImpl->CloseOnQuit = Form;
  if (Form == nullptr || FImpl->QuitSignals) return;
  const int Pipe = WatchQuitSignals();
  if (Pipe < 0) return;
  FImpl->QuitSignals = std::make_unique<QSocketNotifier>(Pipe, QSocketNotifier::Read);
  QObject::connect(FImpl->QuitSignals.get(), &QSocketNotifier::activated, [this] {
    // The window stops its run first, as when its close button is pressed but without asking, and
    // then the loop ends.
    if (TakeQuitSignals() != 0 && FImpl->CloseOnQuit != nullptr)
      GuardedCall([this] { FImpl->CloseOnQuit->Quit(); });
  });
}

void TApplication::Run() {
  TForm* Main = MainForm();
  if (Main == nullptr) return;
  CloseOnQuitSignals(Main);
  Main->Show();
  LoopRunning = true;
  if (Main->Visible()) QApplication::exec();
  LoopRunning = false;
}

void TApplication::HandleException(std::exception_ptr E) {
  try {
    ::MessageBox(MessageOf(E), FTitle, MB_OK | MB_ICONERROR);
  } catch (...) {
    // Showing the error failed as well; there is nobody left to tell.
  }
}

void TApplication::DestroyForms() {
  FImpl->CloseOnQuit = nullptr;
  while (!FImpl->Forms.empty())
    FImpl->Forms.pop_back();
}

void GuardedCall(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (...) {
    if (TheApplication == nullptr) throw;
    TheApplication->HandleException(std::current_exception());
  }
}

void vcl_internal::FormClosed(TForm* Form) {
  if (TheApplication != nullptr && LoopRunning && Form == TheApplication->MainForm()) QApplication::quit();
}
