// A test body run in a forked child, as this user or as an unprivileged one, with a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

// The user and group a child takes when it gives up root (nobody/nogroup on Debian).
constexpr uid_t TestNobody = 65534;

// Exit codes of a child.
constexpr int ChildOk = 0;
constexpr int ChildSkip = 77;   // the environment does not allow what the test needs
constexpr int ChildFailed = 98; // a gtest assertion failed in the child
constexpr int ChildThrew = 99;  // the body let an exception out

enum class TChildUser {
  Caller, // the child keeps this process's user
  Nobody, // a child of root becomes TestNobody, groups included, so file modes apply to it; any
          // other caller is unprivileged already and stays itself
  Another // as Nobody, but the child must be another user than the files' owner: where this process
          // is not root it cannot become one, and the child skips (ChildSkip) saying so
};

struct TChildOutcome {
  bool Started = false;  // the pipe and the fork were made
  bool TimedOut = false; // killed once the deadline passed
  int ExitCode = -1;     // -1 when the child did not exit normally
  int Signal = 0;        // the signal that ended it, 0 when none did
  std::string Output;    // what the body put into its Output
};

// "exited with 2", "killed by signal 11 (Segmentation fault)", ... then the child's output.
std::ostream& operator<<(std::ostream& Out, const TChildOutcome& Outcome);

// Forks; the child becomes User, runs Body and exits with its result (ChildFailed when the body's
// gtest assertions failed, whatever it returned; ChildSkip when root could not give up root). The
// parent collects Output and how the child ended, killing it once Deadline has passed.
TChildOutcome RunInChild(const std::function<int(std::string& Output)>& Body, TChildUser User,
                         std::chrono::milliseconds Deadline = std::chrono::seconds(60));
