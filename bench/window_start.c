/* How long a program takes to show its first window: from the fork to the X server's MapNotify of a
 * top-level window of that process, ROUNDS times, one line of milliseconds each. */
/* usage: window_start ROUNDS PROGRAM [ARGS...]   (needs an X display: DISPLAY, or run under xvfb-run) */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { TimeoutMs = 10000 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The process a window says it belongs to, or 0 when it does not say. */
static long window_pid(Display* display, Window window) {
  Atom net_wm_pid = XInternAtom(display, "_NET_WM_PID", True);
  if (net_wm_pid == None) return 0;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = 0;
  if (XGetWindowProperty(display, window, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != NULL && format == 32 && count == 1)
    pid = *(long*)data;
  if (data != NULL) XFree(data);
  return pid;
}

/* Milliseconds from the fork to the child's first top-level map, or -1. */
static double one_start(Display* display, char** command) {
  const double start = now_ms();
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  double shown = -1;
  const int fd = ConnectionNumber(display);
  while (shown < 0 && now_ms() - start < TimeoutMs) {
    while (shown < 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify || event.xmap.override_redirect) continue;
      const long pid = window_pid(display, event.xmap.window);
      if (pid == 0 || pid == child) shown = now_ms() - start;
    }
    if (shown >= 0) break;
    int status;
    if (waitpid(child, &status, WNOHANG) == child) return -1; /* it ended without a window */
    struct pollfd wait_for = {fd, POLLIN, 0};
    poll(&wait_for, 1, 5);
  }
  kill(child, SIGTERM);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  /* Whatever the ended window left in the queue is not the next round's. */
  XSync(display, True);
  return shown;
}

int main(int argc, char** argv) {
  if (argc < 3 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: window_start ROUNDS PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "window_start: no X display\n");
    return 2;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, True);
  const int rounds = atoi(argv[1]);
  for (int round = 0; round < rounds; ++round) {
    const double ms = one_start(display, argv + 2);
    if (ms < 0) {
      fprintf(stderr, "window_start: %s showed no window\n", argv[2]);
      return 1;
    }
    printf("%.1f\n", ms);
    fflush(stdout);
  }
  XCloseDisplay(display);
  return 0;
}
