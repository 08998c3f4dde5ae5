// The device and audit commands against a loopback backend: the exact requests they send,
// what they answer for each kind of response, and hostile values.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <regex>
#include <thread>

#include "commands/commands.hpp"
#include "support/fixtures.hpp"
#include "support/loopback_server.hpp"

namespace {

using kavlor_test::App;
using kavlor_test::json;
using kavlor_test::LoopbackServer;
using kavlor_test::RecordedRequest;
using kavlor_test::Reply;
using kavlor_test::TempDir;

const char* const user_id = "5d0f9a8e-1111-4c2b-9d3e-222233334444";

using header_list = std::vector<std::pair<std::string, std::string>>;

class BackendCommands : public testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(app.call("store_session", {{"userId", user_id}, {"accessToken", "tok"}}).ok); }

  json endpoint(json args = json::object()) const {
    args["supabaseUrl"] = server.url();
    args["anonKey"] = "anon";
    return args;
  }

  TempDir dir;
  LoopbackServer server;
  App app{(dir.path() / "data").string(), server.url()};
};

TEST_F(BackendCommands, RegistrationUpsertsTheDeviceRowAndRecordsIt) {
  // The name has spaces on both sides on purpose. Registration sends and saves it exactly as
  // given, and only the restore further down trims it.
  auto answer = app.call("register_device_on_launch", endpoint({{"deviceName", "  Theatre Mac "}}));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, true);

  // The command creates device_id.txt itself. The test reads that file to learn the id, then
  // builds the expected body from it.
  const std::string device_id = kavlor_test::read_file(dir.path() / "data" / "device_id.txt");
  ASSERT_EQ(server.requests().size(), 1U);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/rest/v1/devices");
  // own_headers lists only the headers the command set itself, in the order it set them. The
  // Prefer value asks the backend to merge the POST into any existing row with the same key, so a
  // repeated registration updates the row rather than failing.
  EXPECT_EQ(request.own_headers(), (header_list{{"Authorization", "Bearer tok"},
                                                {"apikey", "anon"},
                                                {"Content-Type", "application/json"},
                                                {"Prefer", "resolution=merge-duplicates"}}));
  // Keys appear in byte order. last_sync must be a UTC timestamp with a +00:00 offset and either
  // no fraction or exactly 3, 6 or 9 fractional digits, so any of those clock precisions passes.
  const std::regex body(
      R"(\{"device_id":")" + device_id +
      R"(","device_name":"  Theatre Mac ","last_sync":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00","platform":"macos","user_id":")" +
      user_id + R"("\})");
  EXPECT_TRUE(std::regex_match(request.body, body)) << request.body;

  // The name file keeps the raw text, surrounding spaces included.
  EXPECT_EQ(kavlor_test::read_file(dir.path() / "data" / "device_name.txt"), "  Theatre Mac ");
  EXPECT_EQ(app.call("get_current_device_id", json::object()).value, device_id);
  EXPECT_EQ(app.call("device_already_registered", json::object()).value, true);
  // Right after registration, the shared state holds the untrimmed name, the same as the file.
  EXPECT_EQ(app.state->registered_device_name.get(), "  Theatre Mac ");

  // The next launch restores with the trimmed saved name and the same id.
  ASSERT_EQ(app.call("try_restore_device_registration", endpoint()).value, true);
  // The second recorded request is the restore's upsert. It reuses device_id.txt, so both requests
  // carry the same id.
  const auto restored = json::parse(server.requests().at(1).body);
  EXPECT_EQ(restored["device_name"], "Theatre Mac");
  EXPECT_EQ(restored["device_id"], device_id);
  EXPECT_EQ(app.state->registered_device_name.get(), "Theatre Mac");
}

// The test runs twice: first with no name file at all, then with one that holds only whitespace.
// Both count as having no saved name.
TEST_F(BackendCommands, RestoreWithoutASavedNameSendsNothingAndMakesNoFile) {
  // nullptr marks the first pass, where nothing is written. The second pass writes a blank file
  // before calling.
  for (const char* saved : {static_cast<const char*>(nullptr), " \n"}) {
    if (saved) kavlor_test::write_file(dir.path() / "data" / "device_name.txt", saved);
    auto answer = app.call("try_restore_device_registration", endpoint());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, false);
  }
  // No connection and no id file across both passes. Restore checks for a saved name before it
  // makes a device id or opens a connection.
  EXPECT_EQ(server.connections(), 0U);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "device_id.txt"));
  EXPECT_EQ(app.state->registered_device_id.get(), "");
}

// Every writing command turns a non-success status into the same refusal text, built in one of
// three ways. It appends the JSON message or msg field, or else the raw body, and nothing at all
// for an empty body. Each CR and LF becomes a space, so "duplicate\r\nkey" turns into "duplicate
// key" with two spaces.
TEST_F(BackendCommands, RefusedWritesAnswerTheBackendsMessageAndChangeNothing) {
  const struct {
    Reply reply;
    const char* expected;
  } cases[] = {
      {Reply::json(401, R"({"code":"PGRST301","message":"JWT expired","details":null})"),
       "the backend refused the request (HTTP 401): JWT expired"},
      {Reply::json(409, R"({"msg":"duplicate\r\nkey"})"), "the backend refused the request (HTTP 409): duplicate  key"},
      {Reply{500, "upstream down", {}, Reply::Action::answer},
       "the backend refused the request (HTTP 500): upstream down"},
      {Reply{404, "", {}, Reply::Action::answer}, "the backend refused the request (HTTP 404)"},
  };
  for (const auto& c : cases) {
    // The handler captures this iteration's case by reference. Each of the three requests below
    // gets the same reply.
    server.set_handler([&](const RecordedRequest&) { return c.reply; });
    EXPECT_EQ(app.call("register_device_on_launch", endpoint({{"deviceName", "Mac"}})).value, c.expected);
    EXPECT_EQ(app.call("remove_device", endpoint({{"deviceId", "row-1"}})).value, c.expected);
    EXPECT_EQ(app.call("log_audit_event",
                       endpoint({{"eventType", "e"}, {"entityType", "t"}, {"entityId", "i"}, {"metadata", nullptr}}))
                  .value,
              c.expected);
  }
  // After twelve refusals, no device is recorded as registered and no name file exists. The name
  // is saved only after the backend accepts the upsert.
  EXPECT_EQ(app.state->registered_device_id.get(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "device_name.txt"));
  // The id file is the exception. The registration creates it before it sends anything, so it
  // survives a refusal.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "device_id.txt")); // made before the request
}

TEST_F(BackendCommands, RequestsWithoutAResponseAnswerTheClientsTexts) {
  std::string closed_url;
  {
    // This server is destroyed at the end of the block. Its URL is then a port that nothing
    // listens on.
    LoopbackServer gone;
    closed_url = gone.url();
  }
  // Configured for the closed port, so the request is made and gets no answer.
  const App offline{(dir.path() / "offline").string(), closed_url};
  // This App's configured backend is the closed URL itself, so the origin check passes. The
  // failure comes from the connection: the client's "error sending request" text with the full
  // joined URL.
  EXPECT_EQ(
      offline.call("register_device_on_launch", {{"deviceName", "Mac"}, {"supabaseUrl", closed_url}, {"anonKey", "k"}})
          .value,
      "error sending request for url (" + closed_url + "/rest/v1/devices)");
  // Each malformed base address fails while the request is being built. Only some of the texts
  // include the joined URL, exactly as each case records.
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"", "builder error"},
      {"127.0.0.1:54321", "builder error"},
      {"localhost:54321", "builder error for url (localhost:54321/rest/v1/devices)"},
      {"ftp://127.0.0.1", "builder error for url (ftp://127.0.0.1/rest/v1/devices)"},
      {"http://", "builder error for url (http:///rest/v1/devices)"},
      {"http://127.0.0.1:1\r\nX: y", "builder error"},
  };
  for (const auto& c : cases) {
    auto answer =
        app.call("register_device_on_launch", {{"deviceName", "Mac"}, {"supabaseUrl", c.url}, {"anonKey", "k"}});
    // Failures in building the request are reported as errors (ok is false), not as values.
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, c.expected) << c.url;
  }
  // Reply::close drops the connection without answering. The text names the whole DELETE target,
  // query included.
  server.set_handler([](const RecordedRequest&) { return Reply::close(); });
  EXPECT_EQ(app.call("remove_device", endpoint({{"deviceId", "r"}})).value,
            "error sending request for url (" + server.url() + "/rest/v1/devices?user_id=eq." + user_id + "&id=eq.r)");
  // None of the failed calls records a registered device.
  EXPECT_EQ(app.state->registered_device_id.get(), "");
}

// An answer that cannot be decoded as the expected array always gives one text. A 401 with a JSON
// object, an empty 200 and a body with invalid UTF-8 all produce it, unlike the refusal text the
// write commands use. Decoded rows come back with their keys sorted at every depth.
TEST_F(BackendCommands, DeviceListAnswersTheRowsOrTheDecodingText) {
  const struct {
    Reply reply;
    json expected;
    bool ok;
  } cases[] = {
      {Reply::json(200, R"([{"user_id":"u","id":7,"device_name":"A","extra":{"z":1,"a":2.5}},{"id":8}])"),
       json::parse(R"([{"device_name":"A","extra":{"a":2.5,"z":1},"id":7,"user_id":"u"},{"id":8}])"), true},
      {Reply::json(200, "[]"), json::array(), true},
      {Reply::json(401, R"({"message":"JWT expired"})"), "error decoding response body", false},
      {Reply{200, "", {}, Reply::Action::answer}, "error decoding response body", false},
      {Reply{200, "[\"\xFF\"]", {}, Reply::Action::answer}, "error decoding response body", false},
  };
  for (const auto& c : cases) {
    server.set_handler([&](const RecordedRequest&) { return c.reply; });
    auto answer = app.call("get_user_devices", endpoint());
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.value, c.expected);
  }
  // Every case sends the same request, so the first recorded one stands for all of them.
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, std::string("/rest/v1/devices?user_id=eq.") + user_id + "&order=created_at.desc");
  // A GET carries no Content-Type. Only the two session and key headers are sent.
  EXPECT_EQ(request.own_headers(), (header_list{{"Authorization", "Bearer tok"}, {"apikey", "anon"}}));
}

TEST_F(BackendCommands, AuditEventBodyListsKeysInByteOrderAtEveryDepth) {
  // An empty user id and token are stored and still sent. The header becomes "Bearer " and
  // surgeon_id becomes an empty string; nothing refuses them.
  ASSERT_TRUE(app.call("store_session", {{"userId", ""}, {"accessToken", ""}}).ok);
  auto answer = app.call("log_audit_event",
                         endpoint({{"eventType", "case_viewed"},
                                   {"entityType", "case"},
                                   {"entityId", "c-1"},
                                   {"metadata", json::parse(R"({"z":[{"y":1,"b":null}],"a":"\u00e9","M":1.5})")}}));
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, nullptr);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/rest/v1/audit_logs");
  EXPECT_EQ(request.own_headers(),
            (header_list{{"Authorization", "Bearer "}, {"apikey", "anon"}, {"Content-Type", "application/json"}}));
  // Keys are in byte order, so the uppercase "M" comes before "a". The escaped letter goes out as
  // its raw UTF-8 bytes. The platform is added as "macos", and the user id goes into surgeon_id.
  EXPECT_EQ(request.body, "{\"entity_id\":\"c-1\",\"entity_type\":\"case\",\"event_type\":\"case_viewed\","
                          "\"metadata\":{\"M\":1.5,\"a\":\"\xC3\xA9\",\"z\":[{\"b\":null,\"y\":1}]},"
                          "\"platform\":\"macos\",\"surgeon_id\":\"\"}");
}

TEST_F(BackendCommands, RemovalDeletesByRowIdAndAnswersNullForAnyAcceptedAnswer) {
  auto answer = app.call("remove_device", endpoint({{"deviceId", "42"}}));
  ASSERT_TRUE(answer.ok) << answer.value;
  // The default handler's answer counts as accepted, and removal answers null.
  EXPECT_EQ(answer.value, nullptr);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.target, std::string("/rest/v1/devices?user_id=eq.") + user_id + "&id=eq.42");
  EXPECT_EQ(request.own_headers(), (header_list{{"Authorization", "Bearer tok"}, {"apikey", "anon"}}));
  // The DELETE carries no body. The row is chosen only through the two eq. filters in the target.
  EXPECT_EQ(request.body, "");
}

TEST_F(BackendCommands, HostileQueryValuesStayOneValue) {
  // Without encoding, this user id would add an extra id filter to the query.
  ASSERT_TRUE(app.call("store_session", {{"userId", "u&id=gt.0"}, {"accessToken", "tok"}}).ok);
  ASSERT_TRUE(app.call("remove_device", endpoint({{"deviceId", "x&user_id=eq.other"}})).ok);
  ASSERT_TRUE(app.call("get_user_devices", endpoint()).ok == false); // 204 has no array body
  const auto requests = server.requests();
  // "&" becomes %26 and "=" becomes %3D, while dots stay as they are. Each hostile value therefore
  // stays inside its own eq. filter, and no extra parameter appears.
  EXPECT_EQ(requests.at(0).target, "/rest/v1/devices?user_id=eq.u%26id%3Dgt.0&id=eq.x%26user_id%3Deq.other");
  EXPECT_EQ(requests.at(1).target, "/rest/v1/devices?user_id=eq.u%26id%3Dgt.0&order=created_at.desc");
}

// The token and key are checked as header values before any connection is made. CR, LF and DEL are
// each refused. When both are bad the token is reported, since the key cases use a clean token.
TEST_F(BackendCommands, ValuesThatCannotBeHeadersAreRefusedBeforeAnyConnection) {
  const struct {
    const char* token;
    const char* key;
    const char* expected;
  } cases[] = {
      {"tok\r\nX-Injected: 1", "anon", "the access token cannot be sent as a header value"},
      {"tok\n", "anon", "the access token cannot be sent as a header value"},
      {"tok", "anon\r", "the public key cannot be sent as a header value"},
      {"tok", "a\x7F", "the public key cannot be sent as a header value"},
  };
  for (const auto& c : cases) {
    // Each case stores a fresh session holding the hostile token, replacing the previous one.
    ASSERT_TRUE(app.call("store_session", {{"userId", "u"}, {"accessToken", c.token}}).ok);
    const json backend = {{"supabaseUrl", server.url()}, {"anonKey", c.key}};
    json with_name = backend;
    with_name["deviceName"] = "Mac";
    json with_id = backend;
    with_id["deviceId"] = "r";
    json audit = backend;
    audit.update({{"eventType", "e"}, {"entityType", "t"}, {"entityId", "i"}, {"metadata", 1}});
    // The name file lets try_restore get past its no-saved-name check, so it reaches the header
    // check.
    kavlor_test::write_file(dir.path() / "data" / "device_name.txt", "Mac");
    EXPECT_EQ(app.call("register_device_on_launch", with_name).value, c.expected);
    EXPECT_EQ(app.call("try_restore_device_registration", backend).value, c.expected);
    EXPECT_EQ(app.call("get_user_devices", backend).value, c.expected);
    EXPECT_EQ(app.call("remove_device", with_id).value, c.expected);
    EXPECT_EQ(app.call("log_audit_event", audit).value, c.expected);
  }
  // All five commands in all four cases were refused without opening a connection.
  EXPECT_EQ(server.connections(), 0U);
  // The state stays usable: the next call with a clean token goes through.
  ASSERT_TRUE(app.call("store_session", {{"userId", "u"}, {"accessToken", "tok"}}).ok);
  // A clean token afterwards reaches the server and answers null, so a refused value leaves no
  // state behind.
  EXPECT_EQ(app.call("remove_device", endpoint({{"deviceId", "r"}})).value, nullptr);
}

TEST_F(BackendCommands, BaseAddressIsUsedExactlyAsGiven) {
  auto answer = app.call("remove_device", {{"deviceId", "r"}, {"supabaseUrl", server.url() + "/"}, {"anonKey", "k"}});
  ASSERT_TRUE(answer.ok) << answer.value;
  // The base address is joined to the path by plain concatenation. A trailing "/" therefore
  // produces a target that begins with "//".
  EXPECT_EQ(server.requests().at(0).target, std::string("//rest/v1/devices?user_id=eq.") + user_id + "&id=eq.r");
}

TEST_F(BackendCommands, TheSessionGoesOnlyToTheConfiguredBackend) {
  LoopbackServer foreign;
  // The part from the last colon on, such as ":54321", is reused to build the other spellings.
  const std::string port = foreign.url().substr(foreign.url().rfind(':'));
  const struct {
    std::string url;
    std::string origin;
  } elsewhere[] = {
      {foreign.url(), "http://127.0.0.1" + port},
      {"http://localhost" + port, "http://localhost" + port},
      {"https://127.0.0.1" + server.url().substr(server.url().rfind(':')),
       "https://127.0.0.1" + server.url().substr(server.url().rfind(':'))},
  };
  // The name file lets try_restore reach the origin check rather than stopping at its missing-name
  // case.
  kavlor_test::write_file(dir.path() / "data" / "device_name.txt", "Mac");
  for (const auto& target : elsewhere) {
    const json backend = {{"supabaseUrl", target.url}, {"anonKey", "anon"}};
    const std::string refused = target.origin + " is not the configured backend; nothing was sent";
    json with_name = backend;
    with_name["deviceName"] = "Mac";
    json with_id = backend;
    with_id["deviceId"] = "r";
    json audit = backend;
    audit.update({{"eventType", "e"}, {"entityType", "t"}, {"entityId", "i"}, {"metadata", nullptr}});
    EXPECT_EQ(app.call("register_device_on_launch", with_name).value, refused);
    EXPECT_EQ(app.call("try_restore_device_registration", backend).value, refused);
    EXPECT_EQ(app.call("get_user_devices", backend).value, refused);
    EXPECT_EQ(app.call("remove_device", with_id).value, refused);
    EXPECT_EQ(app.call("log_audit_event", audit).value, refused);
  }
  EXPECT_EQ(foreign.connections(), 0U);
  EXPECT_EQ(server.connections(), 0U);
  // No refused command records a device.
  EXPECT_EQ(app.state->registered_device_id.get(), "");

  // The configured origin, however it is spelled, is reached.
  EXPECT_TRUE(
      app.call("remove_device", {{"deviceId", "r"},
                                 {"supabaseUrl", "HTTP://127.0.0.1" + server.url().substr(server.url().rfind(':'))},
                                 {"anonKey", "k"}})
          .ok);
  // Exactly one request arrived, from this removal; all fifteen refused calls sent nothing.
  EXPECT_EQ(server.requests().size(), 1U);

  // Started without a backend, the application sends the session nowhere.
  const App unconfigured{(dir.path() / "unconfigured").string()};
  EXPECT_EQ(unconfigured.call("get_user_devices", {{"supabaseUrl", foreign.url()}, {"anonKey", "k"}}).value,
            "http://127.0.0.1" + port + " is not the configured backend; nothing was sent");
  EXPECT_EQ(foreign.connections(), 0U);
}

TEST_F(BackendCommands, HungBackendRequestsNeverHoldTheOtherCommands) {
  server.set_handler([](const RecordedRequest&) { return Reply::hang(); });
  // One more hung request than the local runtime has threads.
  const std::size_t local_threads = std::max(4U, std::thread::hardware_concurrency());
  std::vector<std::future<kavlor_test::Answer>> hung;
  for (std::size_t k = 0; k <= local_threads; ++k)
    hung.push_back(std::async(std::launch::async, [&] { return app.call("get_user_devices", endpoint()); }));
  // This waits until local_threads of the requests have reached the server and are hanging there.
  ASSERT_TRUE(server.wait_for_requests(local_threads));

  const auto stored = app.call("store_session", {{"userId", "other"}, {"accessToken", "t2"}});
  EXPECT_TRUE(stored.answered) << "store_session waited behind the hung requests";
  EXPECT_EQ(stored.value, nullptr);
  // The session is replaced while the network requests are still held open.
  EXPECT_EQ(app.state->session_user_id.get(), "other");

  // Requests that arrive from here on are answered at once. Then all hung ones are released, and
  // every future is awaited before the fixture is torn down.
  server.set_handler([](const RecordedRequest&) { return Reply::json(200, "[]"); });
  server.release_hanging();
  for (auto& answer : hung)
    answer.wait();
}

TEST_F(BackendCommands, WhileACommandWaitsOnTheNetworkOtherCommandsAreServed) {
  server.set_handler([](const RecordedRequest&) { return Reply::hang(); });
  std::promise<kavlor_test::Answer> devices;
  auto devices_answer = devices.get_future();
  // The promise carries the command's answer out of the thread so it can be checked after join.
  std::thread waiting([&] { devices.set_value(app.call("get_user_devices", endpoint())); });
  ASSERT_TRUE(server.wait_for_requests(1));

  // Case store commands and store_session are all served while the devices request waits on the
  // network.
  EXPECT_TRUE(app.call("create_case", {{"caseId", "A"}, {"patientName", "N"}}).ok);
  EXPECT_EQ(app.call("list_cases", json::object()).value.size(), 1U);
  EXPECT_EQ(app.call("store_session", {{"userId", "other"}, {"accessToken", "t2"}}).value, nullptr);

  server.release_hanging(); // the connection closes without an answer
  waiting.join();
  // The released request fails with the sending-error text and its full query.
  EXPECT_EQ(devices_answer.get().value, std::string("error sending request for url (") + server.url() +
                                            "/rest/v1/devices?user_id=eq." + user_id + "&order=created_at.desc)");
}

} // namespace
