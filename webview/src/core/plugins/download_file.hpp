#pragma once
// One HTTP download into a file, in constant memory: a 2xx body goes into a
// temporary file beside the target as it arrives, AES-256-GCM-decrypted when
// a key is given and hashed on the way, and replaces the target only once it
// is complete (and its tag matches). Any other status writes nothing. Runs on
// the calling (worker) thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "aes_gcm.hpp"
#include "checked_path.hpp"
#include "http_request.hpp"

namespace webview::plugins {

struct saved_download {
  long status = 0;
  std::string status_text;
  bool written = false; // a 2xx answer: the file holds its (decrypted) body
  std::uint64_t size = 0;
  std::string sha256;
};

// Where a download failed: before any answer arrived ("request"), while its
// body was read ("body"), or in a later step.
enum class download_stage { request, body, decrypt, write, cancelled };

struct download_failure {
  download_stage stage;
  std::string message;
};

std::string_view stage_name(download_stage stage);

// `target`: the checked path, reached through its folder; `shown` names it in error texts.
// `may_commit` is asked just before the file is renamed over the target: false
// cancels the download there (the work it belongs to has ended).
tl::expected<saved_download, download_failure> download_to_file(
    const http_request& request, const scope& url_scope, const webview::detail::checked_entry& target,
    const std::string& shown, const gcm_key_material* key, const std::atomic<bool>& cancelled,
    const std::function<bool()>& may_commit = [] { return true; });

} // namespace webview::plugins
