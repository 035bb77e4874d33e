// The tray icon's and tray menu's handlers and the rules for closing, minimizing, hiding and
// showing the main window.
#include <nlohmann/json.hpp>

#include "desktop/desktop.hpp"
#include "log/log.hpp"

namespace brimvale::desktop {
namespace {

constexpr std::string_view log_target = "brimvale_lib::desktop";

// Runs one window operation or event emission; its failure is not ours to report.
template <class Step>
void ignoring_failure(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// A query's answer, or nullopt when it failed.
template <class Query>
std::optional<bool> ask(Query&& query) noexcept {
  try {
    return query();
  } catch (...) {
    return std::nullopt;
  }
}

WindowHandle* find_main_window(DesktopShell& shell) noexcept {
  try {
    return shell.main_window();
  } catch (...) {
    return nullptr;
  }
}

// A failed question counts as "no tray": the window is then minimized or closed, never hidden
// out of reach.
bool has_tray(DesktopShell& shell) noexcept {
  return ask([&] { return shell.tray_available(); }).value_or(false);
}

void emit(DesktopShell& shell, std::string_view event, const nlohmann::json& payload) noexcept {
  ignoring_failure([&] { shell.emit_event(std::string(event), payload); });
}

// Without a tray a hidden window could only come back by a second launch, so it is
// minimized instead: the page is told it cannot be seen, as when hidden.
void minimize_instead(DesktopShell& shell, WindowHandle& window) noexcept {
  if (shell.desktop().note_no_tray_once()) {
    log::info(log_target,
              "No system tray is available: the window is minimized instead of hidden to the tray.");
  }
  publish_visibility(shell, window, false);
  ignoring_failure([&] { window.minimize(); });
}

const char* keep_awake_name(KeepAwake state) {
  switch (state) {
    case KeepAwake::waiting:
      return "waiting";
    case KeepAwake::held:
      return "held";
    case KeepAwake::failed:
      return "failed";
    case KeepAwake::off:
      break;
  }
  return "off";
}

}  // namespace

nlohmann::json desktop_state(DesktopShell& shell) {
  KeepAwakeState awake = shell.desktop().keep_awake_state();
  nlohmann::json state = nlohmann::json::object();
  state["tray"] = has_tray(shell);
  state["keepAwake"] = keep_awake_name(awake.state);
  state["keepAwakeError"] =
      awake.state == KeepAwake::failed ? nlohmann::json(std::move(awake.failure)) : nlohmann::json(nullptr);
  return state;
}

void publish_desktop_state(DesktopShell& shell) {
  nlohmann::json state;
  try {
    state = desktop_state(shell);
  } catch (...) {
    return;  // out of memory: the next change tells the page again
  }
  emit(shell, state_event, state);
}

void publish_visibility(DesktopShell& shell, WindowHandle& window, bool visible) {
  ignoring_failure([&] { window.set_web_view_visible(visible); });
  emit(shell, visibility_event, visible);
}

void hide_main_window(DesktopShell& shell) {
  WindowHandle* window = find_main_window(shell);
  if (!window) return;
  if (!has_tray(shell)) return minimize_instead(shell, *window);
  publish_visibility(shell, *window, false);
  ignoring_failure([&] { window->hide(); });
}

void show_main_window(DesktopShell& shell) {
  WindowHandle* window = find_main_window(shell);
  if (!window) return;
  ignoring_failure([&] { window->show(); });
  ignoring_failure([&] { window->unminimize(); });
  ignoring_failure([&] { window->set_focus(); });
  publish_visibility(shell, *window, true);
}

void hide_to_tray(DesktopShell& shell) {
  WindowHandle* window = find_main_window(shell);
  if (!window) return;
  // No notice without a tray: there is nothing for it to point at.
  if (!has_tray(shell)) return minimize_instead(shell, *window);
  if (shell.desktop().current_settings().tray_notice_shown) return hide_main_window(shell);
  // The page hides the window itself once the user has read the notice.
  show_main_window(shell);
  emit(shell, notice_event, nullptr);
}

void on_tray_icon_event(DesktopShell& shell, TrayIconEvent event) {
  if (event != TrayIconEvent::left_click) return;
  WindowHandle* window = find_main_window(shell);
  if (!window) return;
  const auto visible = ask([&] { return window->is_visible(); });
  if (!visible.value_or(false)) return show_main_window(shell);
  const auto minimized = ask([&] { return window->is_minimized(); });
  if (minimized.value_or(false)) return show_main_window(shell);
  hide_main_window(shell);
}

void on_tray_menu_event(DesktopShell& shell, std::string_view id) {
  if (id == "show") {
    show_main_window(shell);
  } else if (id == "disconnect") {
    emit(shell, disconnect_event, nullptr);
  } else if (id == "quit") {
    desktop_quit(shell);
  }
}

bool on_main_window_event(DesktopShell& shell, std::string_view label, WindowEvent event) {
  if (label != main_window_label || event == WindowEvent::other) return false;
  const Settings settings = shell.desktop().current_settings();

  if (event == WindowEvent::close_requested) {
    // The window closes and, the last one gone, the program ends. Without a tray, hiding or
    // minimizing would leave the user no way to quit (the tray menu holds "Quit").
    if (!settings.close_to_tray || !has_tray(shell)) return false;
    hide_to_tray(shell);
    return true;
  }

  WindowHandle* window = find_main_window(shell);
  if (!window) return false;
  if (settings.minimize_to_tray && ask([&] { return window->is_minimized(); }).value_or(false)) {
    hide_to_tray(shell);
    return false;
  }
  if (!ask([&] { return window->is_visible(); }).value_or(true)) {
    publish_visibility(shell, *window, false);
    return false;
  }
  publish_visibility(shell, *window, !ask([&] { return window->is_minimized(); }).value_or(false));
  return false;
}

void on_tray_availability(DesktopShell& shell, bool available) {
  publish_desktop_state(shell);
  if (available) return;
  WindowHandle* window = find_main_window(shell);
  if (!window) return;
  if (!ask([&] { return window->is_visible(); }).value_or(true)) minimize_instead(shell, *window);
}

void desktop_hide(DesktopShell& shell) { hide_main_window(shell); }

void desktop_quit(DesktopShell& shell) {
  shell.desktop().stop_keep_awake();
  ignoring_failure([&] { shell.exit(0); });
}

}  // namespace brimvale::desktop
