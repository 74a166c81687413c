// The forked child's report: a test that runs its body as nobody must learn how the body really ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(ChildTest, NobodyKeepsNoneOfRootsGroups) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root has groups to give up";
  // Readable by root's group alone: a child that kept group 0 would read it.
  TTempDir Dir;
  ASSERT_TRUE(WriteFile(Dir / "group-only", "x"));
  ASSERT_EQ(::chown((Dir / "group-only").c_str(), 0, 0), 0);
  // Mode 0040 grants reading to group 0 and nothing to others, so the result depends on the
  // child's groups alone.
  ASSERT_EQ(::chmod((Dir / "group-only").c_str(), 0040), 0);
  // mkdtemp makes the folder with mode 0700; left so, nobody could not enter it and would be
  // refused whatever groups it kept.
  ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
  const TChildOutcome Outcome = RunInChild(
      [&Dir](std::string& Output) {
        Output = std::to_string(::getuid()) + " " + std::to_string(::getgid()) + " " +
                 std::to_string(::getgroups(0, nullptr)) + " " +
                 (std::ifstream(Dir / "group-only") ? "read" : "refused");
        return ChildOk;
      },
      TChildUser::Nobody);
  // Being root by uid does not guarantee the right to switch ids, so a refused switch skips the
  // test.
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  // The user, the group, then a count of one supplementary group, the single entry BecomeNobody
  // passes to setgroups.
  EXPECT_EQ(Outcome.Output, "65534 65534 1 refused");
}

TEST(ChildTest, AnotherUserIsNobodyUnderRootAndASkipWithItsReasonOtherwise) {
  const TChildOutcome Outcome = RunInChild(
      [](std::string& Output) {
        Output = std::to_string(::getuid());
        return ChildOk;
      },
      TChildUser::Another);
  if (::geteuid() == 0) {
    EXPECT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
    EXPECT_EQ(Outcome.Output, std::to_string(TestNobody));
  } else {
    EXPECT_EQ(Outcome.ExitCode, ChildSkip) << Outcome;
    // The words come from RunBody's reason for Another, sent through the pipe though the body
    // never ran.
    EXPECT_NE(Outcome.Output.find("only root"), std::string::npos) << Outcome.Output;
  }
}

TEST(ChildTest, EachWayOfEndingIsReportedAsItHappened) {
  // Columns: the body, then the exit code, the signal and the time-out the parent must see.
  struct Row {
    const char* Name;
    std::function<int(std::string&)> Body;
    int ExitCode, Signal;
    bool TimedOut;
  };
  // The last two rows hang in different stages: pause alone keeps the pipe open, so the parent's
  // reading loop runs out of time, while closefrom(3) ends that loop early and leaves the deadline
  // to the waitpid loop.
  const Row Rows[] = {
      {"returns 3", [](std::string&) { return 3; }, 3, 0, false},
      {"throws", [](std::string&) -> int { throw std::runtime_error("no"); }, ChildThrew, 0, false},
      {"fails an assertion and returns ok",
       [](std::string&) {
         // The failure is recorded in the child's copy of gtest's state, so this test learns of it
         // only as ChildFailed.
         ADD_FAILURE() << "inside the child";
         return ChildOk;
       },
       ChildFailed, 0, false},
      {"is killed", [](std::string&) { return ::raise(SIGKILL); }, -1, SIGKILL, false},
      {"outlives its deadline",
       [](std::string&) {
         ::pause();
         return ChildOk;
       },
       -1, 0, true},
      {"closes its pipe and then hangs",
       [](std::string&) {
         ::closefrom(3);
         ::pause();
         return ChildOk;
       },
       -1, 0, true},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    const TChildOutcome Outcome = RunInChild(R.Body, TChildUser::Caller, std::chrono::milliseconds(500));
    EXPECT_TRUE(Outcome.Started);
    EXPECT_EQ(Outcome.ExitCode, R.ExitCode) << Outcome;
    EXPECT_EQ(Outcome.Signal, R.Signal) << Outcome;
    EXPECT_EQ(Outcome.TimedOut, R.TimedOut) << Outcome;
  }
}

} // namespace
