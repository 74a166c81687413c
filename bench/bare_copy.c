/* The floor for the copy benchmark: each listed file copied to TARGET/<name> by a bare read/write loop. */
/* usage: bare_copy [--durable | --checked] LIST TARGET   (LIST holds NUL-separated source paths) */
/* --durable does the work the fill must: each copy goes under a temporary name, is flushed with fsync and
   is then renamed to its name; the floor for a fill to a medium whose copy costs what its calls cost.
   --checked adds the two looks the fill takes besides: the identity of the flushed temporary (fstat of
   its handle, so that a failed copy removes only its own file) and an lstat of the name, which stands
   in for a rename that never replaces where the file system refuses one. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The copier's own block size, so the two differ only in what surrounds the loop. */
enum { BlockSize = 64000 };

static int copy_one(const char* source, const char* target, char* buffer, int durable, int checked) {
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int error = errno;
    close(in);
    return error;
  }
  int error = 0;
  for (;;) {
    ssize_t got = read(in, buffer, BlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        error = errno;
        break;
      }
      done += put;
    }
    if (error) break;
  }
  close(in);
  if (durable && !error && fsync(out) != 0) error = errno;
  struct stat identity;
  if (checked && !error && fstat(out, &identity) != 0) error = errno;
  if (close(out) != 0 && !error) error = errno;
  return error;
}

int main(int argc, char** argv) {
  const int checked = argc == 4 && strcmp(argv[1], "--checked") == 0;
  const int durable = checked || (argc == 4 && strcmp(argv[1], "--durable") == 0);
  if (durable) {
    ++argv;
    --argc;
  }
  if (argc != 3) {
    fprintf(stderr, "usage: bare_copy [--durable | --checked] LIST TARGET\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "rb");
  if (!list) {
    perror(argv[1]);
    return 2;
  }
  static char buffer[BlockSize];
  char* source = NULL;
  size_t capacity = 0;
  size_t target_room = strlen(argv[2]) + 4096;
  char* target = malloc(target_room);
  char* temporary = malloc(target_room);
  if (!target || !temporary) return 2;
  unsigned long copies = 0;
  int failed = 0;
  ssize_t length;
  while ((length = getdelim(&source, &capacity, '\0', list)) > 0) {
    if (source[length - 1] != '\0' || length == 1) continue;
    const char* slash = strrchr(source, '/');
    snprintf(target, target_room, "%s/%s", argv[2], slash ? slash + 1 : source);
    int error;
    if (durable) {
      snprintf(temporary, target_room, "%s/.bare-%lu.part", argv[2], ++copies);
      error = copy_one(source, temporary, buffer, 1, checked);
      struct stat taken;
      if (!error && checked && lstat(target, &taken) == 0) error = EEXIST;
      if (!error && rename(temporary, target) != 0) error = errno;
    } else {
      error = copy_one(source, target, buffer, 0, 0);
    }
    if (error) {
      if (failed++ == 0) fprintf(stderr, "bare_copy: %s: %s\n", source, strerror(error));
    }
  }
  free(source);
  free(target);
  free(temporary);
  fclose(list);
  return failed ? 1 : 0;
}
