// Tests of the hub and one link's records without a network: retry gate, cached figures, history, event
// texts.
#include "links/links.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/page_text.hpp"
#include "stats/stats.hpp"

namespace brimvale::links {
namespace {

// Players is set as well as Hostname, so comparisons of whole figures also cover a field that the
// page_text shortening leaves alone.
stats::ServerInfo server_info(std::string hostname) {
  stats::ServerInfo info;
  info.Hostname = std::move(hostname);
  info.Players = 3;
  return info;
}

// find_link only looks up and never creates, while get_or_create_link returns the same link for an
// id each time. The second lookup of 8 checks that the first did not insert anything.
TEST(LinkHub, OneLinkPerIdAndFindNeverCreates) {
  LinkHub hub;
  EXPECT_EQ(find_link(hub, 7), nullptr);
  auto first = get_or_create_link(hub, 7);
  EXPECT_EQ(get_or_create_link(hub, 7), first);
  EXPECT_EQ(find_link(hub, 7), first);
  EXPECT_EQ(find_link(hub, 8), nullptr);
  EXPECT_EQ(find_link(hub, 8), nullptr) << "a failed lookup must not have created a link";
  EXPECT_NE(get_or_create_link(hub, 8), first);
  EXPECT_EQ(connected_count(hub), 0u);
}

// remove_link closes the link and drops its id, but holders of the old pointer keep its password
// and history. The same id then gets a new link with nothing carried over. Removing an id that is
// missing does nothing.
TEST(LinkHub, RemovedIdStartsAfreshWhileOldHoldersKeepTheirLink) {
  LinkHub hub;
  auto old = get_or_create_link(hub, 3);
  set_password(*old, "typed");
  record_connect_failure(*old, std::string(rcon::password_refused_text), 1000);
  push_history(*old, ConsoleEntry{.t = 1, .kind = "reply", .text = "x"});
  {
    std::lock_guard lock(old->framework_mutex);
    old->framework = rcon::Framework::oxide("2.0");
  }

  remove_link(hub, 3);
  remove_link(hub, 3);  // a missing id does nothing
  EXPECT_EQ(find_link(hub, 3), nullptr);
  EXPECT_EQ(get_framework(*old), std::nullopt) << "removing closes the link";
  EXPECT_EQ(get_password(*old), "typed");
  EXPECT_EQ(history_snapshot(*old).size(), 1u);

  auto fresh = get_or_create_link(hub, 3);
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(retry_allowed(*fresh, 0));
  EXPECT_TRUE(history_snapshot(*fresh).empty());
  EXPECT_EQ(get_framework(*fresh), std::nullopt);
  EXPECT_EQ(get_password(*fresh), std::nullopt);
  EXPECT_FALSE(fresh->sampling.load());
  EXPECT_EQ(fresh->next_connection_id.load(), 1u);
}

// At now = 1000, successive failures set next_retry 15, 30, 60, 120 and then 240 after it, and the
// wait doubles no further: 1015, 1030, 1060, 1120, 1240, 1240.
TEST(RetryGate, BackOffDoublesUpToFourMinutes) {
  Link link;
  const std::int64_t want[] = {1015, 1030, 1060, 1120, 1240, 1240, 1240};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE("failure " + std::to_string(i + 1));
    record_connect_failure(link, "Could not connect: timed out", 1000);
    const auto status = status_snapshot(link);
    EXPECT_EQ(status.next_retry, want[i]);
    EXPECT_EQ(status.failures, i + 1);
  }
  EXPECT_FALSE(retry_allowed(link, 1239));
  EXPECT_TRUE(retry_allowed(link, 1240)) << "the gate opens at next_retry itself";
}

// Only a text equal byte for byte to password_refused_text shuts the gate. Any other text,
// including stop_text, gets the first back-off step, 1015. A shut gate does not open even at the
// largest time short of the int64 maximum.
TEST(RetryGate, OnlyTheExactRefusalTextShutsIt) {
  struct Case {
    std::string_view name;
    std::string text;
    bool shut;
  };
  const std::string refused(rcon::password_refused_text);
  const Case cases[] = {
      {"exact refusal text", refused, true},
      {"with a trailing space", refused + " ", false},
      {"in upper case", "THE SERVER REFUSED THE CONNECTION. CHECK THE RCON PASSWORD.", false},
      {"the stop text of a connect", std::string(stop_text), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    record_connect_failure(link, c.text, 1000);
    EXPECT_EQ(status_snapshot(link).next_retry, c.shut ? retry_never : 1015);
    EXPECT_EQ(retry_allowed(link, std::numeric_limits<std::int64_t>::max() - 1), !c.shut);
  }
}

// Once shut, the gate stays shut through later ordinary failures, which still raise the count and
// replace last_error. Only reset_retry clears the gate, the count and the error.
TEST(RetryGate, ShutStaysShutUntilReset) {
  Link link;
  record_connect_failure(link, std::string(rcon::password_refused_text), 1000);
  record_connect_failure(link, "Could not connect: timed out", 5000);
  record_connect_failure(link, std::string(stop_text), 6000);
  auto status = status_snapshot(link);
  EXPECT_EQ(status.next_retry, retry_never);
  EXPECT_EQ(status.failures, 3u);
  EXPECT_EQ(status.last_error, std::string(stop_text));

  reset_retry(link);
  status = status_snapshot(link);
  EXPECT_EQ(status.next_retry, 0);
  EXPECT_EQ(status.failures, 0u);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_TRUE(retry_allowed(link, 0));
}

// Starting one below the uint32 maximum, two failures stop the count at the maximum instead of
// wrapping to 0; the back-off stays at its 240 cap.
TEST(RetryGate, FailureCountSaturates) {
  Link link;
  link.status.failures = std::numeric_limits<std::uint32_t>::max() - 1;
  record_connect_failure(link, "x", 1000);
  record_connect_failure(link, "x", 1000);
  const auto status = status_snapshot(link);
  EXPECT_EQ(status.failures, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(status.next_retry, 1240);
}

// Storing figures keeps a copy and clears the failure count and error, but leaves the retry time.
// A sample time is kept until another is given. A later failure drops the figures but keeps the
// last sample time.
TEST(LinkStatus, CachedFiguresAgainstFailures) {
  Link link;
  record_connect_failure(link, "first", 1000);
  record_connect_failure(link, "second", 1000);
  auto info = server_info("Weekly");
  store_server_info(link, info, std::nullopt);
  // Changing the caller's struct afterwards must not show in the stored figures.
  info.Hostname = "changed afterwards";
  auto status = status_snapshot(link);
  ASSERT_NE(status.server_info, nullptr);
  EXPECT_EQ(*status.server_info, server_info("Weekly")) << "the link keeps its own copy";
  EXPECT_EQ(status.failures, 0u);
  EXPECT_EQ(status.last_error, std::nullopt);
  // Two failures at 1000 gave 1030, and storing the figures left it there.
  EXPECT_EQ(status.next_retry, 1030) << "storing figures leaves the gate";
  EXPECT_EQ(status.last_sample, std::nullopt);

  store_server_info(link, server_info("Sampled"), 1700000000);
  store_server_info(link, server_info("Later"), std::nullopt);
  status = status_snapshot(link);
  EXPECT_EQ(status.last_sample, 1700000000) << "kept when no sample time is given";
  EXPECT_EQ(status.server_info->Hostname, "Later");

  // A name of megabytes is not kept between polls: the cached figures are read for their counts.
  const std::string long_name(4 << 20, 'n');
  store_server_info(link, server_info(long_name), std::nullopt);
  status = status_snapshot(link);
  // The stored name is compared with page_text of the long name rather than the name itself; on a
  // mismatch the stored size is printed in place of megabytes of text.
  EXPECT_TRUE(status.server_info->Hostname == platform::page_text(long_name)) << status.server_info->Hostname.size();
  EXPECT_EQ(status.server_info->Players, 3);

  // A failure clears the cached figures, so nothing stale is shown after it.
  record_connect_failure(link, "third", 2000);
  status = status_snapshot(link);
  EXPECT_EQ(status.server_info, nullptr);
  EXPECT_EQ(status.last_sample, 1700000000);
  EXPECT_EQ(status.last_error, "third");
}

// 1005 entries with t = 0..1004 leave the newest history_capacity, from 5 to 1004.
TEST(LinkHistory, KeepsTheNewestThousand) {
  Link link;
  for (int i = 0; i < 1005; ++i) push_history(link, ConsoleEntry{.t = i, .kind = "reply", .text = "x"});
  const auto entries = history_snapshot(link);
  ASSERT_EQ(entries.size(), history_capacity);
  EXPECT_EQ(entries.front().t, 5);
  EXPECT_EQ(entries.back().t, 1004);
}

// The history is bounded by count and by bytes, whichever is reached first; the oldest entries go
// first, and the newest is kept whatever its size.
TEST(LinkHistory, BoundedByCountAndBytesOldestFirst) {
  // From the cases, the byte bound lies above 31 MiB of messages and below 32: thirty-one 1 MiB
  // entries fit, and four 10 MiB entries keep three.
  constexpr std::size_t MiB = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;  // of each entry's message, oldest first
    std::size_t held;                // the newest this many are kept
  };
  const Case cases[] = {
      {"small entries: the count bounds", std::vector<std::size_t>(1005, 10), history_capacity},
      {"entries of 1 MiB: the bytes bound", std::vector<std::size_t>(40, MiB), 31},
      {"a big message evicts the oldest", {10 * MiB, 10 * MiB, 10 * MiB, 10 * MiB}, 3},
      {"a message over the bound is kept alone", {10, 10, 10, 40 * MiB}, 1},
      {"and goes for the next one", {40 * MiB, 10}, 1},
      {"small ones after a big one fill up again", {40 * MiB, 10, 10, 10}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      push_history(link, ConsoleEntry{.t = static_cast<std::int64_t>(i),
                                      .msg = rcon::RconMessage{.Message = std::string(c.sizes[i], 'm')}});
    }
    const auto entries = history_snapshot(link);
    ASSERT_EQ(entries.size(), c.held);
    // t is the push index, so with n pushes the oldest kept is n − held and the newest n − 1.
    EXPECT_EQ(entries.front().t, static_cast<std::int64_t>(c.sizes.size() - c.held));
    EXPECT_EQ(entries.back().t, static_cast<std::int64_t>(c.sizes.size() - 1));
  }
}

// Absent fields of an entry are left out of the JSON; a null Stacktrace inside msg is still
// written. The keys come out sorted, as nlohmann::json orders object keys by default.
TEST(LinkHistory, JsonLeavesAbsentFieldsOut) {
  struct Case {
    std::string_view name;
    ConsoleEntry entry;
    std::string_view json;
  };
  const Case cases[] = {
      {"server message",
       {.t = 5, .msg = rcon::RconMessage{.Message = "hi", .Identifier = 0, .Type = "Generic"}},
       R"({"msg":{"Identifier":0,"Message":"hi","Stacktrace":null,"Type":"Generic"},"t":5})"},
      {"command line",
       {.t = 6, .kind = "command", .text = "status", .by = "Ann"},
       R"({"by":"Ann","kind":"command","t":6,"text":"status"})"},
      {"error line",
       {.t = 7, .kind = "error", .text = "Not connected to the server."},
       R"({"kind":"error","t":7,"text":"Not connected to the server."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConsoleEntry> one{c.entry};
    // history_to_json takes the entries by value, so the vector is moved in; it returns a Result
    // that is checked before dumping.
    auto json = history_to_json(std::move(one));
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(json->dump(), "[" + std::string(c.json) + "]");
  }
}

// Push event texts keep their fields in declared order (Message, Identifier, Type, Stacktrace),
// unlike the sorted history JSON. Quotes and line breaks are escaped, and each text must parse as
// JSON.
TEST(PushEvents, CompactTextsInDeclaredOrder) {
  struct Case {
    std::string_view name;
    PushEvent event;
    std::string_view text;
  };
  // The stack-trace case uses the j delimiter because its text contains )" which would end a plain
  // raw string.
  const Case cases[] = {
      {"console line with a quote and a line break",
       message_event({.Message = "say \"hi\"\nthere", .Identifier = 0, .Type = "Generic"}),
       R"({"event":"rcon://message","payload":{"Message":"say \"hi\"\nthere","Identifier":0,"Type":"Generic","Stacktrace":null}})"},
      {"warning with a stack trace",
       message_event({.Message = "x", .Identifier = -1, .Type = "Warning", .Stacktrace = "at A()"}),
       R"j({"event":"rcon://message","payload":{"Message":"x","Identifier":-1,"Type":"Warning","Stacktrace":"at A()"}})j"},
      {"status", status_event("Server closed the connection: restart"),
       R"({"event":"rcon://status","payload":{"state":"disconnected","reason":"Server closed the connection: restart"}})"},
      {"oxide", framework_event(rcon::Framework::oxide("2.0.6000")),
       R"({"event":"rcon://framework","payload":{"kind":"oxide","version":"2.0.6000"}})"},
      {"carbon", framework_event(rcon::Framework::carbon("1.2-beta")),
       R"({"event":"rcon://framework","payload":{"kind":"carbon","version":"1.2-beta"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The event is dereferenced to its text.
    EXPECT_EQ(*c.event, c.text);
    EXPECT_TRUE(nlohmann::json::accept(*c.event));
  }
}

// Closing a link that has no connection only forgets the framework: the password, the failure
// count and the history remain.
TEST(LinkClose, WithoutConnectionOnlyForgetsTheFramework) {
  Link link;
  set_password(link, "typed");
  record_connect_failure(link, "x", 1000);
  push_history(link, ConsoleEntry{.t = 1, .kind = "reply", .text = "x"});
  {
    std::lock_guard lock(link.framework_mutex);
    link.framework = rcon::Framework::vanilla();
  }
  close_link(link);
  EXPECT_FALSE(is_connected(link));
  EXPECT_EQ(get_framework(link), std::nullopt);
  EXPECT_EQ(get_password(link), "typed");
  EXPECT_EQ(status_snapshot(link).failures, 1u);
  EXPECT_EQ(history_snapshot(link).size(), 1u);
}

}  // namespace
}  // namespace brimvale::links
