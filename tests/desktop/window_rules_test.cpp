// Tests of the tray and main-window rules against a scripted window and shell.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/desktop.hpp"
#include "log/log.hpp"
#include "platform/power_request.hpp"
#include "support/awake_reports.hpp"
#include "support/sandbox.hpp"

namespace brimvale::desktop {
namespace {

using namespace std::chrono_literals;
using Trace = std::vector<std::string>;

// The keep-awake thread's calls: true for hold(), false for release(). With `refusal` set,
// every hold fails with it.
struct PowerCalls {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> calls;
  // When set, every hold fails with this text. It is read under `mutex`, like `calls`.
  std::optional<std::string> refusal;

  // Adds no failure on timeout; the caller's comparison shows a missing call.
  std::vector<bool> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 10s, [&] { return calls.size() >= count; });
    return calls;
  }
};

class RecordingPower final : public platform::PowerRequest {
 public:
  explicit RecordingPower(std::shared_ptr<PowerCalls> calls) : calls_(std::move(calls)) {}
  // Records before checking `refusal`, so a refused hold still appears in `calls`.
  Result<void> hold() override {
    record(true);
    std::lock_guard lock(calls_->mutex);
    if (calls_->refusal) return fail(*calls_->refusal);
    return {};
  }
  void release() override { record(false); }

 private:
  // The lock is dropped before notifying, so a woken wait_for() can take the mutex at once.
  void record(bool value) {
    {
      std::lock_guard lock(calls_->mutex);
      calls_->calls.push_back(value);
    }
    calls_->changed.notify_all();
  }
  std::shared_ptr<PowerCalls> calls_;
};

// A window whose queries answer what the test set (nullopt: the query fails) and whose
// operations are written to the shared trace; the operations named in `failing` throw
// after being traced.
struct FakeWindow final : WindowHandle {
  explicit FakeWindow(Trace& trace) : trace(trace) {}

  std::optional<bool> visible = true;
  std::optional<bool> minimized = false;
  std::vector<std::string> failing;
  // Shared with FakeShell's trace, so window operations and emitted events land in one list, in
  // the order they happened.
  Trace& trace;

  std::optional<bool> is_visible() override { return visible; }
  std::optional<bool> is_minimized() override { return minimized; }
  void show() override { step("show"); }
  void unminimize() override { step("unminimize"); }
  void set_focus() override { step("focus"); }
  void hide() override { step("hide"); }
  void minimize() override { step("minimize"); }
  void set_web_view_visible(bool v) override { step(v ? "view:on" : "view:off"); }

  void step(const std::string& name) {
    trace.push_back(name);
    for (const auto& f : failing)
      if (f == name) throw std::runtime_error("window operation failed");
  }
};

// `trace` is declared before `window`, so it is constructed before the window that keeps a
// reference to it.
struct FakeShell final : DesktopShell {
  explicit FakeShell(std::shared_ptr<PowerCalls> calls)
      : record(std::make_shared<RecordingPower>(std::move(calls))), window(trace) {}

  Desktop record;
  Trace trace;
  FakeWindow window;
  bool has_window = true;
  bool tray = true;
  bool tray_question_fails = false;

  Desktop& desktop() override { return record; }
  // Returning nullptr stands for a shell with no main window.
  WindowHandle* main_window() override { return has_window ? &window : nullptr; }
  void emit_event(const std::string& event, const nlohmann::json& payload) override {
    trace.push_back(event + "=" + payload.dump());
  }
  // Throws when `tray_question_fails` is set, to check that a failed question counts as no tray.
  bool tray_available() override {
    if (tray_question_fails) throw std::runtime_error("no answer from the tray");
    return tray;
  }
  // Only traced, so the test process keeps running.
  void exit(int code) override { trace.push_back("exit:" + std::to_string(code)); }
};

Settings settings_with(bool close_to_tray, bool minimize_to_tray, bool notice_shown) {
  Settings s;
  s.close_to_tray = close_to_tray;
  s.minimize_to_tray = minimize_to_tray;
  s.tray_notice_shown = notice_shown;
  return s;
}

// Showing brings the window up, unminimizes and focuses it, then turns the web view on and
// publishes visibility. Hiding turns the view off and publishes before the window is hidden or
// minimized. The notice trace is the shown trace followed by the notice event.
const Trace shown = {"show", "unminimize", "focus", "view:on", "window://visibility=true"};
const Trace hidden = {"view:off", "window://visibility=false", "hide"};
const Trace minimized_instead = {"view:off", "window://visibility=false", "minimize"};
const Trace notice = {
    "show", "unminimize", "focus", "view:on", "window://visibility=true", "tray://notice=null"};

class WindowRules : public ::testing::Test {
 protected:
  std::shared_ptr<PowerCalls> power = std::make_shared<PowerCalls>();
  FakeShell shell{power};
};

TEST_F(WindowRules, LeftClickOnTheTrayIconTogglesTheWindow) {
  struct Case {
    const char* name;
    std::optional<bool> visible, minimized;
    Trace want;
  };
  // An unknown visibility counts as hidden and a minimized window counts as not shown, so both get
  // the window shown. An unknown minimized state on a visible window counts as shown, so it is
  // hidden.
  const Case cases[] = {
      {"visibility unknown", std::nullopt, false, shown},
      {"hidden", false, false, shown},
      {"minimized", true, true, shown},
      {"shown", true, false, hidden},
      {"shown, minimized unknown", true, std::nullopt, hidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.trace.clear();
    shell.window.visible = c.visible;
    shell.window.minimized = c.minimized;
    on_tray_icon_event(shell, TrayIconEvent::left_click);
    EXPECT_EQ(shell.trace, c.want);
  }
}

TEST_F(WindowRules, OnlyALeftClickActsAndNeverWithTheNotice) {
  for (auto event : {TrayIconEvent::double_click, TrayIconEvent::middle_click, TrayIconEvent::context_click,
                     TrayIconEvent::other}) {
    on_tray_icon_event(shell, event);
  }
  EXPECT_EQ(shell.trace, Trace{});
  // The notice belongs to closing and minimizing, not to the icon.
  shell.window.visible = true;
  on_tray_icon_event(shell, TrayIconEvent::left_click);
  EXPECT_EQ(shell.trace, hidden);
}

TEST_F(WindowRules, CloseRequests) {
  struct Case {
    const char* name;
    Settings settings;
    bool tray;
    bool prevented;
    Trace want;
  };
  // The return value tells whether the close was prevented. Without a tray the window always
  // closes and no notice is sent; before the notice has been read, the window is brought to the
  // front with it instead of being hidden.
  const Case cases[] = {
      {"close-to-tray, first time: notice, window in front", settings_with(true, false, false), true, true,
       notice},
      {"close-to-tray, notice read: hidden without an event", settings_with(true, false, true), true, true,
       hidden},
      {"close-to-tray off: the window closes", settings_with(false, false, false), true, false, {}},
      {"close-to-tray off and no tray", settings_with(false, true, true), false, false, {}},
      // Nothing could bring a hidden or minimized window back to quit it: it closes.
      {"no tray: the window closes, no notice", settings_with(true, false, false), false, false, {}},
      {"no tray, notice read: the window closes", settings_with(true, true, true), false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.trace.clear();
    shell.tray = c.tray;
    shell.record.set_settings(c.settings);
    EXPECT_EQ(on_main_window_event(shell, "main", WindowEvent::close_requested), c.prevented);
    EXPECT_EQ(shell.trace, c.want);
  }
}

TEST_F(WindowRules, ResizesPublishVisibilityOrHideToTheTray) {
  struct Case {
    const char* name;
    Settings settings;
    bool tray;
    std::optional<bool> visible, minimized;
    Trace want;
  };
  const Trace published_true = {"view:on", "window://visibility=true"};
  const Trace published_false = {"view:off", "window://visibility=false"};
  // A resize only publishes visibility, with unknown queries counting as visible and not
  // minimized. Only minimize-to-tray on a minimized window hides it, or shows it with the notice
  // the first time; without a tray the window is minimized instead.
  const Case cases[] = {
      {"minimized, minimize-to-tray off", settings_with(true, false, false), true, true, true,
       published_false},
      {"restored", settings_with(true, false, false), true, true, false, published_true},
      {"minimized query fails: counts as shown", settings_with(true, false, false), true, true, std::nullopt,
       published_true},
      {"hidden", settings_with(true, false, false), true, false, false, published_false},
      {"visibility query fails: counts as visible", settings_with(true, false, false), true, std::nullopt,
       false, published_true},
      {"minimize-to-tray, first time: restored with the notice", settings_with(true, true, false), true, true,
       true, notice},
      {"minimize-to-tray, notice read: hidden", settings_with(false, true, true), true, true, true, hidden},
      {"minimize-to-tray, not minimized", settings_with(true, true, true), true, true, false, published_true},
      {"minimize-to-tray without a tray: stays minimized, no notice", settings_with(true, true, false), false,
       true, true, minimized_instead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell.trace.clear();
    shell.tray = c.tray;
    shell.window.visible = c.visible;
    shell.window.minimized = c.minimized;
    shell.record.set_settings(c.settings);
    EXPECT_FALSE(on_main_window_event(shell, "main", WindowEvent::resized));
    EXPECT_EQ(shell.trace, c.want);
  }
}

TEST_F(WindowRules, OtherWindowsOtherEventsAndAMissingWindowDoNothing) {
  shell.record.set_settings(settings_with(true, true, true));
  shell.window.minimized = true;
  // Only the window labelled "main" is handled, and only close and resize events on it.
  EXPECT_FALSE(on_main_window_event(shell, "about", WindowEvent::close_requested));
  EXPECT_FALSE(on_main_window_event(shell, "about", WindowEvent::resized));
  EXPECT_FALSE(on_main_window_event(shell, "main", WindowEvent::other));
  shell.has_window = false;
  on_tray_icon_event(shell, TrayIconEvent::left_click);
  on_tray_menu_event(shell, "show");
  on_main_window_event(shell, "main", WindowEvent::resized);
  desktop_hide(shell);
  EXPECT_EQ(shell.trace, Trace{});
}

TEST_F(WindowRules, EveryStepRunsWhenTheOneBeforeFails) {
  // Every step of showing throws, yet all of them, and the visibility event, are still traced.
  shell.window.failing = {"show", "unminimize", "focus", "view:on"};
  show_main_window(shell);
  EXPECT_EQ(shell.trace, shown);

  shell.trace.clear();
  shell.window.failing = {"view:off"};
  desktop_hide(shell);
  EXPECT_EQ(shell.trace, hidden);
}

TEST_F(WindowRules, MenuEntries) {
  // "status" and unknown ids do nothing.
  on_tray_menu_event(shell, "status");
  on_tray_menu_event(shell, "unknown");
  EXPECT_EQ(shell.trace, Trace{});

  shell.window.visible = false;
  on_tray_menu_event(shell, "show");
  EXPECT_EQ(shell.trace, shown);

  shell.trace.clear();
  shell.record.set_status({true, "Main", 3});
  on_tray_menu_event(shell, "disconnect");
  // The menu only emits the disconnect event; the stored status stays connected.
  EXPECT_EQ(shell.trace, Trace{"tray://disconnect=null"});
  EXPECT_EQ(shell.record.current_status(), (Status{true, "Main", 3})) << "the page disconnects, not the menu";
}

TEST_F(WindowRules, QuitAndDesktopQuitReleaseKeepAwakeThenExitWithZero) {
  using Quit = std::function<void(FakeShell&)>;
  const std::pair<const char*, Quit> quits[] = {
      {"menu", [](FakeShell& s) { on_tray_menu_event(s, "quit"); }},
      {"command", [](FakeShell& s) { desktop_quit(s); }},
  };
  for (const auto& [name, quit] : quits) {
    SCOPED_TRACE(name);
    auto calls = std::make_shared<PowerCalls>();
    FakeShell fresh(calls);
    // Nothing was held: false is sent all the same.
    quit(fresh);
    // The release goes to the keep-awake thread, not to the trace, so exit:0 is the only traced
    // step. The `false` is checked on the power calls instead.
    EXPECT_EQ(fresh.trace, Trace{"exit:0"});
    EXPECT_EQ(calls->wait_for(1), std::vector<bool>{false});
  }
}

TEST_F(WindowRules, ATrayThatGoesAwayGivesBackAHiddenWindow) {
  const std::string with_tray = R"(desktop://state={"keepAwake":"off","keepAwakeError":null,"tray":true})";
  const std::string without_tray = R"(desktop://state={"keepAwake":"off","keepAwakeError":null,"tray":false})";
  shell.window.visible = false;
  // The page gets the desktop state each time, here with keepAwake off and the tray present.
  on_tray_availability(shell, true);
  EXPECT_EQ(shell.trace, Trace{with_tray}) << "the page is told, the window left alone";

  shell.trace.clear();
  // Set to match, so the published state shows no tray.
  shell.tray = false;
  on_tray_availability(shell, false);
  Trace want{without_tray};
  // A hidden window could not be brought back without a tray, so it is minimized instead after the
  // state is published.
  want.insert(want.end(), minimized_instead.begin(), minimized_instead.end());
  EXPECT_EQ(shell.trace, want);

  shell.trace.clear();
  shell.window.visible = true;
  on_tray_availability(shell, false);
  EXPECT_EQ(shell.trace, Trace{without_tray}) << "a window that can be seen is left alone";
}

TEST(DesktopState, SaysWhatTheTrayAndKeepAwakeReallyDo) {
  struct Case {
    const char* name;
    bool tray, tray_question_fails, keep_awake, connected;
    std::optional<std::string> refusal;
    std::string want;
  };
  // keepAwake is "held" or "failed" only when it was asked for while connected, and "failed"
  // carries the refusal's cause. A tray question that throws counts as no tray.
  const Case cases[] = {
      {"no tray, nothing asked", false, false, false, false, std::nullopt,
       R"({"keepAwake":"off","keepAwakeError":null,"tray":false})"},
      {"tray, keep-awake on but offline", true, false, true, false, std::nullopt,
       R"({"keepAwake":"off","keepAwakeError":null,"tray":true})"},
      {"held", true, false, true, true, std::nullopt, R"({"keepAwake":"held","keepAwakeError":null,"tray":true})"},
      {"refused, with its cause", false, false, true, true, "no system bus (No such file or directory)",
       R"j({"keepAwake":"failed","keepAwakeError":"no system bus (No such file or directory)","tray":false})j"},
      {"a tray question that fails counts as no tray", true, true, false, false, std::nullopt,
       R"({"keepAwake":"off","keepAwakeError":null,"tray":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<PowerCalls>();
    calls->refusal = c.refusal;
    FakeShell shell(calls);
    test::AwakeReports answers;
    answers.listen(shell.record);
    shell.tray = c.tray;
    shell.tray_question_fails = c.tray_question_fails;
    Settings settings;
    settings.keep_awake = c.keep_awake;
    shell.record.set_settings(settings);
    shell.record.set_status({c.connected, "Main", 3});
    // A report comes only when a hold was asked for, so the test waits only then; otherwise
    // wait_for(1) would wait out its limit.
    if (c.keep_awake && c.connected) answers.wait_for(1);

    EXPECT_EQ(desktop_state(shell).dump(), c.want);
    // The published event carries exactly the JSON that desktop_state() returns.
    publish_desktop_state(shell);
    EXPECT_EQ(shell.trace, Trace{"desktop://state=" + c.want});
  }
}

class NoTrayLog : public test::Sandbox {
 protected:
  void TearDown() override {
    log::uninstall();
    Sandbox::TearDown();
  }
};

TEST_F(NoTrayLog, OneInformationLineSaysSoOnce) {
  ASSERT_FALSE(log::install_file_log(dir()));
  FakeShell shell(std::make_shared<PowerCalls>());
  shell.tray = false;
  // minimize-to-tray is on and no tray is present, so each of the three calls below minimizes
  // instead of hiding.
  shell.record.set_settings(settings_with(true, true, true));
  desktop_hide(shell);
  shell.window.minimized = true;
  on_main_window_event(shell, "main", WindowEvent::resized);
  desktop_hide(shell);
  Trace want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), minimized_instead.begin(), minimized_instead.end());
  EXPECT_EQ(shell.trace, want);

  std::ifstream file(dir() / "brimvale.log");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string line =
      "[INFO][brimvale_lib::desktop] No system tray is available: the window is minimized instead of hidden "
      "to "
      "the tray.";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // Equal first and last positions mean the line was written once across all three calls.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

}  // namespace
}  // namespace brimvale::desktop
