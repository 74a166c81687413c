// TagLib's notes on files it cannot parse are no message of ours: each module that loads TagLib
// silences them while it is loaded, the outcome saying why.
#pragma once

#include <taglib/tdebuglistener.h>

class TQuietDebug final : public TagLib::DebugListener {
public:
  void printMessage(const TagLib::String&) override {}
};

// Set as the module is loaded, and taken back at the process's end, before the listener goes.
struct TTagLibSilence {
  TTagLibSilence() { TagLib::setDebugListener(&Listener); }
  ~TTagLibSilence() { TagLib::setDebugListener(nullptr); }
  TQuietDebug Listener;
};
