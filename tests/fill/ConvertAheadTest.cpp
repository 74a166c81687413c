// The encoders' pool on real FLAC: outputs taken in the order given, as one converter makes them,
// within the memory bound, and a stop that leaves no output.
#include "fill/ConvertAhead.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Drives.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace {

TConvertModule LoadedModule() {
  std::string Reason;
  TConvertModule Module = TConvertModule::Load(TROVAMEL_CONVERT_MODULE, Reason);
  EXPECT_TRUE(Module.IsLoaded()) << Reason;
  return Module;
}

// FLAC tones of the lengths given, in Dir; empty when flac is missing.
std::vector<std::string> Tones(const TTempDir& Dir, const std::vector<int>& Ms) {
  std::vector<std::string> Paths;
  for (std::size_t I = 0; I < Ms.size(); ++I) {
    const std::string Path = Dir / ("tone" + std::to_string(I) + ".flac");
    if (!MakeTaggedAudio(TAudioFormat::Flac, Path, {"A", "", "B", "T" + std::to_string(I), "", 1, 0, 0},
                         Ms[I], {44100, 2})
             .empty())
      return {};
    Paths.push_back(ToWindowsPath(Path));
  }
  return Paths;
}

TEST(ConvertAheadTest, OutputsAreTakenInTheOrderGivenAsOneConverterMakesThem) {
  TTempDir Dir("trovamel-ahead");
  // The longest first: it ends last, and is still taken first.
  const std::vector<std::string> Paths = Tones(Dir, {6000, 1000, 2000, 500, 3000});
  if (Paths.empty()) GTEST_SKIP() << "missing encoder flac";
  const TConvertModule Module = LoadedModule();
  const TConverter One(Module);
  TTags Tags;
  Tags.Title = "x";
  TConvertAhead Ahead(Module, 3, 64 << 20);
  std::vector<std::uint64_t> Tickets;
  for (const std::string& Path : Paths)
    Tickets.push_back(Ahead.Submit(Path, 128, Tags, 100'000));
  std::int64_t Frames = 0;
  for (std::size_t I = 0; I < Paths.size(); ++I) {
    SCOPED_TRACE(Paths[I]);
    const TConvertOut Out = Ahead.Take(Tickets[I]);
    ASSERT_TRUE(Out.Done) << Out.Reason;
    const TConvertOut Alone = One.Convert(Paths[I], 128, Tags, {}, {});
    EXPECT_TRUE(Out.Bytes == Alone.Bytes);
    Frames += Out.Source.Frames;
  }
  EXPECT_EQ(Ahead.FramesDecoded(), Frames);
}

TEST(ConvertAheadTest, TheBoundHoldsWhatIsForeseenAndMadeUntilTaken) {
  TTempDir Dir("trovamel-ahead");
  const std::vector<std::string> Paths = Tones(Dir, {1000, 1000});
  if (Paths.empty()) GTEST_SKIP() << "missing encoder flac";
  TConvertAhead Ahead(LoadedModule(), 2, 50'000);
  // Nothing held: even a job beyond the bound may run.
  EXPECT_TRUE(Ahead.HasRoom(80'000));
  const std::uint64_t First = Ahead.Submit(Paths[0], 192, TTags(), 30'000);
  EXPECT_TRUE(Ahead.HasRoom(20'000));
  EXPECT_FALSE(Ahead.HasRoom(20'001));
  // Once made, its real size (about 25 kB at 192 kbps) holds the room until it is taken.
  while (!Ahead.Done(First))
    std::this_thread::yield();
  EXPECT_FALSE(Ahead.HasRoom(30'000));
  const TConvertOut Out = Ahead.Take(First);
  ASSERT_TRUE(Out.Done) << Out.Reason;
  EXPECT_GT(Out.Bytes.size(), 20'000u);
  EXPECT_TRUE(Ahead.HasRoom(80'000));
}

TEST(ConvertAheadTest, AStopEndsEveryJobNotEndedWithNoOutput) {
  TTempDir Dir("trovamel-ahead");
  const std::vector<std::string> Paths = Tones(Dir, {20000, 20000, 20000, 20000});
  if (Paths.empty()) GTEST_SKIP() << "missing encoder flac";
  TConvertAhead Ahead(LoadedModule(), 1, 64 << 20);
  std::vector<std::uint64_t> Tickets;
  for (const std::string& Path : Paths)
    Tickets.push_back(Ahead.Submit(Path, 320, TTags(), 800'000));
  Ahead.Stop();
  int Stopped = 0;
  for (const std::uint64_t Ticket : Tickets) {
    const TConvertOut Out = Ahead.Take(Ticket);
    EXPECT_TRUE(Out.Done || Out.Stopped) << Out.Reason;
    if (Out.Stopped) {
      ++Stopped;
      EXPECT_TRUE(Out.Bytes.empty());
    }
  }
  // One worker: the queued ones at least never started.
  EXPECT_GE(Stopped, 3);
  // A job given after the stop ends stopped at once.
  EXPECT_TRUE(Ahead.Take(Ahead.Submit(Paths[0], 128, TTags(), 1)).Stopped);
}

} // namespace
