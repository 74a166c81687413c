/*
 * Runs a test body in a forked copy of the process and tells the parent how it ended. The child
 * gives up root where asked, calls the body, sends the collected text through a pipe and leaves by
 * _exit, so nothing of the parent's test runs on in it. The parent reads the pipe before it waits
 * for the exit, as a child with more text than the pipe holds stays blocked until someone reads.
 */
#include "tests/support/Child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

// Groups first: once the uid is gone, so is the right to change them, and root's supplementary
// groups (group 0 among them) would still open files their modes close to others.
bool BecomeNobody() {
  const gid_t Groups[] = {TestNobody};
  // The chain stops at the first refusal, which leaves errno for the caller's message; setting the
  // saved ids too bars the way back to root.
  return ::setgroups(1, Groups) == 0 && ::setresgid(TestNobody, TestNobody, TestNobody) == 0 &&
         ::setresuid(TestNobody, TestNobody, TestNobody) == 0;
}

[[noreturn]] void RunBody(const std::function<int(std::string& Output)>& Body, TChildUser User, int Pipe) {
  int Code = ChildOk;
  std::string Output;
  if (User == TChildUser::Another && ::geteuid() != 0) {
    Code = ChildSkip;
    Output = "needs another user than the files' owner, which only root can become";
  } else if (User != TChildUser::Caller && ::geteuid() == 0 && !BecomeNobody()) {
    Code = ChildSkip;
    Output = std::string("cannot drop root: ") + std::strerror(errno);
  } else {
    // Failures the parent's test had before the fork are not the child's.
    const bool FailedBefore = ::testing::Test::HasFailure();
    try {
      Code = Body(Output);
    } catch (const std::exception& E) {
      Output += std::string("exception: ") + E.what();
      Code = ChildThrew;
    } catch (...) {
      Output += "unknown exception";
      Code = ChildThrew;
    }
    // A body can return ChildOk and still have failed assertions; ChildThrew is kept, since the
    // exception's text is already in Output.
    if (!FailedBefore && ::testing::Test::HasFailure() && Code != ChildThrew) Code = ChildFailed;
  }
  const char* Data = Output.data();
  std::size_t Left = Output.size();
  // A pipe may take only part of the text at a time; on a real error the rest is dropped and the
  // exit code still reports.
  while (Left > 0) {
    const ssize_t Written = ::write(Pipe, Data, Left);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) break;
    Data += Written;
    Left -= static_cast<std::size_t>(Written);
  }
  ::_exit(Code);
}

} // namespace

std::ostream& operator<<(std::ostream& Out, const TChildOutcome& Outcome) {
  if (!Outcome.Started)
    Out << "the child could not be started";
  else if (Outcome.TimedOut)
    Out << "the child did not end in time and was killed";
  else if (Outcome.Signal != 0)
    Out << "the child was killed by signal " << Outcome.Signal << " (" << ::strsignal(Outcome.Signal) << ")";
  else
    Out << "the child exited with " << Outcome.ExitCode;
  if (!Outcome.Output.empty()) Out << "; it said: " << Outcome.Output;
  return Out;
}

TChildOutcome RunInChild(const std::function<int(std::string& Output)>& Body, TChildUser User,
                         std::chrono::milliseconds Deadline) {
  TChildOutcome Outcome;
  int Pipe[2];
  // Close-on-exec keeps a program the body starts from holding the write end, which would delay
  // the end of the pipe.
  if (::pipe2(Pipe, O_CLOEXEC) != 0) return Outcome;
  const pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    return Outcome;
  }
  if (Child == 0) {
    ::close(Pipe[0]);
    RunBody(Body, User, Pipe[1]);
  }
  // The parent's copy of the write end goes next: while it is open, read cannot report the end.
  Outcome.Started = true;
  ::close(Pipe[1]);

  const auto Until = std::chrono::steady_clock::now() + Deadline;
  const auto Left = [&Until] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now())
        .count();
  };
  char Chunk[4096];
  while (Left() > 0) {
    pollfd Poll{Pipe[0], POLLIN, 0};
    if (::poll(&Poll, 1, static_cast<int>(Left())) <= 0) continue;
    const ssize_t Got = ::read(Pipe[0], Chunk, sizeof Chunk);
    if (Got < 0 && errno == EINTR) continue;
    if (Got <= 0) break;
    Outcome.Output.append(Chunk, static_cast<std::size_t>(Got));
  }
  ::close(Pipe[0]);
  // The pipe may close before the child ends (a body that closes it, a grandchild that keeps it):
  // the deadline holds for the exit too.
  int Status = 0;
  pid_t Reaped = 0;
  while ((Reaped = ::waitpid(Child, &Status, WNOHANG)) == 0 && Left() > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Past the deadline the child is killed and reaped, but that SIGKILL is not recorded: ExitCode
  // stays -1 and Signal 0, and TimedOut tells the two cases apart.
  if (Reaped == 0) {
    Outcome.TimedOut = true;
    ::kill(Child, SIGKILL);
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    return Outcome;
  }
  if (Reaped < 0) return Outcome;
  if (WIFEXITED(Status)) Outcome.ExitCode = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) Outcome.Signal = WTERMSIG(Status);
  return Outcome;
}
