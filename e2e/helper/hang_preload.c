// Preloaded into the application by the end-to-end suite (LD_PRELOAD): an
// openat() or openat2 call whose name contains the text of the file
// "$KAVLOR_E2E_HANG_DIR/name" (when that file exists and is not empty) blocks, as on a disk that no longer
// answers, until the test opens the FIFO "$KAVLOR_E2E_HANG_DIR/release" for
// writing. Only the first such call blocks: it removes the name file. Every
// other call goes to the C library unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

typedef int (*openat_fn)(int, const char*, int, ...);
typedef long (*syscall_fn)(long, ...);

static void hang_if_named(const char* name) {
  const char* dir = getenv("KAVLOR_E2E_HANG_DIR");
  if (!dir || !name) return;
  char path[4096];
  snprintf(path, sizeof path, "%s/name", dir);
  // open() reaches the system call directly, not through this openat().
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char pattern[512] = {0};
  ssize_t n = read(fd, pattern, sizeof pattern - 1);
  close(fd);
  if (n <= 0 || !strstr(name, pattern) || unlink(path) != 0) return;
  snprintf(path, sizeof path, "%s/release", dir);
  // Opening a FIFO for reading waits for its writer.
  fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

static int forward(const char* symbol, int folder, const char* name, int flags, mode_t mode) {
  openat_fn real;
  // POSIX's way of turning dlsym's answer into a function pointer.
  *(void**)(&real) = dlsym(RTLD_NEXT, symbol);
  return real(folder, name, flags, mode);
}

static mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

// The parameters keep the C library's names (reserved ones), as its declarations spell them.
// NOLINTBEGIN(bugprone-reserved-identifier)
int openat(int __fd, const char* __file, int __oflag, ...) {
  va_list args;
  va_start(args, __oflag);
  mode_t mode = mode_of(__oflag, args);
  va_end(args);
  hang_if_named(__file);
  return forward("openat", __fd, __file, __oflag, mode);
}

int openat64(int __fd, const char* __file, int __oflag, ...) {
  va_list args;
  va_start(args, __oflag);
  mode_t mode = mode_of(__oflag, args);
  va_end(args);
  hang_if_named(__file);
  return forward("openat64", __fd, __file, __oflag, mode);
}

// openat2 has no C library wrapper: the application reaches it through syscall().
long syscall(long __sysno, ...) {
  va_list args;
  va_start(args, __sysno);
  long a[6];
  for (int i = 0; i < 6; i++)
    a[i] = va_arg(args, long);
  va_end(args);
  if (__sysno == SYS_openat2) hang_if_named((const char*)a[1]);
  syscall_fn real;
  *(void**)(&real) = dlsym(RTLD_NEXT, "syscall");
  return real(__sysno, a[0], a[1], a[2], a[3], a[4], a[5]);
}
// NOLINTEND(bugprone-reserved-identifier)
