// What a long job needs of a progress bar, so that the window's bar and a terminal's line can both
// show it. Called on the UI thread only (through Synchronize).
#pragma once

class TProgressView {
public:
  virtual int Position() const = 0;
  // 0 to 100.
  virtual void SetPosition(int Value) = 0;

protected:
  ~TProgressView() = default;
};
