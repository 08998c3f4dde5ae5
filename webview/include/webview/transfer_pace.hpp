#pragma once
// The pace every HTTP transfer of the layer must keep, so that no peer holds a
// thread: neither with silence nor with a trickle of bytes.

namespace webview {

struct transfer_pace {
  // A transfer fails once its bytes (both directions together, averaged over
  // the last few seconds) stay below `min_bytes_per_second` for this long:
  // nothing at all for this long is a stall, too few bytes a trickle. Making
  // a connection has the same bound unless the request sets its own.
  long window_seconds = 30;
  // 1 KiB/s: a 100 kB/s link shared by dozens of transfers keeps it; one byte
  // every 400 ms does not.
  long min_bytes_per_second = 1024;
};

} // namespace webview
