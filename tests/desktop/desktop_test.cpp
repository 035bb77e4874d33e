// Tests of the desktop state: report readers, tray texts, the keep-awake channel and thread.
#include "desktop/desktop.hpp"

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/log.hpp"
#include "platform/power_request.hpp"
#include "support/awake_reports.hpp"
#include "support/sandbox.hpp"

namespace brimvale::desktop {

// Failures show the state in words rather than bytes.
void PrintTo(const KeepAwakeState& state, std::ostream* out) {
  // Indexed by the integer value of `state.state`, so this list has to follow the declaration
  // order of KeepAwake's four values.
  static constexpr const char* names[] = {"off", "waiting", "held", "failed"};
  *out << names[static_cast<int>(state.state)] << " \"" << state.failure << '"';
}

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the keep-awake thread did with its power request, in order: true for hold(),
// false for release(); `ended` once the thread has let go of the request.
struct PowerLog {
  // Guards `calls`, `ended` and `gate_closed`. The test thread and the keep-awake thread both
  // touch these, so every read and write happens under this lock.
  std::mutex mutex;
  // Notified after each change to the guarded fields, so every waiter rechecks its predicate.
  std::condition_variable changed;
  std::vector<bool> calls;
  bool ended = false;

  // Runs on the keep-awake thread from hold() and release(). The lock is dropped before notifying,
  // so a woken waiter does not at once block on the mutex again.
  void record(bool hold) {
    {
      std::lock_guard lock(mutex);
      calls.push_back(hold);
    }
    changed.notify_all();
  }

  // Called only from FakePower's destructor. `ended` therefore turns true when the last owner of
  // the fake power request lets it go.
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }

  // While the gate is closed, a hold waits in the keep-awake thread: the moment between asking
  // for the request and holding it.
  bool gate_closed = false;
  // The notify wakes a pass_gate() that is blocked inside hold() on the keep-awake thread, so
  // opening the gate lets that hold return.
  void set_gate(bool closed) {
    {
      std::lock_guard lock(mutex);
      gate_closed = closed;
    }
    changed.notify_all();
  }
  // The 10 s limit turns a gate that is never opened into a test failure instead of a hang; after
  // a timeout the hold goes on as if opened.
  void pass_gate() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return !gate_closed; })) << "the gate was not opened";
  }

  // Waits (10 s at most) until the thread has made `count` calls; returns all calls.
  std::vector<bool> wait_for_calls(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return calls.size() >= count; });
    return calls;
  }

  // Waits (10 s at most) until the thread has ended; returns all calls.
  std::vector<bool> wait_until_ended() {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return ended; })) << "the keep-awake thread did not end";
    return calls;
  }
};

// The cause a system without the power service gives.
constexpr std::string_view no_bus = "no system bus (No such file or directory)";

// `grants`: whether hold() takes the request, as a system with the power service, or fails
// with no_bus.
class FakePower final : public platform::PowerRequest {
 public:
  explicit FakePower(std::shared_ptr<PowerLog> log, bool grants = true) : log_(std::move(log)), grants_(grants) {}
  // Marks the log ended. wait_until_ended() therefore returns only once every owner of this
  // request, the keep-awake thread among them, has dropped it.
  ~FakePower() override { log_->end(); }
  // Records before passing the gate, so wait_for_calls() already sees the `true` while the hold is
  // still blocked. This is what makes the waiting state observable.
  Result<void> hold() override {
    log_->record(true);
    log_->pass_gate();
    if (grants_) return {};
    return fail(std::string(no_bus));
  }
  void release() override { log_->record(false); }

 private:
  std::shared_ptr<PowerLog> log_;
  bool grants_;
};

// Throws out of hold() instead of returning a failure; the crash test uses it to end the thread
// body by an exception.
class ThrowingPower final : public platform::PowerRequest {
 public:
  Result<void> hold() override { throw std::runtime_error("power request broke"); }
  void release() override {}
};

// Tray fakes keep the last value set; with `fail` on, every call throws instead.
struct FakeTrayIcon final : TrayIcon {
  // nullopt means set_tooltip() was never reached, which a test can tell apart from any text that
  // was set.
  std::optional<std::string> tooltip;
  bool fail = false;
  void set_tooltip(const std::string& text) override {
    if (fail) throw std::runtime_error("tray is gone");
    tooltip = text;
  }
};

struct FakeMenuItem final : TrayMenuItem {
  std::optional<std::string> text;
  std::optional<bool> enabled;
  bool fail = false;
  void set_text(const std::string& value) override {
    if (fail) throw std::runtime_error("menu is gone");
    text = value;
  }
  void set_enabled(bool value) override {
    if (fail) throw std::runtime_error("menu is gone");
    enabled = value;
  }
};

// Only `keep_awake` is changed; every other field keeps Settings' defaults.
Settings keep_awake_on() {
  Settings settings;
  settings.keep_awake = true;
  return settings;
}

// Fields in order: connected, server name, player count.
const Status connected_main{true, "Main", 12};
const Status disconnected{false, std::nullopt, std::nullopt};

// `power` is declared before `desktop`, so the log exists when the Desktop's FakePower is built
// from it.
class DesktopTest : public ::testing::Test {
 protected:
  // Listening starts before any step, so report counts given to settle() are counted from the
  // first value.
  void SetUp() override { reports.listen(*desktop); }

  // Once the thread has handled `n` values, the tray as a refresh then shows it.
  void settle(std::size_t n) {
    // The tray text depends on whether the request is really held. Refreshing before the thread's
    // n-th report would still show the text from before it answered.
    reports.wait_for(n);
    desktop->refresh_tray();
  }

  void attach_tray() {
    desktop->set_tray(tray);
    desktop->set_disconnect_item(disconnect_item);
    desktop->set_status_item(status_item);
  }

  // Ends the keep-awake thread (by dropping the record) and returns every value it
  // received, without the release it makes when the channel closes. Only values sent
  // before this call can appear, so an unwanted send shows up here.
  std::vector<bool> values_received() {
    // Destroying the Desktop closes the channel. The thread then releases the request and drops
    // FakePower, whose destructor marks the log ended.
    desktop.reset();
    std::vector<bool> calls = power->wait_until_ended();
    EXPECT_FALSE(calls.empty());
    if (calls.empty()) return calls;
    // For example, four sent values {true, false, true, false} arrive as five calls ending in the
    // closing `false`; popping it gives back the four.
    EXPECT_FALSE(calls.back()) << "the channel's end must release the request";
    calls.pop_back();
    return calls;
  }

  std::shared_ptr<PowerLog> power = std::make_shared<PowerLog>();
  std::unique_ptr<Desktop> desktop = std::make_unique<Desktop>(std::make_shared<FakePower>(power));
  std::shared_ptr<FakeTrayIcon> tray = std::make_shared<FakeTrayIcon>();
  std::shared_ptr<FakeMenuItem> disconnect_item = std::make_shared<FakeMenuItem>();
  std::shared_ptr<FakeMenuItem> status_item = std::make_shared<FakeMenuItem>();
  test::AwakeReports reports;
};

// Only the release made at the channel's end arrives, so values_received() is empty: no value was
// sent while nothing was asked for.
TEST_F(DesktopTest, BeforeAnyReportTheTrayShowsOfflineAndNothingIsSent) {
  attach_tray();
  desktop->refresh_tray();

  EXPECT_EQ(tray->tooltip, "Brimvale \u00B7 Offline");
  EXPECT_EQ(status_item->text, "Offline");
  EXPECT_EQ(disconnect_item->enabled, false);
  EXPECT_EQ(desktop->current_settings(), Settings{});
  EXPECT_EQ(desktop->current_status(), disconnected);
  EXPECT_EQ(values_received(), std::vector<bool>{});
}

// A hold needs keepAwake and a connection together, so turning keepAwake on while offline sends
// nothing.
TEST_F(DesktopTest, KeepAwakeWhileNotConnectedSendsNothing) {
  attach_tray();
  desktop->set_settings(keep_awake_on());

  EXPECT_EQ(tray->tooltip, "Brimvale \u00B7 Offline");
  EXPECT_EQ(status_item->text, "Offline");
  EXPECT_EQ(values_received(), std::vector<bool>{});
}

TEST_F(DesktopTest, OnlyChangesOfTheRequestReachTheThread) {
  attach_tray();
  struct Step {
    std::string_view name;
    std::function<void(Desktop&)> apply;
    std::string_view status_line;
    std::vector<bool> received_so_far;
  };
  // Each step lists every value received so far. "same status again" and "plain refresh" add
  // nothing, because a value is sent only when keepAwake-and-connected changes. Traced through the
  // table: offline gives {}, connect gives true, disconnect gives false, reconnect gives true, and
  // turning keepAwake off gives false.
  const Step steps[] = {
      {"keepAwake on while offline", [](Desktop& d) { d.set_settings(keep_awake_on()); }, "Offline", {}},
      {"connect", [](Desktop& d) { d.set_status(connected_main); }, "Online \u00B7 keeping PC awake", {true}},
      {"same status again",
       [](Desktop& d) { d.set_status(connected_main); },
       "Online \u00B7 keeping PC awake",
       {true}},
      {"plain refresh", [](Desktop& d) { d.refresh_tray(); }, "Online \u00B7 keeping PC awake", {true}},
      {"disconnect", [](Desktop& d) { d.set_status(disconnected); }, "Offline", {true, false}},
      {"reconnect",
       [](Desktop& d) { d.set_status(connected_main); },
       "Online \u00B7 keeping PC awake",
       {true, false, true}},
      {"keepAwake off while connected",
       [](Desktop& d) { d.set_settings(Settings{}); },
       "Online",
       {true, false, true, false}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply(*desktop);
    // Later sends queue behind earlier ones, so an extra value would show up here.
    EXPECT_EQ(power->wait_for_calls(step.received_so_far.size()), step.received_so_far);
    // The thread reports once per value it handles, so this waits until the last value was
    // answered before the tray is refreshed. A step with zero values waits for none.
    settle(step.received_so_far.size());
    EXPECT_EQ(status_item->text, step.status_line);
  }
  // Ending the thread adds nothing beyond the four values already seen, apart from the closing
  // release that values_received() removes.
  EXPECT_EQ(values_received(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(DesktopTest, ConnectedWithKeepAwakeFillsEveryTrayPart) {
  attach_tray();
  desktop->set_settings(keep_awake_on());
  desktop->set_status(connected_main);
  // "Keeping PC awake" appears only once the thread has answered the hold, so the tray is read
  // after the first report.
  settle(1);

  EXPECT_EQ(tray->tooltip, "Brimvale \u00B7 Main \u00B7 Online \u00B7 12 players \u00B7 Keeping PC awake");
  EXPECT_EQ(status_item->text, "Online \u00B7 keeping PC awake");
  EXPECT_EQ(disconnect_item->enabled, true);
}

// The tray says the PC is kept awake only while the request is really held: asked for, and
// granted by the system (without a system bus it never is). The state the page reads says the
// same, and why not.
TEST(DesktopKeptAwake, OnlyWhileTheRequestIsReallyHeld) {
  const std::string dot = " \u00B7 ";
  struct Case {
    std::string_view name;
    bool grants;
    std::string tooltip, status_line;
    KeepAwakeState state;
  };
  // A refused hold leaves the tooltip without its awake part and the status line at "Online", just
  // like a hold not yet answered.
  const Case cases[] = {
      {"granted", true, "Brimvale" + dot + "Main" + dot + "Online" + dot + "12 players" + dot + "Keeping PC awake",
       "Online" + dot + "keeping PC awake", {KeepAwake::held, ""}},
      {"no system bus", false, "Brimvale" + dot + "Main" + dot + "Online" + dot + "12 players", "Online",
       {KeepAwake::failed, std::string(no_bus)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own log, Desktop and reports, so the counts 1, 2 and 3 below are counted
    // afresh in each case.
    auto log = std::make_shared<PowerLog>();
    Desktop desktop(std::make_shared<FakePower>(log, c.grants));
    test::AwakeReports reports;
    reports.listen(desktop);
    auto tray = std::make_shared<FakeTrayIcon>();
    auto status_item = std::make_shared<FakeMenuItem>();
    desktop.set_tray(tray);
    desktop.set_status_item(status_item);

    // With the gate closed, the hold sent on connecting blocks in pass_gate(). The test can then
    // read the tray and state between asking and holding.
    log->set_gate(true);
    desktop.set_settings(keep_awake_on());
    EXPECT_EQ(desktop.keep_awake_state(), KeepAwakeState{}) << "not connected: nothing asked for";
    desktop.set_status(connected_main);
    // Asked for but not yet held: nothing is claimed.
    EXPECT_EQ(log->wait_for_calls(1), std::vector<bool>{true});
    desktop.refresh_tray();
    EXPECT_EQ(tray->tooltip, "Brimvale" + dot + "Main" + dot + "Online" + dot + "12 players");
    EXPECT_EQ(status_item->text, "Online");
    EXPECT_EQ(desktop.keep_awake_state(), KeepAwakeState{KeepAwake::waiting});
    // Opening the gate lets hold() return; the first report is the thread's answer to it.
    log->set_gate(false);
    reports.wait_for(1);
    EXPECT_EQ(desktop.awake_held(), c.grants);
    desktop.refresh_tray();
    EXPECT_EQ(tray->tooltip, c.tooltip);
    EXPECT_EQ(status_item->text, c.status_line);
    EXPECT_EQ(desktop.keep_awake_state(), c.state);

    // The state returns to KeepAwakeState{} on disconnecting without waiting for the thread. The
    // second report is then the answer to the release.
    desktop.set_status(disconnected);
    EXPECT_EQ(desktop.keep_awake_state(), KeepAwakeState{}) << "released at once, whatever the thread said";
    reports.wait_for(2);
    EXPECT_FALSE(desktop.awake_held());
    desktop.refresh_tray();
    EXPECT_EQ(tray->tooltip, "Brimvale" + dot + "Offline");
    EXPECT_EQ(status_item->text, "Offline");

    // Asked for again: the cause of the last refusal is not the answer to this one.
    log->set_gate(true);
    desktop.set_status(connected_main);
    // The third call is the new hold, again blocked at the gate.
    EXPECT_EQ(log->wait_for_calls(3), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(desktop.keep_awake_state(), KeepAwakeState{KeepAwake::waiting});
    log->set_gate(false);
    reports.wait_for(3);
    EXPECT_EQ(desktop.keep_awake_state(), c.state);
  }
}

// stop_keep_awake() sends `false` even with nothing held. It also makes the next report with the
// same status send `true` again, where a repeated status would otherwise send nothing. Traced:
// stop gives false; keepAwake while offline gives nothing; connect gives true; stop gives false;
// the same status again gives true.
TEST_F(DesktopTest, StopKeepAwakeSendsFalseAndANewReportHoldsAgain) {
  desktop->stop_keep_awake();  // nothing held: false is sent all the same
  desktop->set_settings(keep_awake_on());
  desktop->set_status(connected_main);
  desktop->stop_keep_awake();
  desktop->set_status(connected_main);

  EXPECT_EQ(values_received(), (std::vector<bool>{false, true, false, true}));
}

// set_status() writes to the tray when it is called, but slots not yet set are passed over. Once
// the tray is attached, a refresh fills them.
TEST_F(DesktopTest, TraySlotsAreSkippedUntilFilled) {
  desktop->set_settings(keep_awake_on());
  desktop->set_status(connected_main);
  EXPECT_FALSE(tray->tooltip.has_value());

  attach_tray();
  settle(1);
  EXPECT_EQ(tray->tooltip, "Brimvale \u00B7 Main \u00B7 Online \u00B7 12 players \u00B7 Keeping PC awake");
  EXPECT_EQ(values_received(), std::vector<bool>{true});
}

// Each tray call is tried on its own: the failing tooltip and disconnect item do not stop the
// status item from being written during set_status(). A later refresh writes the two that were
// missed.
TEST_F(DesktopTest, AFailingTrayCallSkipsOnlyItselfAndIsRetriedLater) {
  attach_tray();
  tray->fail = true;
  disconnect_item->fail = true;
  desktop->set_status(connected_main);

  EXPECT_FALSE(tray->tooltip.has_value());
  EXPECT_FALSE(disconnect_item->enabled.has_value());
  EXPECT_EQ(status_item->text, "Online");

  tray->fail = false;
  disconnect_item->fail = false;
  desktop->refresh_tray();
  EXPECT_EQ(tray->tooltip, "Brimvale \u00B7 Main \u00B7 Online \u00B7 12 players");
  EXPECT_EQ(disconnect_item->enabled, true);
}

TEST_F(DesktopTest, TheThreadIsNamedKeepAwake) {
  bool found = false;
  // Each thread of the process has a directory under /proc/self/task holding its name in `comm`.
  // Entries such as "." and ".." give no readable `comm`, so getline fails and they are passed
  // over.
  DIR* tasks = opendir("/proc/self/task");
  ASSERT_NE(tasks, nullptr);
  while (dirent* entry = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "keep-awake") found = true;
  }
  closedir(tasks);
  // The fixture's Desktop is still alive here, so its thread should be among those listed.
  EXPECT_TRUE(found);
}

TEST(KeepAwakeChannel, DeliversInOrderThenTheEnd) {
  // Values sent before close() are still delivered, in order and with repeats. receive() returns
  // nullopt only once they are drained and the channel is closed; a send after close() returns
  // false.
  auto [tx, rx] = open_keep_awake_channel();
  EXPECT_TRUE(tx.send(true));
  EXPECT_TRUE(tx.send(false));
  EXPECT_TRUE(tx.send(false));
  tx.close();
  EXPECT_FALSE(tx.send(true));

  EXPECT_EQ(rx.receive(), true);
  EXPECT_EQ(rx.receive(), false);
  EXPECT_EQ(rx.receive(), false);
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(KeepAwakeChannel, SendingToAGoneReceiverFails) {
  auto [tx, rx] = open_keep_awake_channel();
  { KeepAwakeReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send(true));
}

// keep_awake_loop() runs on the calling thread until the channel is closed and drained. It passes
// each value straight to the power request, repeats included, so two `true`s give two holds, and
// it releases once more at the end: {true, true, false, true} gives {true, true, false, true,
// false}.
TEST(KeepAwakeLoop, HoldsOnTrueReleasesOnFalseAndAtTheEnd) {
  auto log = std::make_shared<PowerLog>();
  FakePower power(log);
  auto [tx, rx] = open_keep_awake_channel();
  for (bool value : {true, true, false, true}) tx.send(value);
  tx.close();

  keep_awake_loop(rx, power);
  EXPECT_EQ(log->calls, (std::vector<bool>{true, true, false, true, false}));
}

class KeepAwakeCrash : public test::Sandbox {
 protected:
  // The file log is uninstalled before the sandbox's own teardown runs.
  void TearDown() override {
    log::uninstall();
    Sandbox::TearDown();
  }
};

TEST_F(KeepAwakeCrash, AnExceptionWritesTheCrashRecordAndEndsOnlyTheThreadBody) {
  // A false result from install_file_log means the log was installed.
  ASSERT_FALSE(log::install_file_log(dir()));
  auto [tx, rx] = open_keep_awake_channel();
  tx.send(true);

  auto held = std::make_shared<AwakeHeld>();
  // The checks below rely on the thread body having ended by the time this call returns.
  run_keep_awake_thread(std::move(rx), std::make_shared<ThrowingPower>(), held);
  EXPECT_FALSE(tx.send(false)) << "the receiver must be gone once the body has ended";
  // No hold can be taken any more: said as a failure, not as a wait for the thread's answer.
  EXPECT_EQ(held->outcome(), (AwakeOutcome{.held = false, .failure = std::string(keep_awake_stopped_text)}));
  std::ifstream file(dir() / "brimvale.log");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[ERROR][brimvale_lib::diagnostics] Crash: panicked at "), std::string::npos) << text;
  // `find` and `rfind` give the same position only when "Crash:" occurs at most once; the check
  // above rules out zero.
  EXPECT_EQ(text.find("Crash:"), text.rfind("Crash:")) << "one record";
}

// Parts are joined by " · ". The server name is cut to 48 characters, counted as characters and
// not bytes, and a cut never splits one. For example, 60 two-byte "é" keep 48 (96 bytes); 47 "a"
// plus two three-byte "€" keep the first "€". An empty name is left out. "player" is singular only
// for 1, and negative counts are printed as they are.
TEST(TrayTooltip, Parts) {
  const std::string dot = " \u00B7 ";
  const std::string a48(48, 'a');
  std::string e48, e60;  // "é" is two bytes
  for (int i = 0; i < 48; ++i) e48 += "\u00E9";
  for (int i = 0; i < 60; ++i) e60 += "\u00E9";
  std::string emoji48, emoji50;  // four bytes each
  for (int i = 0; i < 48; ++i) emoji48 += "\U0001F600";
  for (int i = 0; i < 50; ++i) emoji50 += "\U0001F600";

  struct Case {
    std::string_view name;
    Status status;
    bool awake;
    std::string want;
  };
  const Case cases[] = {
      {"initial", {}, false, "Brimvale" + dot + "Offline"},
      {"all five parts",
       {true, "Main", 12},
       true,
       "Brimvale" + dot + "Main" + dot + "Online" + dot + "12 players" + dot + "Keeping PC awake"},
      {"one player", {true, std::nullopt, 1}, false, "Brimvale" + dot + "Online" + dot + "1 player"},
      {"no players", {true, std::nullopt, 0}, false, "Brimvale" + dot + "Online" + dot + "0 players"},
      {"minus one", {true, std::nullopt, -1}, false, "Brimvale" + dot + "Online" + dot + "-1 players"},
      {"smallest count",
       {true, std::nullopt, INT64_MIN},
       false,
       "Brimvale" + dot + "Online" + dot + "-9223372036854775808 players"},
      {"count while offline", {false, "Main", 12}, false, "Brimvale" + dot + "Main" + dot + "Offline"},
      {"empty name", {true, "", 3}, false, "Brimvale" + dot + "Online" + dot + "3 players"},
      {"name of 48", {true, a48, std::nullopt}, false, "Brimvale" + dot + a48 + dot + "Online"},
      {"name of 60",
       {true, std::string(60, 'a'), std::nullopt},
       false,
       "Brimvale" + dot + a48 + dot + "Online"},
      {"two-byte name of 60", {false, e60, std::nullopt}, false, "Brimvale" + dot + e48 + dot + "Offline"},
      {"four-byte name of 50",
       {false, emoji50, std::nullopt},
       false,
       "Brimvale" + dot + emoji48 + dot + "Offline"},
      {"cut right after a three-byte character",
       {false, std::string(47, 'a') + "\u20AC\u20AC", std::nullopt},
       false,
       "Brimvale" + dot + std::string(47, 'a') + "\u20AC" + dot + "Offline"},
      {"awake request shown as given",
       {true, std::nullopt, std::nullopt},
       true,
       "Brimvale" + dot + "Online" + dot + "Keeping PC awake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_tooltip(c.status, c.awake), c.want);
  }
}

TEST(TrayStatusText, Lines) {
  struct Case {
    std::string_view name;
    bool connected, awake;
    std::string_view want;
  };
  // While offline the status line ignores the awake request.
  constexpr Case cases[] = {
      {"offline", false, false, "Offline"},
      {"offline ignores the request", false, true, "Offline"},
      {"online", true, false, "Online"},
      {"online and awake", true, true, "Online \u00B7 keeping PC awake"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_status_text(c.connected, c.awake), c.want);
  }
}

// read_status accepts an object, or an array of exactly three items in the order connected,
// server, players. `connected` must be a boolean. `players` must be an integer within 64-bit
// signed range; a float written as 3.0 or 1e2 is refused. Unknown keys are ignored, and every
// refusal carries a non-empty message.
TEST(ReadStatus, Cases) {
  struct Case {
    std::string_view name, input;
    std::optional<Status> want;  // nullopt: refused
  };
  const Case cases[] = {
      {"full object", R"({"connected":true,"server":"Main","players":12})", Status{true, "Main", 12}},
      {"only connected", R"({"connected":false})", Status{false, std::nullopt, std::nullopt}},
      {"nulls", R"({"connected":true,"server":null,"players":null})",
       Status{true, std::nullopt, std::nullopt}},
      {"unknown key ignored", R"({"connected":true,"extra":[1],"players":2})", Status{true, std::nullopt, 2}},
      {"negative count", R"({"connected":true,"players":-3})", Status{true, std::nullopt, -3}},
      {"largest count", R"({"connected":true,"players":9223372036854775807})",
       Status{true, std::nullopt, INT64_MAX}},
      {"smallest count", R"({"connected":true,"players":-9223372036854775808})",
       Status{true, std::nullopt, INT64_MIN}},
      {"count too large", R"({"connected":true,"players":9223372036854775808})", std::nullopt},
      {"count beyond 64 bits", R"({"connected":true,"players":99999999999999999999})", std::nullopt},
      {"count with fraction", R"({"connected":true,"players":3.5})", std::nullopt},
      {"count written as float", R"({"connected":true,"players":3.0})", std::nullopt},
      {"count with exponent", R"({"connected":true,"players":1e2})", std::nullopt},
      {"count as text", R"({"connected":true,"players":"12"})", std::nullopt},
      {"connected missing", R"({"server":"Main","players":1})", std::nullopt},
      {"connected as number", R"({"connected":1})", std::nullopt},
      {"connected null", R"({"connected":null})", std::nullopt},
      {"server as number", R"({"connected":true,"server":5})", std::nullopt},
      {"array", R"([true,"Main",12])", Status{true, "Main", 12}},
      {"array of nulls", R"([false,null,null])", Status{false, std::nullopt, std::nullopt}},
      {"array too short", R"([true,"Main"])", std::nullopt},
      {"array too long", R"([true,null,null,null])", std::nullopt},
      {"array with bad connected", R"([1,null,null])", std::nullopt},
      {"array with fractional count", R"([true,null,1.5])", std::nullopt},
      {"boolean", "true", std::nullopt},
      {"null", "null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every input here is valid JSON, so json::parse does not throw and only read_status can
    // refuse.
    ReadResult<Status> got = read_status(json::parse(c.input));
    if (c.want) {
      // The streamed message is evaluated only when the assertion fails, that is when `got` holds
      // the error text, so std::get<std::string> cannot throw here.
      ASSERT_TRUE(std::holds_alternative<Status>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<Status>(got), *c.want);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_FALSE(std::get<std::string>(got).empty());
    }
  }
}

// read_settings needs all four keys, each a boolean. An array must have exactly four booleans in
// the order closeToTray, minimizeToTray, keepAwake, trayNoticeShown, which is also Settings' field
// order.
TEST(ReadSettings, Cases) {
  struct Case {
    std::string_view name, input;
    std::optional<Settings> want;  // nullopt: refused
  };
  const Case cases[] = {
      {"object", R"({"closeToTray":false,"minimizeToTray":true,"keepAwake":true,"trayNoticeShown":false})",
       Settings{false, true, true, false}},
      {"unknown key ignored",
       R"({"closeToTray":true,"minimizeToTray":false,"keepAwake":false,"trayNoticeShown":true,"theme":"dark"})",
       Settings{true, false, false, true}},
      {"three of four keys", R"({"closeToTray":true,"minimizeToTray":false,"keepAwake":true})", std::nullopt},
      {"number instead of boolean",
       R"({"closeToTray":1,"minimizeToTray":false,"keepAwake":false,"trayNoticeShown":false})", std::nullopt},
      {"null instead of boolean",
       R"({"closeToTray":true,"minimizeToTray":false,"keepAwake":null,"trayNoticeShown":false})",
       std::nullopt},
      {"array", "[false,false,true,true]", Settings{false, false, true, true}},
      {"array of three", "[true,false,true]", std::nullopt},
      {"array of five", "[true,false,true,false,false]", std::nullopt},
      {"array with text", R"([true,false,"yes",false])", std::nullopt},
      {"text", R"("keepAwake")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult<Settings> got = read_settings(json::parse(c.input));
    if (c.want) {
      ASSERT_TRUE(std::holds_alternative<Settings>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<Settings>(got), *c.want);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(got));
      EXPECT_FALSE(std::get<std::string>(got).empty());
    }
  }
}

}  // namespace
}  // namespace brimvale::desktop
