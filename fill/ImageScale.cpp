// The area-average filter, one axis at a time.
#include "fill/ImageScale.h"

#include <algorithm>
#include <cmath>

namespace {

// One pixel of the result along an axis: the source pixels it covers from First, each with its share.
struct TSpan {
  int First = 0;
  std::vector<float> Weights;
};

// The spans of Out pixels over In (Out <= In): pixel J covers [J * In / Out, (J + 1) * In / Out).
std::vector<TSpan> SpansOf(int In, int Out) {
  std::vector<TSpan> Spans(static_cast<std::size_t>(Out));
  const double Step = static_cast<double>(In) / Out;
  for (int J = 0; J < Out; ++J) {
    const double Start = J * Step;
    const double End = std::min<double>(In, (J + 1) * Step);
    TSpan& Span = Spans[static_cast<std::size_t>(J)];
    Span.First = static_cast<int>(std::floor(Start));
    for (int I = Span.First; I < In && I < End; ++I) {
      const double Covered = std::min<double>(I + 1, End) - std::max<double>(I, Start);
      Span.Weights.push_back(static_cast<float>(Covered / Step));
    }
  }
  return Spans;
}

// Shrinks each of Lines lines of Count pixels (three channels each) to Out pixels, into Result. Along
// rows, line L is row L of a picture Count wide; down columns, line L is column L of a picture Lines
// wide. Both keep the picture row by row.
template <typename TValue>
void ShrinkAxis(const std::vector<TValue>& In, std::vector<float>& Result, int Lines, int Count, int Out,
                bool AlongRows) {
  const std::vector<TSpan> Spans = SpansOf(Count, Out);
  const auto InAt = [&](int Line, int I) {
    return AlongRows ? (static_cast<std::size_t>(Line) * Count + I) * 3
                     : (static_cast<std::size_t>(I) * Lines + Line) * 3;
  };
  const auto OutAt = [&](int Line, int J) {
    return AlongRows ? (static_cast<std::size_t>(Line) * Out + J) * 3
                     : (static_cast<std::size_t>(J) * Lines + Line) * 3;
  };
  Result.assign(static_cast<std::size_t>(Lines) * Out * 3, 0.0f);
  for (int Line = 0; Line < Lines; ++Line)
    for (int J = 0; J < Out; ++J) {
      const TSpan& Span = Spans[static_cast<std::size_t>(J)];
      float Sum[3] = {0, 0, 0};
      for (std::size_t K = 0; K < Span.Weights.size(); ++K) {
        const std::size_t At = InAt(Line, Span.First + static_cast<int>(K));
        for (int C = 0; C < 3; ++C)
          Sum[C] += static_cast<float>(In[At + C]) * Span.Weights[K];
      }
      const std::size_t To = OutAt(Line, J);
      for (int C = 0; C < 3; ++C)
        Result[To + C] = Sum[C];
    }
}

} // namespace

void FitWithin(int Width, int Height, int Max, int& FitWidth, int& FitHeight) {
  FitWidth = Width;
  FitHeight = Height;
  if (Width <= Max && Height <= Max) return;
  const auto Scaled = [Max](int Side, int Long) {
    return std::max(1, static_cast<int>((static_cast<std::int64_t>(Side) * Max + Long / 2) / Long));
  };
  if (Width >= Height) {
    FitWidth = Max;
    FitHeight = Scaled(Height, Width);
  } else {
    FitHeight = Max;
    FitWidth = Scaled(Width, Height);
  }
}

TRgbImage AreaAverage(const TRgbImage& Source, int Width, int Height) {
  std::vector<float> Across, Down;
  // Each row to Width, then each column of that to Height.
  ShrinkAxis(Source.Pixels, Across, Source.Height, Source.Width, Width, true);
  ShrinkAxis(Across, Down, Width, Source.Height, Height, false);
  TRgbImage Result;
  Result.Width = Width;
  Result.Height = Height;
  Result.Pixels.resize(static_cast<std::size_t>(Width) * Height * 3);
  for (std::size_t I = 0; I < Result.Pixels.size(); ++I)
    Result.Pixels[I] = static_cast<std::uint8_t>(std::clamp(std::lround(Down[I]), 0L, 255L));
  return Result;
}
