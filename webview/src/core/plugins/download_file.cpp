/*
 * download_to_file drives perform_http through an http_observer whose callbacks fill a
 * saved_download and feed a body_sink. The head callback records the status and the content-length
 * and, on a 2xx status, opens the sink. Each body chunk then passes through the optional GCM
 * decryptor, the hash and the atomic writer. A failure inside a callback is kept in `refused` and
 * handed back to perform_http as an error. After the transfer, checks run in a fixed order, and
 * only then does finish verify the tag and commit. An early return leaves the writer uncommitted,
 * so its temporary file is removed with the sink.
 */
#include "download_file.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "atomic_file.hpp"

namespace webview::plugins {

namespace {

// For example "500 of 1000 bytes received", or "500 bytes received" when no length was given.
std::string received_text(std::uint64_t received, const std::optional<std::uint64_t>& expected) {
  auto text = std::to_string(received);
  if (expected) text += " of " + std::to_string(*expected);
  return text + " bytes received";
}

} // namespace

std::string_view stage_name(download_stage stage) {
  switch (stage) {
  case download_stage::request:
    return "request";
  case download_stage::body:
    return "body";
  case download_stage::decrypt:
    return "decrypt";
  case download_stage::write:
    return "write";
  case download_stage::cancelled:
    return "cancelled";
  }
  // Reached only for a value outside the enumerators.
  return "request";
}

namespace {

// Where the body of a 2xx answer goes as it arrives: decrypted when a key is
// given, hashed, and written to the target's temporary file.
class body_sink {
public:
  body_sink(const webview::detail::checked_entry& target, const std::string& shown) : target_(target), shown_(shown) {}

  tl::expected<void, download_failure> start(const gcm_key_material* key) {
    // The decryptor is made before the file, so a bad key fails at the decrypt stage without
    // creating a temporary file. plain_ is sized once, to one piece.
    if (key) {
      auto decryptor = gcm_decryptor::create(*key);
      if (!decryptor) return tl::unexpected(download_failure{download_stage::decrypt, decryptor.error()});
      decryptor_.emplace(std::move(*decryptor));
      plain_.resize(plain_piece);
    }
    // Written through the checked folder, as the fs plug-in writes.
    auto file = atomic_writer::open({.folder = target_.folder.get(), .name = target_.name(), .shown = shown_});
    if (!file) return tl::unexpected(download_failure{download_stage::write, file.error()});
    file_.emplace(std::move(*file));
    return {};
  }

  tl::expected<void, download_failure> take(std::span<const std::byte> chunk) {
    // Bytes are counted as they arrive, before decryption. This is the count that content-length
    // is compared with, and the size that finish reports.
    received_ += chunk.size();
    if (!decryptor_) return keep(chunk);
    // Chunks are decrypted in pieces of at most 64 KiB into plain_, so the buffer never grows with
    // the chunk. For example, a 150 KiB chunk gives pieces of 64, 64 and 22 KiB.
    for (std::size_t done = 0; done < chunk.size(); done += plain_piece) {
      const auto piece = chunk.subspan(done, std::min(plain_piece, chunk.size() - done));
      const auto plain = std::span(plain_).first(piece.size());
      if (auto ok = decryptor_->update(piece, plain); !ok)
        return tl::unexpected(download_failure{download_stage::decrypt, ok.error()});
      if (auto kept = keep(plain); !kept) return kept;
    }
    return {};
  }

  // The tag checked, the file renamed over the target: its size and digest.
  tl::expected<std::pair<std::uint64_t, std::string>, download_failure> finish() {
    // The tag is checked before the commit, so a body whose tag fails never replaces the target.
    if (decryptor_) {
      if (auto ok = decryptor_->finish(); !ok)
        return tl::unexpected(download_failure{download_stage::decrypt, ok.error()});
    }
    if (auto committed = file_->commit(); !committed)
      return tl::unexpected(download_failure{download_stage::write, committed.error()});
    return std::pair(received_, hash_.finish());
  }

  [[nodiscard]] std::uint64_t received() const { return received_; }

private:
  static constexpr std::size_t plain_piece = std::size_t{64} << 10;

  tl::expected<void, download_failure> keep(std::span<const std::byte> plain) {
    // The hash is updated before the write, so the digest covers exactly the plaintext handed to
    // the file.
    hash_.update(plain);
    if (auto written = file_->write(plain); !written)
      return tl::unexpected(download_failure{download_stage::write, written.error()});
    return {};
  }

  const webview::detail::checked_entry& target_;
  const std::string& shown_;
  std::optional<atomic_writer> file_; // removes its temporary file unless committed
  std::optional<gcm_decryptor> decryptor_;
  std::vector<std::byte> plain_;
  sha256_stream hash_;
  std::uint64_t received_ = 0;
};

bool is_success(long status) {
  return status >= 200 && status < 300;
}

} // namespace

tl::expected<saved_download, download_failure> download_to_file(const http_request& request, const scope& url_scope,
                                                                const webview::detail::checked_entry& target,
                                                                const std::string& shown, const gcm_key_material* key,
                                                                const std::atomic<bool>& cancelled,
                                                                const std::function<bool()>& may_commit) {
  saved_download out;
  // Set once any head arrives. It separates a request that never got an answer from one cut off
  // during its body.
  bool answered = false;
  std::optional<std::uint64_t> expected;
  body_sink sink(target, shown);
  std::optional<download_failure> refused; // why the body was not taken
  http_observer observer;
  observer.cancelled = &cancelled;
  observer.on_head = [&](http_response_head head) {
    answered = true;
    out.status = head.status;
    out.status_text = std::move(head.status_text);
    for (const auto& [name, value] : head.headers)
      if (name == "content-length") expected = std::strtoull(value.c_str(), nullptr, 10);
    // A non-2xx answer opens no file, and the body callback drops its chunks.
    if (!is_success(out.status)) return;
    if (auto started = sink.start(key); !started) refused = std::move(started.error());
  };
  observer.on_body = [&](std::span<const std::byte> chunk) -> tl::expected<void, std::string> {
    if (!is_success(out.status)) return {};
    if (!refused) {
      if (auto taken = sink.take(chunk); !taken) refused = std::move(taken.error());
    }
    // Once refused, every later chunk is refused too, and the first failure is the one kept.
    if (refused) return tl::unexpected(refused->message);
    return {};
  };

  auto fail = [](download_stage stage, std::string message) {
    return tl::unexpected(download_failure{stage, std::move(message)});
  };
  const auto received = [&] { return received_text(sink.received(), expected); };
  auto outcome = perform_http(request, url_scope, observer);
  // Cancellation is checked first, so a cancel reports the cancelled stage even if it also broke
  // the transfer.
  if (cancelled.load()) return fail(download_stage::cancelled, std::string(request_cancelled));
  if (refused) return tl::unexpected(std::move(*refused));
  // No head arrived at all, so the error is perform_http's own message at the request stage.
  if (!outcome && !answered) return fail(download_stage::request, std::move(outcome.error().message));
  if (!outcome && outcome.error().stalled)
    return fail(download_stage::body, "the download stalled: " + *outcome.error().stalled + " (" + received() + ")");
  auto closed = [&] {
    return fail(download_stage::body, "the connection was closed while downloading (" + received() + ")");
  };
  // The transfer failed after the head and was not a stall, so it counts as a closed connection.
  if (!outcome) return closed();
  if (!is_success(out.status)) return out;
  // A 2xx body shorter or longer than content-length counts as cut off, for example "900 of 1000
  // bytes received".
  if (expected && sink.received() != *expected) return closed();
  // Checked again in case cancel was set after the transfer ended.
  if (cancelled.load()) return fail(download_stage::cancelled, std::string(request_cancelled));
  // may_commit is asked last, right before finish. On false, the writer stays uncommitted and its
  // temporary file goes with the sink.
  if (!may_commit()) return fail(download_stage::cancelled, std::string(owner_ended));
  auto saved = sink.finish();
  if (!saved) return tl::unexpected(std::move(saved.error()));
  out.size = saved->first;
  out.sha256 = std::move(saved->second);
  out.written = true;
  return out;
}

} // namespace webview::plugins
