// The command surface: matching, decoding order and texts, and which thread answers.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/commands.hpp"
#include "support/fixtures.hpp"
#include "support/loopback_server.hpp"

namespace {

using kavlor_test::App;
using kavlor_test::json;
using kavlor_test::TempDir;

// Each test gets its own data directory and loopback server. `app` is declared last because it is
// built from `dir.str()` and `server.url()`, so the managed "backend" of every command points at
// this test's server.
class Dispatch : public testing::Test {
protected:
  TempDir dir;
  kavlor_test::LoopbackServer server;
  App app{dir.str(), server.url()};
};

// Each name misses a table entry in a different way: by case, by a trailing space, by being empty,
// by a plugin-style prefix, or by being only a prefix. An unknown name must make dispatch_command
// return false and leave the reply unused.
TEST_F(Dispatch, NamesOutsideTheTableAreNotHandledAndTheReplyIsUntouched) {
  for (const char* name : {"List_cases", "list_cases ", "", "plugin:fs|read_dir", "list"}) {
    // Outlives the call, whose unused reply still answers when the call is destroyed.
    bool answered = false;
    auto call = app.invocation(name, json::object());
    // Any answer, success or failure, would set `answered`. The lambda captures it by reference,
    // so the flag must still exist whenever the reply fires.
    call.reply = webview::reply([&](bool, webview::reply_value) { answered = true; });
    EXPECT_FALSE(kavlor_desktop_lib::commands::dispatch_command(call)) << name;
    // An unused reply is what lets a later handler still answer the same call.
    EXPECT_FALSE(call.reply.used());
    EXPECT_FALSE(answered);
  }
}

// All names get the same arguments, so this checks routing and answering, not success. Commands
// that need a text `caseId` fail on the integer, others fail on another missing key or ignore the
// member, and some succeed.
TEST_F(Dispatch, EveryTableNameIsHandledAndAnsweredOnce) {
  const char* names[] = {"list_cases",
                         "get_case",
                         "create_case",
                         "update_case",
                         "delete_case",
                         "get_current_device_id",
                         "device_already_registered",
                         "get_suggested_device_name",
                         "store_session",
                         "register_device_on_launch",
                         "try_restore_device_registration",
                         "get_user_devices",
                         "remove_device",
                         "log_audit_event"};
  for (const char* name : names) {
    bool handled = false;
    // `handled` receives dispatch_command's own flag. `answered` can only be true if the reply
    // callback ran within run's 30-second wait.
    auto answer = app.call(name, {{"caseId", 5}}, &handled); // "caseId" is never a valid text here
    EXPECT_TRUE(handled) << name;
    EXPECT_TRUE(answer.answered) << name;
  }
}

// Each expected text has three parts: the argument's key, the command name, and a reason. The
// reason is either the JSON type found or the missing key. Scalars are quoted with their value
// (integer `12`, boolean `true`, floating point `1.5`), while null, sequence and map are named
// only.
TEST_F(Dispatch, DecodingFailuresAnswerTheExactTexts) {
  const struct {
    const char* command;
    json args;
    const char* expected;
  } cases[] = {
      {"get_case",
       {{"caseId", nullptr}},
       "invalid args `caseId` for command `get_case`: invalid type: null, expected a string"},
      {"get_case", json::object(),
       "invalid args `caseId` for command `get_case`: command get_case missing required key caseId"},
      {"get_case",
       {{"caseId", 12}},
       "invalid args `caseId` for command `get_case`: invalid type: integer `12`, expected a string"},
      {"get_case",
       {{"caseId", true}},
       "invalid args `caseId` for command `get_case`: invalid type: boolean `true`, expected a string"},
      {"get_case",
       {{"caseId", 1.5}},
       "invalid args `caseId` for command `get_case`: invalid type: floating point `1.5`, expected a string"},
      {"get_case",
       {{"caseId", json::array()}},
       "invalid args `caseId` for command `get_case`: invalid type: sequence, expected a string"},
      {"get_case",
       {{"caseId", json::object()}},
       "invalid args `caseId` for command `get_case`: invalid type: map, expected a string"},
      {"create_case",
       {{"caseId", "A"}, {"patientName", nullptr}},
       "invalid args `patientName` for command `create_case`: invalid type: null, expected a string"},
      {"update_case",
       {{"caseId", 1}, {"patientName", 2}}, // the first failure in decoding order wins
       "invalid args `caseId` for command `update_case`: invalid type: integer `1`, expected a string"},
      {"update_case",
       {{"caseId", "A"}, {"patientName", "N"}},
       "invalid args `photos` for command `update_case`: command update_case missing required key photos"},
      {"store_session",
       {{"accessToken", "t"}},
       "invalid args `userId` for command `store_session`: command store_session missing required key userId"},
      {"register_device_on_launch",
       {{"deviceName", "Mac"}, {"supabaseUrl", "http://127.0.0.1:9"}},
       "invalid args `anonKey` for command `register_device_on_launch`: command register_device_on_launch missing "
       "required key anonKey"},
      {"remove_device",
       {{"supabaseUrl", "u"}, {"anonKey", "k"}},
       "invalid args `deviceId` for command `remove_device`: command remove_device missing required key deviceId"},
      {"log_audit_event",
       {{"supabaseUrl", "u"}, {"anonKey", "k"}, {"eventType", "e"}, {"entityType", "t"}, {"entityId", "i"}},
       "invalid args `metadata` for command `log_audit_event`: command log_audit_event missing required key "
       "metadata"},
      {"log_audit_event",
       {{"supabaseUrl", "u"}, {"anonKey", "k"}, {"eventType", 3}, {"metadata", nullptr}},
       "invalid args `eventType` for command `log_audit_event`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = app.call(c.command, c.args);
    // Only the text is compared. The same command name can appear more than once, so the name
    // streamed with a failure does not identify the case alone.
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.value, c.expected);
  }
  // After every refused call, no case exists, no session user is stored and no device id file was
  // written. Decoding failures are therefore answered before any command body touches the store,
  // state or disk.
  EXPECT_EQ(app.call("list_cases", json::object()).value, json::array()); // nothing was created
  EXPECT_EQ(app.state->session_user_id.get(), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "device_id.txt"));
}

// When the call carries a raw byte body, the first key the command needs is refused with its own
// text rather than a type error.
TEST_F(Dispatch, ARawBytePayloadIsRefusedForTheFirstArgument) {
  auto answer = app.call_with_body("get_case", {{"caseId", "A"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "invalid args `caseId` for command `get_case`: command get_case expected a value for key caseId but "
            "the IPC call used a bytes payload");
  EXPECT_TRUE(app.call_with_body("list_cases", json::object()).ok); // no argument to decode
}

// Extra members named "db" and "state" do not replace the injected managed values. Empty texts are
// valid for both `caseId` and `patientName`, so the case "" is created and read back with an empty
// patient name.
TEST_F(Dispatch, ExtraMembersAndMembersNamedLikeInjectedValuesAreIgnored) {
  auto created = app.call("create_case", {{"caseId", ""}, {"patientName", ""}, {"db", "x"}, {"state", 1}, {"z", {}}});
  EXPECT_TRUE(created.ok) << created.value;
  EXPECT_EQ(app.call("get_case", {{"caseId", ""}}).value["patientName"], "");
  // In this fresh state no device is registered, so the answer is an empty text, and the unknown
  // `anything` member is ignored.
  EXPECT_EQ(app.call("get_current_device_id", {{"anything", 1}}).value, "");
  // A `state` member carrying a device id is not read, so the answer stays false.
  EXPECT_EQ(app.call("device_already_registered", {{"state", {{"registered_device_id", "x"}}}}).value, false);
}

// Contrast with the decoding test: an absent `metadata` is refused, but an explicit JSON null is
// accepted and forwarded as null in the audit body posted to this fixture's server.
TEST_F(Dispatch, MetadataMayBeNullButMustBePresent) {
  auto answer = app.call("log_audit_event", {{"supabaseUrl", server.url()},
                                             {"anonKey", "k"},
                                             {"eventType", "e"},
                                             {"entityType", "t"},
                                             {"entityId", "i"},
                                             {"metadata", nullptr}});
  EXPECT_TRUE(answer.ok) << answer.value;
  // Exactly one request reaches the server, so index 0 is the audit post.
  ASSERT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(json::parse(server.requests()[0].body)["metadata"], nullptr);
}

// answered_on returns the id of the thread that ran the reply. `get()` blocks until the promise is
// set, so it works both when the answer comes before dispatch_command returns and when it comes
// later from another thread.
TEST_F(Dispatch, SynchronousCommandsAnswerBeforeReturningAndAsynchronousOnesOnARuntimeThread) {
  const auto caller = std::this_thread::get_id();
  const auto answered_on = [&](const char* command, json args) {
    auto call = app.invocation(command, std::move(args));
    std::promise<std::thread::id> thread;
    auto answered = thread.get_future();
    // The promise is a local captured by reference. This is sound only because `answered.get()`
    // waits for the single `set_value` before the lambda returns.
    call.reply = webview::reply([&](bool, webview::reply_value) { thread.set_value(std::this_thread::get_id()); });
    EXPECT_TRUE(kavlor_desktop_lib::commands::dispatch_command(call));
    return answered.get();
  };
  EXPECT_EQ(answered_on("list_cases", json::object()), caller);
  EXPECT_EQ(answered_on("get_current_device_id", json::object()), caller);
  // store_session is answered off the caller's thread even when it succeeds.
  EXPECT_NE(answered_on("store_session", {{"userId", "u"}, {"accessToken", "t"}}), caller);
  EXPECT_NE(answered_on("store_session", {{"userId", 1}}), caller); // decoding happens in the task too
}

// A successful store_session answers JSON null. Empty texts are stored as they are, a later call
// overwrites the earlier pair, and the registered device id stays untouched.
TEST_F(Dispatch, StoreSessionStoresBothTextsAsReceived) {
  EXPECT_EQ(app.call("store_session", {{"userId", ""}, {"accessToken", ""}}).value, nullptr);
  EXPECT_EQ(app.state->session_user_id.get(), "");
  ASSERT_TRUE(app.call("store_session", {{"userId", "u1"}, {"accessToken", "t1"}}).ok);
  ASSERT_TRUE(app.call("store_session", {{"userId", "u2"}, {"accessToken", "t2"}}).ok);
  EXPECT_EQ(app.state->session_user_id.get(), "u2");
  EXPECT_EQ(app.state->session_access_token.get(), "t2");
  EXPECT_EQ(app.state->registered_device_id.get(), "");
}

// With the managed state removed, the call is still handled and answers a failure naming `db`, the
// first field it could not find, instead of crashing.
TEST_F(Dispatch, MissingManagedStateIsAnsweredNotCrashed) {
  auto call = app.invocation("list_cases", json::object());
  call.state = nullptr;
  std::promise<json> rejected;
  auto text = rejected.get_future();
  // A success is mapped to the text "ok", so an unexpected success shows up as a text mismatch
  // rather than a thrown bad_variant_access.
  call.reply = webview::reply(
      [&](bool ok, webview::reply_value v) { rejected.set_value(ok ? json("ok") : std::get<json>(v.value)); });
  EXPECT_TRUE(kavlor_desktop_lib::commands::dispatch_command(call));
  EXPECT_EQ(text.get(),
            "state not managed for field `db` on command `list_cases`. You must call `.manage()` before using this "
            "command");
}

} // namespace
