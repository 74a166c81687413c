// Message boxes and questions, asked from any thread and answered on the UI thread.
#pragma once

#include <functional>
#include <string>

// Buttons and icons (combine one of each).
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
// Answers.
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct TDialogRequest {
  std::string Text;
  std::string Caption;
  unsigned Flags = MB_OK;
  // What lies behind Text, shown beneath it ("" for none): the box keeps its own words.
  std::string Detail;
};

// Shows Text with Caption; from a worker thread the call is carried to the UI thread and waits.
int MessageBox(const std::string& Text, const std::string& Caption, unsigned Flags);
// The same with a detail beneath the text.
int MessageBox(const TDialogRequest& Request);

// A warning-type question with Yes and No, caption "Warning".
int WarningYesNo(const std::string& Text);

// Who answers on the UI thread: the window layer installs Qt's dialogs; tests install their answers.
// nullptr restores the default, which answers OK to a message box and No to a Yes/No question.
using TDialogHandler = std::function<int(const TDialogRequest& Request)>;
void SetDialogHandler(TDialogHandler Handler);
