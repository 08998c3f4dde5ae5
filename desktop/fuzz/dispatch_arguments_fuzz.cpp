// libFuzzer target: arbitrary argument objects (and byte payloads) through dispatch_command.
// Input: byte 0 picks the command, byte 1 bit 0 adds a raw byte body, the rest is the JSON
// argument value (any JSON, or an empty object when it does not parse).
// Every call must answer exactly once, with a JSON value that serialises strictly, and
// nothing may crash. A backend address, when given as text, is pointed at a local port that
// is bound but never listened on, so every request is refused at once and none leaves the machine.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>

#include "commands/commands.hpp"
#include "http.hpp"
#include "state.hpp"
#include "webview/invocation.hpp"
#include "webview/managed_state.hpp"

namespace {

using json = nlohmann::json;

constexpr std::array<const char*, 14> commands{"list_cases",
                                               "get_case",
                                               "create_case",
                                               "update_case",
                                               "delete_case",
                                               "get_current_device_id",
                                               "device_already_registered",
                                               "store_session",
                                               "register_device_on_launch",
                                               "try_restore_device_registration",
                                               "get_user_devices",
                                               "remove_device",
                                               "log_audit_event",
                                               "not_a_command"};

struct Environment {
  std::shared_ptr<webview::managed_state> managed = std::make_shared<webview::managed_state>();
  std::shared_ptr<webview::app_handle> app = std::make_shared<webview::app_handle>();

  std::string refusing_url;

  Environment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    kavlor_desktop_lib::http::global_init();
    char pattern[] = "/tmp/kavlor-fuzz-XXXXXX";
    app->directories.local_data = mkdtemp(pattern);
    const int reserved = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (reserved < 0 || bind(reserved, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(reserved, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      abort();
    }
    refusing_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    managed->manage("state", kavlor_desktop_lib::state::AppState::create());
    managed->manage("db", kavlor_desktop_lib::db::init_db(app->directories.local_data).value());
    managed->manage("backend", std::make_shared<const kavlor_desktop_lib::commands::BackendEndpoint>(
                                   kavlor_desktop_lib::commands::BackendEndpoint{refusing_url, "anon"}));
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Environment environment;
  if (size < 2) return 0;

  webview::invocation call;
  call.command = commands[data[0] % commands.size()];
  call.args = json::parse(data + 2, data + size, nullptr, false);
  if (call.args.is_discarded()) call.args = json::object();
  if (call.args.is_object()) {
    if (auto it = call.args.find("supabaseUrl"); it != call.args.end() && it->is_string()) {
      *it = environment.refusing_url;
    }
  }
  if (data[1] & 1) call.body = webview::bytes(4, std::byte{0});
  call.state = environment.managed;
  call.app = environment.app;

  auto answer = std::make_shared<std::promise<std::string>>();
  auto answered = answer->get_future();
  auto count = std::make_shared<std::atomic<int>>(0);
  call.reply = webview::reply([answer, count](bool ok, webview::reply_value value) {
    if (count->fetch_add(1) != 0) abort(); // answered twice
    const auto& body = std::get<json>(value.value);
    if (!ok && !body.is_string()) abort(); // a rejection always carries a text
    answer->set_value(body.dump());        // throws, and so aborts, on invalid UTF-8
  });

  const bool handled = kavlor_desktop_lib::commands::dispatch_command(call);
  if (!handled) {
    if (call.command != std::string("not_a_command") || call.reply.used()) abort();
    return 0;
  }
  if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) abort(); // never answered
  (void)answered.get();
  return 0;
}
