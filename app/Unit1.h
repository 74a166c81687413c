// The main window: starts a fill run, opens the settings, shows the progress.
#pragma once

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

  // The settings file, full path in Windows form (default: DefaultSettingsFile()); Parameters opens it.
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
  // The end of a fill: the caption sums it up, and a box explains an end that needs a word.
  void ShowFillReport(const TFillReport& Report);
  // A warning as the run meets it: the box of those that have one.
  void ShowWarning(const TFillWarning& Warning);

  std::unique_ptr<TTrovamelThread> FWorker;
  std::string FSettingsFile;
  std::function<void(TTrovamelThread&)> FWorkerSetup;
  bool FRunning = false; // from the click until the worker's end notification
  bool FClosePending = false;
};
