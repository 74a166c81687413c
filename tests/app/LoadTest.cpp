// Load on the window: many runs one after another, each a complete clearing and fill.
#include "tests/app/AppFixture.h"

#include <set>

using namespace apptest;

class WindowLoadTest : public AppTest {};

// Twenty runs in one window: each releases the worker before it, clears the last run's copies and
// lands the whole small collection again, with nothing left over.
TEST_F(WindowLoadTest, TwentyRunsInARowEachFillTheTargetAfresh) {
  std::set<std::string> Contents;
  std::vector<std::string> Names;
  for (int I = 0; I < 10; ++I) {
    const std::string Name = "f" + std::to_string(I) + ".mp3";
    const std::string Data = std::string(2000 + I, static_cast<char>('a' + I));
    WriteFile(Source / (I % 2 ? "sub" : "") / Name, Data);
    Contents.insert(Data);
    Names.push_back(Name);
  }
  std::sort(Names.begin(), Names.end());
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n");
  for (int Run = 0; Run < 20; ++Run) {
    SCOPED_TRACE("run " + std::to_string(Run));
    Bar()->setValue(0);
    RunOnce();
    ASSERT_EQ(FilesBelow(Target), Names);
    std::set<std::string> Copied;
    for (const auto& N : Names)
      Copied.insert(ReadFile(Target / N));
    EXPECT_EQ(Copied, Contents);
    EXPECT_EQ(Form->Worker()->CopiedFiles(), 10);
    EXPECT_EQ(Bar()->value(), 100);
    EXPECT_TRUE(TakeBoxes().empty());
  }
}
