// The main window: layout, the two buttons and the end of a run.
#include "app/Unit1.h"

#include "fill/SettingsTemplate.h"

TForm1::TForm1(TComponent* Owner) : TForm(Owner), FSettingsFile(DefaultSettingsFile()) {
  SetName("Form1");
  SetCaption("Trovamel");
  SetBounds(204, 109, 302, 95);

  Button1 = new TButton(this);
  Button1->SetName("Button1");
  Button1->SetBounds(8, 8, 75, 25);
  Button1->SetCaption("Go go go !");
  Button1->SetTabOrder(0);
  Button1->SetOnClick([this](TObject* Sender) { Button1Click(Sender); });

  ProgressBar1 = new TProgressBar(this);
  ProgressBar1->SetName("ProgressBar1");
  ProgressBar1->SetBounds(8, 40, 281, 25);
  ProgressBar1->SetMin(0);
  ProgressBar1->SetMax(100);
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetTabOrder(1);

  Button2 = new TButton(this);
  Button2->SetName("Button2");
  Button2->SetBounds(88, 8, 75, 25);
  Button2->SetCaption("Parameters");
  Button2->SetTabOrder(2);
  Button2->SetOnClick([this](TObject* Sender) { Button2Click(Sender); });

  SetOnCloseQuery([this](TObject* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); });
  SetActiveControl(Button1);
}

TForm1::~TForm1() {
  MarkDestroying();
  // The worker reaches the bar through the UI thread; it must end before the bar goes.
  FWorker.reset();
}

void TForm1::Button1Click(TObject*) {
  Button1->SetEnabled(false);
  // Nothing of the last run stays to be read as this one's.
  SetCaption("Trovamel");
  ProgressBar1->SetText(std::string());
  ProgressBar1->SetHint(std::string());
  FCopyingSince = {};
  // The previous worker ended before the button came back; release it now.
  FWorker = std::make_unique<TTrovamelThread>(ProgressBar1);
  FWorker->SetSettingsFile(FSettingsFile);
  FWorker->SetOnFillReport([this](TObject*, const TFillReport& Report) { ShowFillReport(Report); });
  FWorker->SetOnPhase([this](TObject*, const TFillPhase& Phase) { ShowPhase(Phase); });
  FWorker->SetOnTerminate([this](TObject* Sender) { ThreadDone(Sender); });
  if (FWorkerSetup) FWorkerSetup(*FWorker);
  FRunning = true;
  FWorker->Resume();
}

void TForm1::ShowFillReport(const TFillReport& Report) {
  if (const auto Box = FillEndBox(Report)) MessageBox(Box->Text, Box->Caption, MB_OK);
}

void TForm1::ShowPhase(const TFillPhase& Phase) {
  double Seconds = 0;
  if (Phase.Kind == TPhaseKind::Copying) {
    const auto Now = std::chrono::steady_clock::now();
    if (FCopyingSince == std::chrono::steady_clock::time_point{}) FCopyingSince = Now;
    Seconds = std::chrono::duration<double>(Now - FCopyingSince).count();
  }
  // The tags are read before any copy: the bar shows how far, as it then shows the copies.
  if (Phase.Kind == TPhaseKind::ReadingTags)
    ProgressBar1->SetPosition(
        Phase.Of > 0 ? static_cast<int>(static_cast<std::int64_t>(Phase.Done) * 100 / Phase.Of) : 0);
  ProgressBar1->SetText(FillPhaseText(Phase, Seconds));
}

void TForm1::ShowEnd(const TFillReport& Report) {
  SetCaption(FillCaptionText(Report));
  ProgressBar1->SetText(FillBarText(Report));
  ProgressBar1->SetHint(FillReportText(Report));
}

void TForm1::NotifyEnd(const TFillReport& Report) {
  // The bar's line, then the rest of the tooltip's facts.
  const std::string Facts = FillReportText(Report);
  const std::size_t Rest = Facts.find('\n');
  ShowDesktopNotification("Trovamel", FillBarText(Report),
                          Rest == std::string::npos ? "" : Facts.substr(Rest + 1));
}

void TForm1::Button2Click(TObject*) {
  const std::string CmdLine = "notepad " + FSettingsFile;
  // A settings file made here starts as the commented template, so that a first run explains itself.
  if (WinExec(CmdLine, SW_SHOW, SettingsTemplateText()) == WinExecNoProgram) {
    const std::string Host = ToHostPath(FSettingsFile);
    SetCaption("Trovamel - no text editor found for " + (Host.empty() ? FSettingsFile : Host));
  }
}

void TForm1::ThreadDone(TObject*) {
  FRunning = false;
  // Told once Execute has returned: the report is whole, however the run ended.
  if (FWorker) {
    ShowEnd(FWorker->Report());
    // An end behind other windows is told by the desktop; a close asked for the stop.
    if (!FClosePending && !Active()) NotifyEnd(FWorker->Report());
  }
  Button1->SetEnabled(true);
  if (FClosePending) Close();
}

void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
  if (!FRunning) return;
  // A quit signal stops without asking; a user is asked first.
  if (!FClosePending && !Quitting() && !AskToStop()) {
    CanClose = false;
    return;
  }
  // It may have ended while the question was open.
  if (!FRunning) return;
  // Closing in mid-run stops the worker first; the window closes once it has ended.
  if (!FClosePending) {
    FClosePending = true;
    FWorker->Stop();
  }
  CanClose = false;
}

bool TForm1::AskToStop() {
  // A second close while the question is open leaves the answer to it.
  if (FAskingToClose) return false;
  FAskingToClose = true;
  // The box's own loop runs the worker's calls to this thread meanwhile, so the run goes on.
  const int Answer = MessageBox("A fill is running. Stop it and close?", "Trovamel", MB_YESNO);
  FAskingToClose = false;
  return Answer == IDYES;
}
