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
  // However steady, a transfer ends once it has run longer than this plus
  // the time its bytes take at `assured_bytes_per_second` (the larger of the
  // size announced and the bytes moved): a trickle that keeps the rate above
  // cannot hold a thread for hours, while a 100 kB/s link still carries a
  // 1.5 GiB video (some 4.5 hours of 14 allowed).
  long deadline_floor_seconds = 300;
  long assured_bytes_per_second = 32L * 1024;
};

} // namespace webview
