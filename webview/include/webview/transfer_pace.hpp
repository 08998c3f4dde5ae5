#pragma once
// The pace every HTTP transfer of the layer must keep, so that no peer holds a
// thread: neither with silence nor with a trickle of bytes. Bytes of both
// directions count.

namespace webview {

struct transfer_pace {
  // Nothing moving for this long ends a transfer (a stall). Making a
  // connection has the same bound unless the request sets its own.
  long stall_seconds = 30;
  // An average below this (over the last few seconds, libcurl's measure)...
  long min_bytes_per_second = 1024;
  // ...for this long ends a transfer (a trickle). 1 KiB/s for 60 s: a
  // 100 kB/s link shared by dozens of transfers keeps it; one byte every
  // 400 ms does not.
  long rate_window_seconds = 60;
};

} // namespace webview
