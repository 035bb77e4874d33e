// Server links: the hub of saved servers' live remote consoles, connecting one, commands and pushed events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "platform/async_mutex.hpp"
#include "platform/broadcast.hpp"
#include "platform/page_text.hpp"
#include "rcon/connection.hpp"
#include "rcon/framework.hpp"
#include "rcon/message.hpp"

namespace brimvale {
struct ServerApp;
}
namespace brimvale::profiles {
struct Profile;
}
namespace brimvale::stats {
struct ServerInfo;
}

namespace brimvale::links {

// Log target of every record of this module.
inline constexpr std::string_view log_target = "brimvale_lib::links";

// Failure of a connect without a typed password while the retry gate is shut, and after a
// refused password.
inline constexpr std::string_view stop_text =
    "The server refused the RCON password, so Brimvale stopped trying (Rust bans an address for 5 minutes "
    "after 5 wrong tries). Edit the server and enter the right password.";
inline constexpr std::string_view no_password_text = "No password is saved for this server.";
// Reason given to link_dropped when a command finds its connection gone.
inline constexpr std::string_view connection_lost_text = "Connection lost.";

// next_retry value meaning "never": the server refused the password.
inline constexpr std::int64_t retry_never = std::numeric_limits<std::int64_t>::max();
inline constexpr std::size_t history_capacity = 1000;
// The history also holds at most this many bytes (history_entry_bytes), oldest dropped first; the
// newest entry is kept whatever its size.
inline constexpr std::size_t history_bytes = std::size_t{32} << 20;
// Each receiver of a link's pushed events holds at most this many bytes (push_event_bytes), any
// number of events: a burst of console output reaches a receiver that is briefly busy whole.
inline constexpr std::size_t event_ring_bytes = std::size_t{8} << 20;
inline constexpr std::chrono::milliseconds command_text_timeout{10000};

// One pushed event: the compact JSON text {"event":..,"payload":..}, built once and shared,
// byte for byte, by every receiver.
using PushEvent = std::shared_ptr<const std::string>;

// What one event weighs against a receiver's ring: its text and what keeping it costs besides.
std::size_t push_event_bytes(const PushEvent& event);

// {"event":"rcon://message","payload":{"Message":..,"Identifier":..,"Type":..,"Stacktrace":..}},
// the texts cut as page_message cuts them: a link's events go only to the window.
PushEvent message_event(const rcon::RconMessage& message);
// {"event":"rcon://status","payload":{"state":"disconnected","reason":..}}, the reason as
// page_text cuts it.
PushEvent status_event(std::string_view reason);
// {"event":"rcon://framework","payload":{"kind":..,"version":..}} ({"kind":"vanilla"} has no
// version), the version as page_text cuts it.
PushEvent framework_event(const rcon::Framework& framework);
// {"event":"rcon://skipped","payload":{"count":..}}: `count` events were lost on their way to the
// window because they came faster than it could take them. Made by the window's forwarder, never
// sent on a link's channel nor kept in its history.
PushEvent skipped_event(std::uint64_t count);

// ---- what crosses to the window ------------------------------------------------------------
// Console texts cross as every outside text does (platform/page_text.hpp): at most
// page_text_bytes bytes, the rest counted.

// The Type of a chat line, whose Message is the game's chat record as JSON text ({"Channel",
// "Message", "UserId", "Username", "Color", "Time"}): the window reads the speaker and the words
// from it.
inline constexpr std::string_view chat_type = "Chat";

// `message` with Message, Type and Stacktrace each as page_text gives them; but a chat line
// (chat_type) whose Message is too long and reads as a JSON object crosses as that object written
// anew, compact, with every text in it (the member names aside) as page_text gives it and every
// other value as it came, so the window still shows who spoke. A chat Message that does not read
// as an object, or that written anew would weigh more than chat_message_max_bytes, is cut as one
// text like any other line. Pure.
rcon::RconMessage page_message(const rcon::RconMessage& message);
// Whether page_message leaves `message` as it is: none of its texts holds more than
// page_text_bytes bytes. Pure.
bool fits_page(const rcon::RconMessage& message);
// The most an "rcon://message" event's text weighs: three cut texts, each byte written as at most
// six (a control character's \u00XX), and the rest of the record. Every bound on the way to the
// window holds several, so no single line decides between passing and pushing others out.
inline constexpr std::size_t message_event_max_bytes = 3 * 6 * platform::page_text_max_bytes + 256;
// The most a chat line's Message weighs once written anew with its texts cut: room for the words
// and the speaker's name cut, even written with many escapes; a record heavier than that (many long
// texts, or texts of control characters, each written as six bytes) is cut as one text instead.
inline constexpr std::size_t chat_message_max_bytes = 6 * platform::page_text_max_bytes;
// The event writes the chat record's JSON text as a string again (at most two bytes for each of
// its bytes, which holds no control character), beside a cut stack trace and the four bytes of
// the type.
static_assert(2 * chat_message_max_bytes + 6 * platform::page_text_max_bytes + 256 <= message_event_max_bytes);

// One line of a link's console history: either `msg` (sent by the server unasked), or `kind`
// ("command", "reply" or "error") with `text`, and `by` on "command" lines.
struct ConsoleEntry {
  std::int64_t t = 0;  // Unix milliseconds; 0 before 1970
  std::optional<rcon::RconMessage> msg;
  std::optional<std::string> kind;
  std::optional<std::string> text;
  std::optional<std::string> by;

  friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};

// What one entry weighs against history_bytes: its texts and what keeping it costs besides.
std::size_t history_entry_bytes(const ConsoleEntry& entry);

// The retry gate and cached figures of one server.
struct LinkStatus {
  std::optional<std::int64_t> last_sample;  // Unix seconds of the last stored stats sample
  // The last parsed "serverinfo" reply, or null. Never changed once stored, so a copy of the
  // status is cheap and stays valid after the lock is released.
  std::shared_ptr<const stats::ServerInfo> server_info;
  std::optional<std::string> last_error;  // text of the last failed connect
  std::int64_t next_retry = 0;            // first Unix second a background connect may try; retry_never
  std::uint32_t failures = 0;             // failed connects since the last reset; saturates
};

// The installed connection, filled and emptied as a whole.
struct ConnectionSlot {
  std::uint64_t connection_id = 0;
  std::shared_ptr<rcon::RconConnection> connection;
};

// The live state of one saved server's remote console. Shared by reference count: the hub holds
// one reference, each operation its own; a connection's reader and the framework re-check hold
// weak ones. Each mutex guards the field(s) right after it, is held only for a copy, swap or a
// few assignments, never across a wait, and never together with another mutex of the link. Use
// the functions below rather than the fields, except where a field's comment says otherwise.
struct Link {
  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Pushed event texts, event_ring_bytes per receiver. subscribe() for a receiver (it sees only
  // later texts; a lagging one loses its oldest and is told how many). Sending never waits; any
  // thread, no lock.
  platform::Broadcast<PushEvent> events;

  mutable std::mutex connection_mutex;
  std::optional<ConnectionSlot> slot;
  std::uint64_t closes = 0;  // close_link calls so far; a connect attempt that sees it move gives up

  mutable std::mutex framework_mutex;
  std::optional<rcon::Framework> framework;

  // One connection attempt at a time (connect_link); guards no data.
  platform::AsyncMutex connect_lock;

  mutable std::mutex password_mutex;
  std::optional<std::string> password;  // typed with a connect during this run; never stored or logged

  std::atomic<std::uint64_t> next_connection_id{1};

  mutable std::mutex status_mutex;
  LinkStatus status;

  mutable std::mutex history_mutex;
  std::deque<ConsoleEntry> history;  // oldest first, at most history_capacity and history_bytes
  std::size_t history_held = 0;      // history_entry_bytes of the entries in `history`

  // A recorder sampling run of this server is in flight: the recorder sets it with exchange(true)
  // and starts a run only when that gave false, and clears it when the run ends.
  std::atomic<bool> sampling{false};
};

// Saved-server id to its Link. Created empty by the set-up and kept for the run.
class LinkHub {
 public:
  LinkHub() = default;
  LinkHub(const LinkHub&) = delete;
  LinkHub& operator=(const LinkHub&) = delete;

 private:
  friend std::shared_ptr<Link> get_or_create_link(LinkHub& hub, std::int64_t id);
  friend std::shared_ptr<Link> find_link(LinkHub& hub, std::int64_t id);
  friend void remove_link(LinkHub& hub, std::int64_t id);
  friend std::size_t connected_count(LinkHub& hub);

  std::mutex mutex_;  // the hub lock: taken before any lock of a link, never after
  std::unordered_map<std::int64_t, std::shared_ptr<Link>> links_;
};

// ---- hub ---------------------------------------------------------------------------------
// Each takes the hub lock (and, inside it, at most one lock of one link at a time). Never fail.
// Any thread.

// The Link of `id`, created empty (not connected, gate open) when missing. Never connects.
std::shared_ptr<Link> get_or_create_link(LinkHub& hub, std::int64_t id);
// The Link of `id`, or null; never creates.
std::shared_ptr<Link> find_link(LinkHub& hub, std::int64_t id);
// Takes the Link of `id` out of the hub and closes it (close_link, under the hub lock). Other
// holders keep a working, hub-less Link. Nothing when `id` is missing.
void remove_link(LinkHub& hub, std::int64_t id);
// How many links have a filled connection slot.
std::size_t connected_count(LinkHub& hub);

// ---- one link ----------------------------------------------------------------------------
// Each takes one lock of the link for a copy or swap; none fails; no record, no event. Any thread.

// Empties the slot (queuing a Close frame on the connection it held, then letting it go),
// forgets the framework, and makes any connect attempt in flight on this link give up. Leaves
// the retry gate, cached figures, held password and history alone. Connection lock, then
// framework lock, one after the other. Returns the close count this close made.
std::uint64_t close_link(Link& link);
// close_link, telling whether a connection was installed (and so let go).
bool close_link_reporting(Link& link);
// Replaces the held password (none clears it).
void set_password(Link& link, std::optional<std::string> password);
std::optional<std::string> get_password(const Link& link);
std::optional<rcon::Framework> get_framework(const Link& link);
// True while the slot is filled (the connection may have ended on the wire until that is reported).
bool is_connected(const Link& link);

// True when `now` (Unix seconds) >= next_retry.
bool retry_allowed(const Link& link, std::int64_t now);
// Counts a failed connect at `now` (Unix seconds): failures + 1 (saturating); next_retry becomes
// never when `text` is exactly rcon::password_refused_text, else now + 15, 30, 60, 120, then 240 s
// (it stays never once never); last_error = text; the cached server figures are dropped.
void record_connect_failure(Link& link, std::string text, std::int64_t now);
// Opens the gate: failures 0, next_retry 0, last_error none. The saved-server commands call it
// when a profile is saved with a password or a changed address, or its recording switch is written.
void reset_retry(Link& link);
// Caches a copy of `info` (server_info_clone), clears failures and last_error, and sets
// last_sample when `sample_time` is given. next_retry is left alone.
void store_server_info(Link& link, const stats::ServerInfo& info, std::optional<std::int64_t> sample_time);
// A copy of the status (the retry gate and cached figures).
LinkStatus status_snapshot(const Link& link);

// Appends `entry`, first dropping the oldest entries while history_capacity entries are held or
// the entry would take the history past history_bytes (it is kept even when it alone is larger).
void push_history(Link& link, ConsoleEntry entry);
// A copy of every history entry, oldest first.
std::vector<ConsoleEntry> history_snapshot(const Link& link);
// history_snapshot with every text of every entry as page_text gives it: the backlog the window
// gets. The history itself keeps the whole texts.
std::vector<ConsoleEntry> page_history_snapshot(const Link& link);
// A JSON array of the entries' objects: "t" and, when present, "msg" (message_to_json), "kind",
// "text", "by"; keys in ascending order. Failure only in theory: the JSON library's text.
Result<nlohmann::json> history_to_json(std::vector<ConsoleEntry> entries);

// ---- connecting --------------------------------------------------------------------------

// The waits of the framework re-check after a vanilla connect: 10, 20, 40, 80, 160 and 300 s.
std::vector<std::chrono::milliseconds> default_recheck_waits();

// Durations and the clock of connect_link; tests shrink them.
struct ConnectOptions {
  std::vector<std::chrono::milliseconds> recheck_waits = default_recheck_waits();
  rcon::ConnectTimeouts timeouts{};
  std::uint64_t detect_timeout_ms = 5000;  // each of the two framework commands
  std::function<std::int64_t()> now;       // Unix seconds for the retry gate; empty: now_unix
};

// Connects the saved server `profile` (its id, host and port) and returns its framework.
// Password: a non-empty `password` is used (and held; a different one closes the link first);
// otherwise, unless the gate is shut after a refused password (stop_text), the saved password,
// else the held one, else no_password_text. One attempt per link at a time; a link already
// connected with a known framework returns it without connecting. On success the connection is
// installed under a fresh connection id, and a vanilla result starts the framework re-check.
// Failures: stop_text (a refused password, which shuts the retry gate), the saved-password texts
// of load_saved_password, no_password_text, the connect failure's text, and
// rcon::not_connected_text when close_link ran on the link while this attempt was under way (the
// new connection is then closed and nothing is installed). Errors and records never carry the
// password. Runs on the default runtime (it may start a task); holds only the link's connect
// lock across waits. `app` needs `links`, and `profiles` unless a password is typed. Pass
// arguments as named objects (g++ 12 may destroy a temporary inside co_await twice).
boost::asio::awaitable<Result<rcon::Framework>> connect_link(std::shared_ptr<ServerApp> app,
                                                             profiles::Profile profile,
                                                             std::optional<std::string> password,
                                                             ConnectOptions options);
// As above with the default durations and clock.
boost::asio::awaitable<Result<rcon::Framework>> connect_link(std::shared_ptr<ServerApp> app,
                                                             profiles::Profile profile,
                                                             std::optional<std::string> password);

// The detached task started by connect_link after a vanilla result: after each wait, detects
// again on the connection while it exists; the first Oxide or Carbon found is stored and sent as
// an "rcon://framework" event, provided connection `id` is still installed. Keeps only weak
// references between detections; holds no lock while waiting or detecting.
boost::asio::awaitable<void> recheck_framework(std::weak_ptr<rcon::RconConnection> connection,
                                               std::weak_ptr<Link> link, std::uint64_t id,
                                               std::vector<std::chrono::milliseconds> waits,
                                               std::uint64_t detect_timeout_ms);

// ---- commands and events -----------------------------------------------------------------

// Sends `command` on the installed connection and waits at most `timeout` for its reply.
// Failures: rcon::not_connected_text with no connection, or when the connection turned out to be
// gone (it is then dropped with connection_lost_text, but only if it is still the installed
// one); rcon::timed_out_text (the link keeps its connection). Holds the connection lock only to
// copy the handle. Any executor; any number at once.
boost::asio::awaitable<Result<rcon::RconMessage>> link_command(std::shared_ptr<Link> link,
                                                               std::string command,
                                                               std::chrono::milliseconds timeout);
// link_command with command_text_timeout; the reply's Message as received, or the failure text.
boost::asio::awaitable<Result<std::string>> link_command_text(std::shared_ptr<Link> link,
                                                              std::string command);
// The reply's JSON value (message_to_json). Failure only in theory: the JSON library's text.
Result<nlohmann::json> reply_to_json(rcon::RconMessage reply);

// What a connection's reader reports for connection `id` of the link: a message is added to the
// history and pushed as "rcon://message"; the end goes to link_dropped. Does nothing once the
// link is gone. Called on the reader task, in arrival order; takes one link lock at a time and
// never waits.
void on_link_event(const std::weak_ptr<Link>& link, std::uint64_t id, rcon::LinkEvent event);
// Empties the slot when it is filled and, if `id` is given, holds that connection id: then logs
// warn "Connection dropped: {reason}" and pushes "rcon://status" with the reason. Otherwise
// nothing. The framework, status, password and history stay. Connection lock only; any thread.
void link_dropped(Link& link, std::optional<std::uint64_t> id, std::string_view reason);

}  // namespace brimvale::links
