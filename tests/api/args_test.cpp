// Tests of the routed-command argument readers, the Steam ID and short-name checks, quoting and the actor.
#include "api/args.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.hpp"

namespace brimvale::api {
namespace {

using nlohmann::json;

// One reader's outcome as text, so that readers of different types share one table:
// "error: <text>" or the value written as JSON ("null" for none).
json as_json(const std::string& v) { return v; }
// The overloads give every reader's value type one JSON form, so outcome() can dump any Result.
// Each integer width keeps its own overload, so the unsigned 18446744073709551615 dumps as written
// rather than through a signed type.
json as_json(std::int64_t v) { return v; }
json as_json(std::uint64_t v) { return v; }
json as_json(std::uint32_t v) { return v; }
json as_json(std::uint16_t v) { return v; }
json as_json(bool v) { return v; }
json as_json(const std::vector<std::string>& v) { return v; }
// Only name, title and version are written, so a member such as "author" could never show in the
// expected text. The JSON object orders keys alphabetically, which here happens to match the field
// order.
json as_json(const std::vector<UpdateQueryArg>& v) {
  json out = json::array();
  for (const auto& q : v) out.push_back({{"name", q.name}, {"title", q.title}, {"version", q.version}});
  return out;
}
// A reader's none becomes JSON null and dumps as "null". That keeps it apart from an empty text,
// which dumps as "\"\"".
template <class T>
json as_json(const std::optional<T>& v) {
  return v ? as_json(*v) : json(nullptr);
}

// A failure returns "error: " plus the reader's text before value() is ever touched. A success
// dumps compact JSON, so arg_str on {"name": ""} gives the two characters "".
template <class T>
std::string outcome(const Result<T>& result) {
  if (!result) return "error: " + result.error();
  return as_json(result.value()).dump();
}

using ReaderFn = std::function<std::string(const json&)>;

// Each function binds one reader to its fixed key, so readers of different result types fit in one
// table. The keys bound here ("name", "password") are the ones the expected error texts quote.
const ReaderFn id_opt = [](const json& a) { return outcome(arg_id_opt(a)); };
const ReaderFn id = [](const json& a) { return outcome(arg_id(a)); };
const ReaderFn str_name = [](const json& a) { return outcome(arg_str(a, "name")); };
const ReaderFn str_opt_password = [](const json& a) { return outcome(arg_str_opt(a, "password")); };
const ReaderFn port = [](const json& a) { return outcome(arg_port(a)); };
const ReaderFn record = [](const json& a) { return outcome(arg_record(a)); };
const ReaderFn amount = [](const json& a) { return outcome(arg_amount(a)); };
const ReaderFn timeout_ms = [](const json& a) { return outcome(arg_timeout_ms(a)); };
const ReaderFn steam_ids = [](const json& a) { return outcome(arg_steam_ids(a)); };
const ReaderFn plugins = [](const json& a) { return outcome(arg_plugins(a)); };

// Each case is a reader, its arguments and the single outcome string expected. Boundary values sit
// at the type limits: 9223372036854775807 is the largest int64, 65535 the largest uint16 and
// 4294967295 the largest uint32; each is paired with the value one past it.
TEST(ApiArgs, ReadersConvertOrRefuseWithTheKey) {
  struct Case {
    std::string_view name;
    // A reference is enough, since every ReaderFn it names lives at namespace scope and outlasts
    // the table.
    const ReaderFn& read;
    std::string_view args;  // JSON text, read with the JSON reader so literals keep their kind
    std::string_view want;
  };
  const Case cases[] = {
      // arg_id_opt / arg_id
      {"id opt: absent", id_opt, R"({})", "null"},
      {"id opt: null", id_opt, R"({"id": null})", "null"},
      {"id opt: integer", id_opt, R"({"id": 7})", "7"},
      {"id opt: text", id_opt, R"({"id": "7"})", R"(error: Missing or invalid "id".)"},
      {"id opt: fraction", id_opt, R"({"id": 7.0})", R"(error: Missing or invalid "id".)"},
      {"id: negative", id, R"({"id": -1})", "-1"},
      {"id: largest", id, R"({"id": 9223372036854775807})", "9223372036854775807"},
      {"id: smallest", id, R"({"id": -9223372036854775808})", "-9223372036854775808"},
      {"id: one past largest", id, R"({"id": 9223372036854775808})", R"(error: Missing or invalid "id".)"},
      {"id: 5.0", id, R"({"id": 5.0})", R"(error: Missing or invalid "id".)"},
      {"id: exponent", id, R"({"id": 1e2})", R"(error: Missing or invalid "id".)"},
      {"id: text", id, R"({"id": "5"})", R"(error: Missing or invalid "id".)"},
      {"id: boolean", id, R"({"id": true})", R"(error: Missing or invalid "id".)"},
      {"id: null", id, R"({"id": null})", R"(error: Missing or invalid "id".)"},
      {"id: absent", id, R"({})", R"(error: Missing or invalid "id".)"},
      {"id: other letter case", id, R"({"ID": 5})", R"(error: Missing or invalid "id".)"},
      // arg_str / arg_str_opt
      {"str: untrimmed", str_name, R"({"name": "  Main server \n"})", R"("  Main server \n")"},
      {"str: empty text is a text", str_name, R"({"name": ""})", R"("")"},
      {"str: non-ASCII", str_name, R"({"name": "Gr\u00fc\u00dfe \ud83d\udd11"})",
       "\"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x94\x91\""},
      {"str: number", str_name, R"({"name": 5})", R"(error: Missing or invalid "name".)"},
      {"str: array", str_name, R"({"name": ["a"]})", R"(error: Missing or invalid "name".)"},
      {"str: null", str_name, R"({"name": null})", R"(error: Missing or invalid "name".)"},
      {"str: absent", str_name, R"({"host": "a"})", R"(error: Missing or invalid "name".)"},
      {"str opt: absent", str_opt_password, R"({})", "null"},
      {"str opt: null", str_opt_password, R"({"password": null})", "null"},
      {"str opt: empty text", str_opt_password, R"({"password": ""})", R"("")"},
      {"str opt: boolean", str_opt_password, R"({"password": false})",
       R"(error: Missing or invalid "password".)"},
      // arg_port
      {"port: 65535", port, R"({"port": 65535})", "65535"},
      {"port: 0 left to the saved-server rules", port, R"({"port": 0})", "0"},
      {"port: 65536", port, R"({"port": 65536})", R"(error: Missing or invalid "port".)"},
      {"port: -1", port, R"({"port": -1})", R"(error: Missing or invalid "port".)"},
      {"port: 28016.0", port, R"({"port": 28016.0})", R"(error: Missing or invalid "port".)"},
      {"port: text", port, R"({"port": "28016"})", R"(error: Missing or invalid "port".)"},
      // arg_record
      {"record: true", record, R"({"record": true})", "true"},
      {"record: false", record, R"({"record": false})", "false"},
      {"record: 1", record, R"({"record": 1})", R"(error: Missing or invalid "record".)"},
      {"record: text", record, R"({"record": "true"})", R"(error: Missing or invalid "record".)"},
      {"record: null", record, R"({"record": null})", R"(error: Missing or invalid "record".)"},
      // arg_amount
      {"amount: 0 left to player_give", amount, R"({"amount": 0})", "0"},
      {"amount: 200000 left to player_give", amount, R"({"amount": 200000})", "200000"},
      {"amount: largest", amount, R"({"amount": 4294967295})", "4294967295"},
      {"amount: 4294967296", amount, R"({"amount": 4294967296})", R"(error: Missing or invalid "amount".)"},
      {"amount: -1", amount, R"({"amount": -1})", R"(error: Missing or invalid "amount".)"},
      // arg_timeout_ms
      {"timeout: absent", timeout_ms, R"({})", "null"},
      {"timeout: null", timeout_ms, R"({"timeoutMs": null})", "null"},
      {"timeout: 0", timeout_ms, R"({"timeoutMs": 0})", "0"},
      {"timeout: largest", timeout_ms, R"({"timeoutMs": 18446744073709551615})", "18446744073709551615"},
      {"timeout: beyond 64 bits", timeout_ms, R"({"timeoutMs": 18446744073709551616})",
       R"(error: Missing or invalid "timeoutMs".)"},
      {"timeout: -1", timeout_ms, R"({"timeoutMs": -1})", R"(error: Missing or invalid "timeoutMs".)"},
      {"timeout: fraction", timeout_ms, R"({"timeoutMs": 2500.5})",
       R"(error: Missing or invalid "timeoutMs".)"},
      // arg_steam_ids
      {"steamIds: empty array", steam_ids, R"({"steamIds": []})", "[]"},
      {"steamIds: texts in order", steam_ids, R"({"steamIds": ["2", "1", "2"]})", R"(["2","1","2"])"},
      {"steamIds: a number among texts", steam_ids, R"({"steamIds": ["1", 2]})",
       R"(error: Missing or invalid "steamIds".)"},
      {"steamIds: one text, no array", steam_ids, R"({"steamIds": "1"})",
       R"(error: Missing or invalid "steamIds".)"},
      {"steamIds: null", steam_ids, R"({"steamIds": null})", R"(error: Missing or invalid "steamIds".)"},
      // arg_plugins
      {"plugins: empty", plugins, R"({"plugins": []})", "[]"},
      {"plugins: other members ignored", plugins,
       R"({"plugins": [{"name": "Kits", "title": "Kits", "version": "4.4.0", "author": "x"},
                       {"version": "1.0", "title": "Better Chat", "name": "BetterChat"}]})",
       R"([{"name":"Kits","title":"Kits","version":"4.4.0"},{"name":"BetterChat","title":"Better Chat","version":"1.0"}])"},
      {"plugins: one element without title", plugins,
       R"({"plugins": [{"name": "Kits", "title": "Kits", "version": "1"}, {"name": "A", "version": "1"}]})",
       R"(error: Missing or invalid "plugins".)"},
      {"plugins: version as a number", plugins, R"({"plugins": [{"name": "A", "title": "A", "version": 1}]})",
       R"(error: Missing or invalid "plugins".)"},
      {"plugins: element not an object", plugins, R"({"plugins": [["A", "A", "1"]]})",
       R"(error: Missing or invalid "plugins".)"},
      {"plugins: object, no array", plugins, R"({"plugins": {"name": "A", "title": "A", "version": "1"}})",
       R"(error: Missing or invalid "plugins".)"},
  };
  // Each case is parsed fresh. SCOPED_TRACE labels any failure with the case name, because
  // EXPECT_EQ goes on to the later cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing keeps literal kinds apart: 7 is an integer, while 7.0 and 1e2 are floating numbers.
    // 18446744073709551616, past the unsigned 64-bit range, also becomes floating. That is why
    // "fraction" and "beyond 64 bits" are refused even though their values look whole.
    EXPECT_EQ(c.read(json::parse(c.args)), c.want);
  }
}

// Every shape below lacks the named member, so required readers must give their "Missing or
// invalid" text and optional ones must give none. No reader may fall back to indexing an array or
// reading a bare value.
TEST(ApiArgs, ArgsWithoutMembersMakeEveryRequiredReaderFailAndEveryOptionalOneGiveNone) {
  struct Reader {
    std::string_view name;
    const ReaderFn& read;
    std::string_view want;
  };
  // The expected texts match the "absent" rows of the table above, one reader each.
  const Reader readers[] = {
      {"arg_id_opt", id_opt, "null"},
      {"arg_id", id, R"(error: Missing or invalid "id".)"},
      {"arg_str", str_name, R"(error: Missing or invalid "name".)"},
      {"arg_str_opt", str_opt_password, "null"},
      {"arg_port", port, R"(error: Missing or invalid "port".)"},
      {"arg_record", record, R"(error: Missing or invalid "record".)"},
      {"arg_amount", amount, R"(error: Missing or invalid "amount".)"},
      {"arg_timeout_ms", timeout_ms, "null"},
      {"arg_steam_ids", steam_ids, R"(error: Missing or invalid "steamIds".)"},
      {"arg_plugins", plugins, R"(error: Missing or invalid "plugins".)"},
  };
  // What a call without an object may carry; an array holding the values in order has no members.
  const std::pair<std::string_view, json> shapes[] = {
      {"null", json(nullptr)},
      {"empty object", json::object()},
      {"array", json::array({5, "x"})},
      {"text", json("id")},
      {"number", json(5)},
      {"boolean", json(true)},
  };
  // Six shapes crossed with ten readers give sixty checks. The trace names both the shape and the
  // reader, so a failure says which pair broke.
  for (const auto& [shape, args] : shapes) {
    for (const auto& r : readers) {
      SCOPED_TRACE(std::string(shape) + " / " + std::string(r.name));
      EXPECT_EQ(r.read(args), r.want);
    }
  }
}

// arg_value returns the member's JSON as stored, nested arrays included. An explicit null, a
// missing key and a non-object all come back as null. The array case shows that the key "0" is not
// used as an index.
TEST(ApiArgs, ArgValueCopiesTheMemberOrGivesNull) {
  const json args = json::parse(R"({"a": {"b": [1, 2]}, "n": null})");
  EXPECT_EQ(arg_value(args, "a"), json::parse(R"({"b": [1, 2]})"));
  EXPECT_TRUE(arg_value(args, "n").is_null());
  EXPECT_TRUE(arg_value(args, "missing").is_null());
  EXPECT_TRUE(arg_value(json::array({1}), "0").is_null());
}

// Stand-ins for the tasks module's trigger and action, counting live objects so the test can see
// that a trigger read before a later failure is released.
struct Trigger {
  // A static inline counter is shared by every Trigger. Each constructor adds one and the
  // destructor takes one away, so any count other than zero after the task tests means a Trigger
  // was never destroyed.
  static inline int live = 0;
  std::string kind;
  explicit Trigger(std::string k) : kind(std::move(k)) { ++live; }
  Trigger(const Trigger& o) : kind(o.kind) { ++live; }
  // Moves count as well, because the moved-from object still runs the destructor and takes its one
  // away.
  Trigger(Trigger&& o) noexcept : kind(std::move(o.kind)) { ++live; }
  ~Trigger() { --live; }
};
struct Action {
  std::string message;
};

// Only the kinds "daily" and "join" are accepted; anything else gives nullopt with no text of its
// own. A missing "kind" reads as the empty default and is refused the same way.
std::optional<Trigger> read_trigger(const json& value) {
  const auto kind = value.value("kind", std::string());
  if (kind != "daily" && kind != "join") return std::nullopt;
  return Trigger(kind);
}

// The kind check is case-sensitive, so "Say" is refused. A missing "message" reads as an empty
// text rather than a failure.
Result<Action> read_action(const json& value) {
  if (value.value("kind", std::string()) != "say") return fail("unknown action kind");
  return Action{value.value("message", std::string())};
}

// The full task carries members that arg_task must skip, "color" and the trigger's "times". The
// test checks that only the TaskFields members plus the readers' results come through.
TEST(ApiArgs, TaskReadsItsMembersAndTheCallersTriggerAndAction) {
  const json full = json::parse(R"({"task": {
      "id": 4, "serverId": 2, "name": "Wipe warning", "enabled": true,
      "trigger": {"times": ["04:00"], "kind": "daily"}, "action": {"kind": "say", "message": "Hi"},
      "timezone": "Europe/Berlin", "lastRun": 100, "lastResult": "OK", "nextRun": 200, "color": "#fff"}})");
  // arg_task reads the object under "task" and hands its "trigger" and "action" members to the two
  // readers passed in.
  auto read = arg_task(full, read_trigger, read_action);
  // The error is streamed only when the assertion fails, so read.error() is never asked of a
  // success.
  ASSERT_TRUE(read) << read.error();
  // The aggregate lists its values in TaskFields member order: id 4, serverId 2, name, enabled,
  // timezone, lastRun 100, lastResult "OK", nextRun 200.
  const TaskFields want{4, 2, "Wipe warning", true, "Europe/Berlin", 100, "OK", 200};
  EXPECT_EQ(read->fields, want);
  EXPECT_EQ(read->trigger.kind, "daily");
  EXPECT_EQ(read->action.message, "Hi");
}

// Each case edits a copy of base and says whether arg_task should still succeed. base carries only
// the required members, so id, lastRun, lastResult and nextRun start out absent.
TEST(ApiArgs, TaskOptionalMembersAndFailures) {
  const json base = json::parse(R"({
      "serverId": 2, "name": "Hello", "enabled": false, "trigger": {"kind": "join"},
      "action": {"kind": "say", "message": "Welcome {player}"}, "timezone": "UTC"})");
  struct Case {
    std::string_view name;
    std::function<void(json&)> change;
    bool ok;
  };
  // Every case that succeeds leaves those four members absent or null. The success branch below
  // can therefore expect all four to be none.
  const Case cases[] = {
      {"new task without id, lastRun, lastResult, nextRun", [](json&) {}, true},
      {"id, lastRun, lastResult, nextRun null",
       [](json& t) {
         t["id"] = nullptr;
         t["lastRun"] = nullptr;
         t["lastResult"] = nullptr;
         t["nextRun"] = nullptr;
       },
       true},
      {"extra member ignored", [](json& t) { t["color"] = "#2f6fb7"; }, true},
      {"without timezone", [](json& t) { t.erase("timezone"); }, false},
      {"without enabled", [](json& t) { t.erase("enabled"); }, false},
      {"enabled as 1", [](json& t) { t["enabled"] = 1; }, false},
      {"serverId as text", [](json& t) { t["serverId"] = "2"; }, false},
      {"serverId null", [](json& t) { t["serverId"] = nullptr; }, false},
      {"name as number", [](json& t) { t["name"] = 3; }, false},
      {"trigger of an unknown kind",
       [](json& t) {
         t["trigger"] = {{"kind", "hourly"}};
       },
       false},
      {"trigger as an array", [](json& t) { t["trigger"] = json::array({"join"}); }, false},
      {"action refused",
       [](json& t) {
         t["action"] = {{"kind", "Say"}};
       },
       false},
      {"id with a fraction", [](json& t) { t["id"] = 1.5; }, false},
      {"lastRun as text", [](json& t) { t["lastRun"] = "100"; }, false},
      {"lastResult as number", [](json& t) { t["lastResult"] = 1; }, false},
      {"nextRun beyond the signed range", [](json& t) { t["nextRun"] = 18446744073709551615ull; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one case's change from leaking into the next.
    json task = base;
    c.change(task);
    auto read = arg_task(json{{"task", task}}, read_trigger, read_action);
    EXPECT_EQ(read.ok(), c.ok) << (read ? "" : read.error());
    if (read) {
      EXPECT_EQ(read->fields.id, std::nullopt);
      EXPECT_EQ(read->fields.last_run, std::nullopt);
      EXPECT_EQ(read->fields.last_result, std::nullopt);
      EXPECT_EQ(read->fields.next_run, std::nullopt);
    } else {
      // Whatever member fails, the text names "task" and not the inner member.
      EXPECT_EQ(read.error(), R"(Missing or invalid "task".)");
    }
  }
  // Checked once after all cases. "action refused" reads a "join" trigger before its action fails,
  // so a leaked trigger would leave the count above zero.
  EXPECT_EQ(Trigger::live, 0) << "a trigger read before a later failure must be released";

  // Null arguments, an object without "task", a null task and a task that is not an object all
  // give the same refusal.
  for (const json& args :
       {json(nullptr), json::object(), json{{"task", nullptr}}, json{{"task", json::array()}}}) {
    SCOPED_TRACE(args.dump());
    auto read = arg_task(args, read_trigger, read_action);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), R"(Missing or invalid "task".)");
  }
}

// The cases bound a Steam ID to 1–20 ASCII digits. Signs, white space and digits from other
// scripts such as full-width or Arabic-Indic are refused.
TEST(ApiArgs, SteamIdCheck) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool valid;
  };
  const Case cases[] = {
      {"17 digits", "76561198000000001", true},
      {"1 digit", "7", true},
      {"20 digits", "12345678901234567890", true},
      {"empty", "", false},
      {"21 digits", "123456789012345678901", false},
      {"letter inside", "7656119800000000a", false},
      {"leading space", " 76561198000000001", false},
      {"trailing line feed", "76561198000000001\n", false},
      {"plus sign", "+76561198000000001", false},
      {"minus sign", "-1", false},
      {"full-width digits", "\xEF\xBC\x97\xEF\xBC\x96", false},
      {"Arabic-Indic digits", "\xD9\xA7\xD9\xA6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_steam_id(c.text);
    // ASSERT stops the case on a mismatch, so value() and error() are only read on the branch that
    // holds.
    ASSERT_EQ(checked.ok(), c.valid);
    if (c.valid) {
      EXPECT_EQ(checked.value(), c.text);
    } else {
      // The refusal quotes the input exactly as given, with no trimming.
      EXPECT_EQ(checked.error(), "Not a valid Steam ID: " + std::string(c.text));
    }
  }
}

// Accepted characters are ASCII letters, digits, dot, hyphen, low line and plain space. Quotes,
// slashes, tabs, plus, non-ASCII letters and the non-breaking space are refused. The empty text
// passes, since this check looks only at characters.
TEST(ApiArgs, ItemShortNameCharacters) {
  struct Case {
    std::string_view name;
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {"dotted", "rifle.ak", true},
      {"several dots", "ammo.rifle.hv", true},
      {"hyphen", "metal-fragments", true},
      {"low line and digits", "door_key2", true},
      {"spaces", "box wooden large", true},
      {"capitals", "Wood", true},
      {"empty (length is checked elsewhere)", "", true},
      {"slash", "rifle/ak", false},
      {"accented letter", "caf\xC3\xA9", false},
      {"double quote", "wood\"", false},
      {"tab", "wood\tstone", false},
      {"plus", "c4+", false},
      {"non-breaking space", "box\xC2\xA0wooden", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_item_short_name(c.text), c.ok);
  }
}

// The list keeps its first 500 entries in their given order; shorter lists, including empty ones,
// are left whole.
TEST(ApiArgs, SteamIdListIsCutAfterFiveHundredInOrder) {
  struct Case {
    std::string_view name;
    std::size_t size;
    std::size_t want;
  };
  const Case cases[] = {
      {"501 entries", 501, 500}, {"500 entries", 500, 500}, {"3 entries", 3, 3}, {"none", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    // The IDs count down, for example "3", "2", "1", so a cut that sorted or reordered the list
    // would change the prefix and fail the comparison below.
    for (std::size_t i = 0; i < c.size; ++i) ids.push_back(std::to_string(c.size - i));
    const auto before = ids;
    cut_steam_ids(ids);
    ASSERT_EQ(ids.size(), c.want);
    // The kept entries must equal the first entries of the original, position by position.
    EXPECT_TRUE(std::equal(ids.begin(), ids.end(), before.begin()));
  }
}

// quote_arg removes every double quote and turns each CR and LF into a space. It then trims white
// space at both ends, Unicode spaces included, and wraps the rest in quotes. Trace: "Server
// \"restart\"\nin 5 minutes\r\nsoon" loses its quotes, and "\r\n" becomes two spaces, giving
// "Server restart in 5 minutes  soon". Tabs and other control characters inside are kept.
TEST(ApiArgs, QuoteArgMakesOneConsoleArgument) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"several lines with quotes", "Server \"restart\"\nin 5 minutes\r\nsoon",
       R"("Server restart in 5 minutes  soon")"},
      {"spaces around a word", "   griefing  ", R"("griefing")"},
      {"only quotes, blanks and line breaks", "\" \r\n\"\"\n ", R"("")"},
      {"empty", "", R"("")"},
      {"tab kept inside, trimmed outside", "\ta\tb\t", "\"a\tb\""},
      {"other control characters kept",
       "a\x01"
       "b",
       "\"a\x01"
       "b\""},
      {"Unicode white space trimmed", "\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8", R"("x y")"},
      {"removed quote joins words", "say\"hi\"", R"("sayhi")"},
      {"non-ASCII kept",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x94\x91",
       "\"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x94\x91\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_arg(c.text), c.want);
  }
}

// USERNAME is used when set and valid UTF-8, untrimmed. A USERNAME that is empty or only white
// space gives "You" without consulting USER. USER is tried only when USERNAME is unset or not
// UTF-8, and it too gives "You" when blank or invalid.
TEST(ApiArgs, ActorFromUsernameThenUser) {
  using Env = std::optional<std::string>;
  struct Case {
    std::string_view name;
    Env username, user;
    std::string_view want;
  };
  const Case cases[] = {
      {"USERNAME wins", "alice", "bob", "alice"},
      {"USERNAME unset: USER", std::nullopt, "bob", "bob"},
      {"USERNAME blank: You, USER not consulted", "  \t", "bob", "You"},
      {"USERNAME empty: You", "", "bob", "You"},
      {"USERNAME only ideographic space: You", "\xE3\x80\x80", "bob", "You"},
      {"USERNAME used untrimmed", "  alice ", "bob", "  alice "},
      {"USERNAME not UTF-8: USER", "al\xFF", "bob", "bob"},
      {"USERNAME not UTF-8, USER not UTF-8: You", "al\xFF", "b\xC0\xAF", "You"},
      {"USERNAME unset, USER blank: You", std::nullopt, " ", "You"},
      {"USER used untrimmed", std::nullopt, " bob", " bob"},
      {"neither set: You", std::nullopt, std::nullopt, "You"},
      {"non-ASCII name", "J\xC3\xBCrgen", std::nullopt, "J\xC3\xBCrgen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_actor(c.username, c.user), c.want);
  }
}

// Each block's ScopedEnv objects set the variables for that block only, so the two checks do not
// see each other's values.
TEST(ApiArgs, CurrentActorReadsTheEnvironment) {
  {
    // Passing nullptr leaves USERNAME unset, so the actor comes from USER, as the expected
    // "operator" shows.
    test::ScopedEnv username("USERNAME", nullptr);
    test::ScopedEnv user("USER", "operator");
    EXPECT_EQ(current_actor(), "operator");
  }
  {
    // A blank USERNAME gives "You" even though USER is set, the same rule choose_actor follows
    // above.
    test::ScopedEnv username("USERNAME", " ");
    test::ScopedEnv user("USER", "operator");
    EXPECT_EQ(current_actor(), "You");
  }
}

}  // namespace
}  // namespace brimvale::api
