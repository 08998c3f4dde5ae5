// Counts the screen updates of an X display: one XDamage report per batch of
// drawing anywhere on the screen (the report is cleared after each). Each
// line read on standard input is answered with the count so far; ends at EOF.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  Display* display = XOpenDisplay(NULL);
  int event_base = 0, error_base = 0;
  if (!display || !XDamageQueryExtension(display, &event_base, &error_base)) {
    fprintf(stderr, "frames: no X display with the DAMAGE extension\n");
    return 1;
  }
  Damage damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  unsigned long count = 0;
  struct pollfd fds[2] = {{.fd = ConnectionNumber(display), .events = POLLIN}, {.fd = 0, .events = POLLIN}};
  setvbuf(stdout, NULL, _IOLBF, 0);
  XFlush(display);
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == event_base + XDamageNotify) {
        ++count;
        XDamageSubtract(display, damage, None, None);
      }
    }
    XFlush(display);
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char line[64];
      if (!fgets(line, sizeof line, stdin)) break;
      printf("%lu\n", count);
    }
  }
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}
