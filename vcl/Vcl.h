// The window layer: application object and message loop, forms, buttons and progress bars on Qt 6.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"

class QWidget;
class QApplication;
class TForm;

// The application object: one per process, created by Initialize on the UI thread.
// Initialize installs Qt's message boxes as the platform's dialog handler, wakes Qt's loop to run
// CheckSynchronize whenever a UI-thread call is queued, and routes exceptions that escape event
// handlers to HandleException.
class TApplication {
public:
  static TApplication& Initialize(int& Argc, char** Argv);
  // The instance made by Initialize (only valid after it).
  static TApplication& Instance();
  ~TApplication();

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value) { FTitle = Value; }
  // Takes ownership of a form; the first one created becomes the main form.
  template <class T, class... A> T* CreateForm(A&&... Args) {
    auto Form = std::make_unique<T>(std::forward<A>(Args)...);
    T* Raw = Form.get();
    AddForm(std::move(Form));
    return Raw;
  }
  TForm* MainForm() const;
  // Shows the main form and runs the message loop until it closes. A quit signal (SIGTERM, SIGHUP,
  // SIGINT) closes the main form with TForm::Quit.
  void Run();
  // From now on a quit signal closes Form with TForm::Quit; nullptr stops that.
  void CloseOnQuitSignals(TForm* Form);
  // The icon of every window: one image file a size (a resource path ":/..." too). Returns how many
  // of the files could be read.
  int SetIcon(const std::vector<std::string>& Files);
  // Shows the exception in a message box with the application's title as caption.
  void HandleException(std::exception_ptr E);
  // Releases the forms (tests create and drop windows repeatedly).
  void DestroyForms();

private:
  TApplication(int& Argc, char** Argv);
  void AddForm(std::unique_ptr<TForm> Form);
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::string FTitle = "Trovamel";
};

// Runs Handler and sends an exception that escapes it to the application's exception handler.
void GuardedCall(const std::function<void()>& Handler);

// A visual control; its Qt object name is its Name, so tests find it.
class TControl : public TComponent {
public:
  ~TControl() override;
  QWidget* Widget() const;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  // Pixels at 96 dpi; for a form, the outer size.
  void SetBounds(int Left, int Top, int Width, int Height);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  bool Enabled() const;
  void SetEnabled(bool Value);

protected:
  TControl(TComponent* Owner, QWidget* Widget);

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::string FName;
};

class TForm : public TControl {
public:
  explicit TForm(TComponent* Owner = nullptr);
  ~TForm() override;
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  void Show();
  void Close();
  // Closes as a quit signal does: OnCloseQuery sees Quitting() true from now on, and asks no one.
  void Quit();
  bool Quitting() const { return FQuitting; }
  bool Visible() const;
  // The window is the one the desktop gives the keyboard to: the user is looking at it.
  bool Active() const;
  // The control that has the keyboard focus when the window is shown.
  void SetActiveControl(TControl* Control);
  // Asked when the window is about to close; set CanClose false to keep it open.
  using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
  TCloseQueryEvent OnCloseQuery() const { return FOnCloseQuery; }
  void SetOnCloseQuery(TCloseQueryEvent Handler) { FOnCloseQuery = std::move(Handler); }

private:
  TCloseQueryEvent FOnCloseQuery;
  bool FQuitting = false;
};

class TButton : public TControl {
public:
  explicit TButton(TControl* Parent);
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  // Same as a user's click: runs OnClick when the button is enabled.
  void Click();
  TNotifyEvent OnClick() const { return FOnClick; }
  void SetOnClick(TNotifyEvent Handler) { FOnClick = std::move(Handler); }
  // Tab order within its parent (0 first).
  void SetTabOrder(int Order);

private:
  TNotifyEvent FOnClick;
};

class TProgressBar : public TControl, public TProgressView {
public:
  explicit TProgressBar(TControl* Parent);
  int Min() const;
  void SetMin(int Value);
  int Max() const;
  void SetMax(int Value);
  int Position() const override;
  void SetPosition(int Value) override;
  void SetTabOrder(int Order);
  // The text drawn on the bar ("" for none), cut with "..." where the bar is too narrow for it.
  std::string Text() const;
  void SetText(const std::string& Value);
  // The tooltip, plain text; "" for none.
  std::string Hint() const;
  void SetHint(const std::string& Value);
};

// Shows a notification through the desktop's notification service (org.freedesktop.Notifications on
// the session bus), from the application Title: for an end the user may not be looking at. Nothing
// happens where there is no session bus or no service; nothing waits for its answer.
void ShowDesktopNotification(const std::string& Title, const std::string& Summary, const std::string& Body);
