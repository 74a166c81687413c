// Starting a built program from a test, in a child with no display, and waiting for its end.
#include "tests/support/Spawn.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

pid_t SpawnProgram(const std::string& Binary, const std::vector<std::string>& Args,
                   const std::function<void()>& Prepare) {
  // Made before the fork: the child only calls what is safe after it.
  std::vector<std::string> Argv{Binary};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  std::vector<char*> Pointers;
  for (std::string& A : Argv)
    Pointers.push_back(A.data());
  Pointers.push_back(nullptr);
  const pid_t Child = ::fork();
  if (Child != 0) return Child;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  if (Prepare) Prepare();
  ::execv(Pointers[0], Pointers.data());
  ::_exit(127);
}

int WaitForExit(pid_t Child) {
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}
