// The main window: starts a fill run, opens the settings, shows the progress.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "fill/Unit2.h"
#include "vcl/Vcl.h"

class TForm1 : public TForm {
public:
  explicit TForm1(TComponent* Owner = nullptr);
  ~TForm1() override;

  TButton* Button1;           // owned by the form
  TProgressBar* ProgressBar1; // owned by the form
  TButton* Button2;           // owned by the form

  void Button1Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void ThreadDone(TObject* Sender);

  // The settings file, full path in Windows form or as a host path (default: DefaultSettingsFile());
  // Parameters opens it.
  void SetSettingsFile(const std::string& File) { FSettingsFile = File; }
  const std::string& SettingsFile() const { return FSettingsFile; }
  // The folder that holds trovamel.ini, Windows form with final "\".
  void SetSettingsFolder(const std::string& Folder) { FSettingsFile = Folder + "trovamel.ini"; }
  std::string SettingsFolder() const { return ExtractFilePath(FSettingsFile); }
  TTrovamelThread* Worker() const { return FWorker.get(); }
  // Test seam: applied to each new worker before it starts (to install its hooks).
  void SetWorkerSetup(std::function<void(TTrovamelThread&)> Setup) { FWorkerSetup = std::move(Setup); }

private:
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  // "A fill is running. Stop it and close?": true for Yes.
  bool AskToStop();
  // The end of a fill's loop: a box explains an end that needs a word.
  void ShowFillReport(const TFillReport& Report);
  // Where the run stands, on the bar.
  void ShowPhase(const TFillPhase& Phase);
  // The end of every run: the bar's text and tooltip, and the caption, say how it ended.
  void ShowEnd(const TFillReport& Report);
  // The end as a desktop notification, for a window the user is not looking at.
  void NotifyEnd(const TFillReport& Report);

  std::unique_ptr<TTrovamelThread> FWorker;
  std::string FSettingsFile;
  std::function<void(TTrovamelThread&)> FWorkerSetup;
  bool FRunning = false; // from the click until the worker's end notification
  bool FClosePending = false;
  bool FAskingToClose = false; // the close question is open
  std::chrono::steady_clock::time_point FCopyingSince{};
};
