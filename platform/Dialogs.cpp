// Message boxes from any thread: carried to the UI thread and answered by the installed handler.
#include "platform/Dialogs.h"

#include <mutex>

#include "platform/Threads.h"

namespace {

std::mutex& HandlerMutex() {
  static std::mutex M;
  return M;
}

TDialogHandler& Handler() {
  static TDialogHandler H;
  return H;
}

int DefaultAnswer(unsigned Flags) {
  return (Flags & 0xF) == MB_YESNO ? IDNO : IDOK;
}

} // namespace

void SetDialogHandler(TDialogHandler NewHandler) {
  std::lock_guard Lock(HandlerMutex());
  Handler() = std::move(NewHandler);
}

int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags) {
  return MessageBox(TDialogRequest{Text, Caption, Flags, std::string()});
}

int MessageBox(const TDialogRequest& Request) {
  int Answer = IDOK;
  Synchronize([&] {
    TDialogHandler Current;
    {
      std::lock_guard Lock(HandlerMutex());
      Current = Handler();
    }
    // Called without the lock: a handler may show a modal box that runs the event loop.
    Answer = Current ? Current(Request) : DefaultAnswer(Request.Flags);
  });
  return Answer;
}

int WarningYesNo(const std::string& Text) {
  return MessageBox(Text, "Warning", MB_YESNO | MB_ICONWARNING);
}
