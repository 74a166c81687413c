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

// A bar that only keeps its position, for fronts that draw it their own way or not at all.
class TKeptProgress : public TProgressView {
public:
  int Position() const override { return FPosition; }
  void SetPosition(int Value) override { FPosition = Value; }

private:
  int FPosition = 0;
};
