// Desktop state shared by the window, the tray icon and the keep-awake thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace brimvale::platform {
class PowerRequest;
}

namespace brimvale::desktop {

// The connection state the user interface reports. JSON keys: "connected", "server",
// "players"; array form in that order.
struct Status {
  bool connected = false;
  std::optional<std::string> server;
  std::optional<std::int64_t> players;

  friend bool operator==(const Status&, const Status&) = default;
};

// The user's tray and power settings. JSON keys: "closeToTray", "minimizeToTray",
// "keepAwake", "trayNoticeShown"; array form in that order.
struct Settings {
  bool close_to_tray = true;
  bool minimize_to_tray = false;
  bool keep_awake = false;
  bool tray_notice_shown = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The value read, or a short English reason why the argument was refused.
template <class T>
using ReadResult = std::variant<T, std::string>;

// Reads a Status from an object (unknown keys ignored; "connected" a required boolean;
// "server" absent, null or a text; "players" absent, null or an integer that fits in
// 64 signed bits) or from an array of exactly three such values. Keys given twice are
// refused earlier, by the strict text reader that binds command arguments; a parsed
// json value can no longer show them. Pure; any thread.
ReadResult<Status> read_status(const nlohmann::json& value);

// Reads Settings from an object with all four boolean keys (unknown keys ignored) or
// from an array of exactly four booleans. Duplicate keys as for read_status. Pure.
ReadResult<Settings> read_settings(const nlohmann::json& value);

// The tray icon's tooltip: "Brimvale", the server name (first 48 Unicode scalar values,
// when present and not empty), "Online" or "Offline", "<n> player(s)" (only while
// connected and counted), "Keeping PC awake" (when awake_request: the PC is really kept
// awake), joined by " · ". Pure; any thread.
std::string tray_tooltip(const Status& status, bool awake_request);

// The tray menu's status line: "Offline", "Online" or "Online · keeping PC awake" (when
// awake_request, as for the tooltip).
std::string tray_status_text(bool connected, bool awake_request);

// Handle to the tray icon. The Qt shell adapts QSystemTrayIcon; calls come from the
// thread that runs refresh_tray (the main thread) and may throw: a throw is ignored.
struct TrayIcon {
  virtual ~TrayIcon() = default;
  virtual void set_tooltip(const std::string& text) = 0;
};

// Handle to one tray menu entry (QAction in the shell); same rules as TrayIcon.
struct TrayMenuItem {
  virtual ~TrayMenuItem() = default;
  virtual void set_text(const std::string& text) = 0;
  virtual void set_enabled(bool enabled) = 0;
};

namespace detail {
struct KeepAwakeQueue;
}

// Sending end of the keep-awake channel: unbounded, first-in first-out, move-only.
// Closes the channel when destroyed. Safe to use from any thread.
class KeepAwakeSender {
 public:
  explicit KeepAwakeSender(std::shared_ptr<detail::KeepAwakeQueue> queue);
  KeepAwakeSender(KeepAwakeSender&&) noexcept = default;
  KeepAwakeSender& operator=(KeepAwakeSender&&) noexcept;
  ~KeepAwakeSender();

  // Queues value; false when the channel is closed or its receiver is gone (the
  // value is then dropped). Never blocks for long: the queue has no bound.
  bool send(bool value) noexcept;
  // After close() the receiver gets what is queued, then the end of the channel.
  void close() noexcept;

 private:
  std::shared_ptr<detail::KeepAwakeQueue> queue_;
};

// Receiving end of the keep-awake channel; belongs to one thread. When destroyed,
// later sends fail.
class KeepAwakeReceiver {
 public:
  explicit KeepAwakeReceiver(std::shared_ptr<detail::KeepAwakeQueue> queue);
  KeepAwakeReceiver(KeepAwakeReceiver&&) noexcept = default;
  KeepAwakeReceiver& operator=(KeepAwakeReceiver&&) noexcept;
  ~KeepAwakeReceiver();

  // Blocks until a value is queued (returned in sending order) or the channel is
  // closed and drained (nullopt).
  std::optional<bool> receive();

 private:
  std::shared_ptr<detail::KeepAwakeQueue> queue_;
};

std::pair<KeepAwakeSender, KeepAwakeReceiver> open_keep_awake_channel();

// Why the PC is not kept awake once the keep-awake thread has ended on an error (its crash record
// is in the log).
inline constexpr std::string_view keep_awake_stopped_text = "it stopped after an error (the log has the details)";

// What the keep-awake thread found when it last handled a value.
struct AwakeOutcome {
  bool held = false;
  // Why the last hold failed, in the power request's words; empty after a hold that took and
  // after a release.
  std::string failure;

  friend bool operator==(const AwakeOutcome&, const AwakeOutcome&) = default;
};

// Whether the keep-awake thread really holds the power request, as it last found; shared by
// the record and the thread, so either may go first. Safe from any thread.
class AwakeHeld {
 public:
  bool held() const;
  AwakeOutcome outcome() const;
  // Called by the thread after each value it handled, with what it found; then calls the
  // listener (under this object's lock, so that it cannot run once cleared).
  void report(AwakeOutcome outcome);
  // What runs after every report, on the keep-awake thread; empty: nothing.
  void set_listener(std::function<void()> listener);

 private:
  mutable std::mutex mutex_;
  AwakeOutcome outcome_;
  std::function<void()> listener_;
};

// Whether this PC is kept awake, as the tray and the page tell the user.
enum class KeepAwake {
  off,      // not asked for: keepAwake is off, or no server is connected
  waiting,  // asked for; the keep-awake thread has not answered yet
  held,     // asked for, and the system holds it
  failed,   // asked for, and the system refused it (`failure` says why)
};

struct KeepAwakeState {
  KeepAwake state = KeepAwake::off;
  std::string failure;  // only for failed

  friend bool operator==(const KeepAwakeState&, const KeepAwakeState&) = default;
};

// The keep-awake thread's work: true holds the power request, false releases it, the
// end of the channel releases it and returns. After each value, `held` (when given) learns
// whether the request is held, and why not when a hold failed. Exceptions from power pass
// through.
void keep_awake_loop(KeepAwakeReceiver& receiver, platform::PowerRequest& power, AwakeHeld* held = nullptr);

// keep_awake_loop for a thread of its own: an exception that escapes is written to the
// log and ends only this call. power must not be null. Never throws.
void run_keep_awake_thread(KeepAwakeReceiver receiver, std::shared_ptr<platform::PowerRequest> power,
                           std::shared_ptr<AwakeHeld> held = nullptr) noexcept;

// The one shared desktop record. Every field sits behind its own mutex; each lock is
// held only for a copy, one send or one tray call. The only nesting is
// awake_requested_ then keep_awake_tx_ (inside refresh_tray). In practice every
// method is called from the main thread, but all are safe from any thread.
class Desktop {
 public:
  // Opens the channel and starts the detached operating-system thread "keep-awake"
  // (default stack size), which owns power from then on; the record keeps no
  // reference to it. Throws std::system_error with the text
  // "could not start keep-awake thread: <cause>" when the thread cannot be started,
  // std::invalid_argument when power is null. Main thread, before the event loop.
  explicit Desktop(std::shared_ptr<platform::PowerRequest> power);
  // Closes the channel: the keep-awake thread releases the request and ends.
  ~Desktop();

  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Copies under the field's lock.
  Settings current_settings() const;
  Status current_status() const;

  // Store the whole report (under its lock), then refresh_tray. What the commands
  // desktop_status and desktop_settings do once their argument has been read.
  void set_status(Status status);
  void set_settings(Settings settings);

  // Queues value for the keep-awake thread under the keep_awake_tx_ lock; a send to a
  // thread that has ended is ignored.
  void send_keep_awake(bool value) noexcept;

  // Clears awake_requested_ under its lock, then, outside it, sends false (even when
  // nothing was held). Called before the program quits.
  void stop_keep_awake() noexcept;

  // Brings the keep-awake request, tooltip, "disconnect" item and status line up to
  // date from the stored status and settings. Sends only when the request (keepAwake
  // AND connected) differs from the one last sent. The tray says the PC is kept awake only
  // while the request stands and the keep-awake thread really holds it (a system without
  // the power service never does). Absent tray slots are skipped; a tray call that throws
  // is ignored. Never throws.
  void refresh_tray() noexcept;

  // Whether the keep-awake thread last found the power request held.
  bool awake_held() const { return awake_held_->held(); }
  // The request last sent by refresh_tray and what the thread last found: off while nothing is
  // asked for, else held, failed with the cause, or waiting for the thread's answer.
  KeepAwakeState keep_awake_state() const;
  // Runs on the keep-awake thread after every value it handled, so that the tray can be
  // refreshed (on its own thread) with what really happened. Empty: nothing. A listener is
  // never called once this has replaced it.
  void set_awake_listener(std::function<void()> listener) { awake_held_->set_listener(std::move(listener)); }

  // Fill the tray slots once the shell has built the tray; each under its own lock.
  void set_tray(std::shared_ptr<TrayIcon> tray);
  void set_disconnect_item(std::shared_ptr<TrayMenuItem> item);
  void set_status_item(std::shared_ptr<TrayMenuItem> item);

  // True the first time it is called in the record's life, false after: the one
  // information line that the window is minimized for want of a tray.
  bool note_no_tray_once() noexcept { return !no_tray_noted_.exchange(true); }

 private:
  mutable std::mutex disconnect_item_mutex_;
  std::shared_ptr<TrayMenuItem> disconnect_item_;

  mutable std::mutex status_item_mutex_;
  std::shared_ptr<TrayMenuItem> status_item_;

  mutable std::mutex reported_status_mutex_;
  Status reported_status_;

  mutable std::mutex keep_awake_tx_mutex_;
  std::optional<KeepAwakeSender> keep_awake_tx_;

  mutable std::mutex tray_mutex_;
  std::shared_ptr<TrayIcon> tray_;

  mutable std::mutex reported_settings_mutex_;
  Settings reported_settings_;

  mutable std::mutex awake_requested_mutex_;
  bool awake_requested_ = false;

  std::atomic<bool> no_tray_noted_{false};

  std::shared_ptr<AwakeHeld> awake_held_ = std::make_shared<AwakeHeld>();
};


// ---------------------------------------------------------------------------------------
// The tray icon, its menu and the main-window rules. Every function below runs on the main
// thread (the shell's event loop) and never throws: each window operation, query and event
// emission ignores its own failure, and the comments say how a failed query is read.

// The main window as the rules see it. Queries answer nullopt when they fail; the other
// operations may throw, and a throw is ignored.
struct WindowHandle {
  virtual ~WindowHandle() = default;
  virtual std::optional<bool> is_visible() = 0;  // a minimized window still counts as visible
  virtual std::optional<bool> is_minimized() = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual void hide() = 0;
  // Minimized and mapped: what the window becomes when no tray can hold it.
  virtual void minimize() = 0;
  // Shows or hides the web view inside the window (the page's own visibility).
  virtual void set_web_view_visible(bool visible) = 0;
};

// What the rules need of the desktop shell.
struct DesktopShell {
  virtual ~DesktopShell() = default;
  virtual Desktop& desktop() = 0;
  // The window labelled "main", or null when it does not exist.
  virtual WindowHandle* main_window() = 0;
  // Sends an event with a JSON payload to the page; may throw.
  virtual void emit_event(const std::string& event, const nlohmann::json& payload) = 0;
  // Whether the tray icon exists and the desktop has a tray to show it in right now.
  virtual bool tray_available() = 0;
  // Asks the event loop to end the program with `code`.
  virtual void exit(int code) = 0;
};

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view notice_event = "tray://notice";
inline constexpr std::string_view disconnect_event = "tray://disconnect";
inline constexpr std::string_view visibility_event = "window://visibility";
inline constexpr std::string_view state_event = "desktop://state";

// What the page is told of the desktop, so that Settings says what really happens:
// {"tray": whether a tray can hold the window now, "keepAwake": "off", "waiting", "held" or
// "failed" (see KeepAwake), "keepAwakeError": the cause of a failed hold, else null}. A tray
// question that fails counts as no tray.
nlohmann::json desktop_state(DesktopShell& shell);

// Emits "desktop://state" with desktop_state. Called after every desktop_settings report (the
// page sends one at each start), whenever the keep-awake thread has answered and whenever the
// tray comes or goes.
void publish_desktop_state(DesktopShell& shell);

// Sets the web view's visibility, then emits "window://visibility" with `visible`.
void publish_visibility(DesktopShell& shell, WindowHandle& window, bool visible);

// Publishes false, then hides the main window. While no tray is available it minimizes
// the window instead, so that it can always be found again. Nothing without a window.
void hide_main_window(DesktopShell& shell);

// Shows, unminimizes and focuses the main window (each step even when the one before
// failed), then publishes true. Nothing without a window.
void show_main_window(DesktopShell& shell);

// Minimize-to-tray (and close-to-tray with a tray): with the notice acknowledged,
// hide_main_window; otherwise the window is brought to the front and "tray://notice" is
// emitted, and the page hides it once the user has read the notice. Without a tray:
// minimizes, no notice.
void hide_to_tray(DesktopShell& shell);

// What the tray icon reports. left_click is a click of the left button as the platform
// reports one (on release where it can tell); the menu opens on context_click by itself.
enum class TrayIconEvent { left_click, double_click, middle_click, context_click, other };

// A left click hides a window that can be seen and not minimized, and shows any other;
// every other event is ignored. Never shows the notice.
void on_tray_icon_event(DesktopShell& shell, TrayIconEvent event);

// The tray menu's entries: "show", "disconnect" (emits "tray://disconnect"; the page
// disconnects), "quit" (releases keep-awake, then ends the program with 0). Any other
// identifier does nothing.
void on_tray_menu_event(DesktopShell& shell, std::string_view id);

enum class WindowEvent { resized, close_requested, other };

// The window-event rules. `label` names the window; only "main" is acted on. A resize
// (minimizing and restoring included) hides to the tray when minimizeToTray is on and the
// window is minimized, and otherwise publishes whether the window can be seen. Returns
// true when a requested close must be prevented: closeToTray on and a tray to hold the
// window. Without a tray the window closes and the program ends, as with closeToTray off;
// the tray is asked anew at every close, so the setting applies again once one appears.
bool on_main_window_event(DesktopShell& shell, std::string_view label, WindowEvent event);

// The tray came or went: the page is told (publish_desktop_state). When it goes while the
// window is hidden in it, the window comes back minimized rather than staying out of reach.
void on_tray_availability(DesktopShell& shell, bool available);

// The local commands. desktop_hide: hide_main_window. desktop_quit: stop_keep_awake,
// then the shell's exit with 0.
void desktop_hide(DesktopShell& shell);
void desktop_quit(DesktopShell& shell);

}  // namespace brimvale::desktop
