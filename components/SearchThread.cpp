// TSearchThread: TFindFile's walk on a thread of its own, every event raised on the UI thread.
#include "components/FindFileWalk.h"

TSearchThread::TSearchThread(TFindFile* FindFile) : TThread(false), FFindFile(FindFile) {
  SetOnTerminate([FindFile](TObject* Sender) { FindFile->ThreadTerminated(Sender); });
  SetFreeOnTerminate(true);
  SetPriority(FindFile->FThreadPriority);
  AfterConstruction();
}

void TSearchThread::Execute() {
  // Nobody changes the snapshot before DoComplete, which runs only after this body has returned.
  try {
    ForEachTarget(
        FFindFile->FSnapshot->Targets, [this] { return Terminated() || FFindFile->FAborted; },
        [this](const std::string& Folder, const std::string& Mask) { Walk(Folder, Mask); });
  } catch (...) {
    // An error here or in a handler on the UI thread (Synchronize raises it again here) ends the
    // walk; the search completes through the end notification as usual.
    FFindFile->FAborted = true;
  }
}

void TSearchThread::Walk(const std::string& Folder, const std::string& Mask) {
  // The walk's events, each carried to the UI thread and waited for; FFolder and FSearchRec are
  // read there only while this thread waits. The stop test is the stop request, or a handler's Quit.
  class TThreadEvents final : public TWalkEvents {
  public:
    explicit TThreadEvents(TSearchThread& Thread) : T(Thread) {}
    bool NewFolder(const std::string& Folder) override {
      T.FFolder = Folder;
      T.Synchronize([this] { T.FIgnoreFolder = !T.FFindFile->DoNewFolder(T.FFolder); });
      return !T.FIgnoreFolder;
    }
    void Found(const std::string& Folder, TSearchRec& Entry) override {
      T.FFolder = Folder;
      T.FSearchRec = Entry;
      T.Synchronize([this] { T.FFindFile->DoFound(T.FFolder, T.FSearchRec); });
    }
    bool Stopped() const override { return T.Terminated() || T.FFindFile->FAborted; }
    void UnreadableFolder(const std::string& Folder, const TSysError& Error) override {
      if (!T.FFindFile->OnUnreadableFolder()) return;
      T.FFolder = Folder;
      T.Synchronize([this, &Error] { T.FFindFile->DoUnreadableFolder(T.FFolder, Error); });
    }

  private:
    TSearchThread& T;
  };

  TThreadEvents Events(*this);
  TFolderWalker Walker(FFindFile->FSnapshot->Criteria, Events, FFindFile->FSnapshot->Helpers);
  Walker.Walk(Folder, Mask);
}
