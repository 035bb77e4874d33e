// The application handle: the main window and the tray as the desktop rules see them.
#include "shell/shell_app.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QWebEngineView>
#include <nlohmann/json.hpp>

#include "platform/strict_json.hpp"
#include "shell/tray.hpp"
#include "shell/watcher.hpp"

namespace brimvale::shell {

// The rules' operations on the Qt window. A window that is gone answers every query with a
// failure and ignores every request.
class ShellApp::WindowAdapter final : public desktop::WindowHandle {
 public:
  explicit WindowAdapter(MainWindow* window) : window_(window) {}

  std::optional<bool> is_visible() override {
    if (!window_) return std::nullopt;
    return window_->isVisible();
  }
  std::optional<bool> is_minimized() override {
    if (!window_) return std::nullopt;
    return window_->isMinimized();
  }
  void show() override {
    if (window_) window_->show();
  }
  void unminimize() override {
    if (window_) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  }
  void set_focus() override {
    if (!window_) return;
    window_->raise();
    window_->activateWindow();
  }
  void hide() override {
    if (window_) window_->hide();
  }
  void minimize() override {
    // Already minimized and shown: asking again would only report the same state anew.
    if (!window_ || (window_->isVisible() && window_->isMinimized())) return;
    window_->showMinimized();
  }
  void set_web_view_visible(bool visible) override {
    if (window_ && window_->view()) window_->view()->setVisible(visible);
  }

 private:
  QPointer<MainWindow> window_;
};

ShellApp::ShellApp(AppConfig config, std::shared_ptr<desktop::Desktop> desktop)
    : config_(std::move(config)), desktop_(std::move(desktop)) {
  if (!desktop_) return;
  // What the keep-awake thread really did reaches the tray and the page on this thread.
  desktop_->set_awake_listener([this] {
    QMetaObject::invokeMethod(
        this,
        [this] {
          desktop_->refresh_tray();
          desktop::publish_desktop_state(*this);
        },
        Qt::QueuedConnection);
  });
}

ShellApp::~ShellApp() {
  // The keep-awake thread's reports post to this object: none once it is going.
  if (desktop_) desktop_->set_awake_listener(nullptr);
  // The tray goes first: its menu handlers reach back into this object.
  tray_.reset();
}

void ShellApp::set_main_window(MainWindow* window) {
  if (main_window_) {
    main_window_->removeEventFilter(this);
    disconnect(main_window_, nullptr, this, nullptr);
  }
  main_window_ = window;
  window_adapter_ = window ? std::make_unique<WindowAdapter>(window) : nullptr;
  if (!window) return;
  window->installEventFilter(this);
  // The page whose process ended was the one watching a server; the page that replaces it starts
  // as after a start, watching none until it asks.
  connect(window, &MainWindow::page_process_ended, this, [this] { watcher_of(*this).watch(std::nullopt); });
}

desktop::WindowHandle* ShellApp::main_window() { return main_window_ ? window_adapter_.get() : nullptr; }

void ShellApp::set_tray(std::unique_ptr<Tray> tray) { tray_ = std::move(tray); }

bool ShellApp::tray_available() { return tray_ && tray_->available(); }

void ShellApp::exit(int code) { QCoreApplication::exit(code); }

bool ShellApp::eventFilter(QObject* watched, QEvent* event) {
  if (!main_window_ || watched != main_window_.data()) return QObject::eventFilter(watched, event);
  const std::string label = main_window_->label().toStdString();
  // Only the window system's close (the close button) follows the rules; the program's own
  // closing on quit goes through.
  if (event->type() == QEvent::Close && event->spontaneous()) {
    if (desktop::on_main_window_event(*this, label, desktop::WindowEvent::close_requested)) {
      event->ignore();
      return true;
    }
  } else if (event->type() == QEvent::WindowStateChange) {
    // Minimizing and restoring; handled once the window has settled, never from inside
    // its own state change.
    QMetaObject::invokeMethod(
        this, [this, label] { desktop::on_main_window_event(*this, label, desktop::WindowEvent::resized); },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

void ShellApp::emit_event(const std::string& event, const nlohmann::json& payload) {
  const std::string text = write_json(payload);
  emit page_event(QString::fromStdString(event), QString::fromStdString(text));
}

void ShellApp::emit_events(const std::string& event, const std::vector<nlohmann::json>& payloads) {
  std::string text = "[";
  for (const auto& payload : payloads) {
    if (text.size() > 1) text += ',';
    text += write_json(payload);
  }
  text += ']';
  emit page_events(QString::fromStdString(event), QString::fromStdString(text));
}

bool ShellApp::open_external(const QUrl& url) const {
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  if (!opener_allows(config_.opener_allow, text)) return false;
  return QDesktopServices::openUrl(url);
}

void on_single_instance(ShellApp& app, const std::vector<std::string>&, const std::string&) {
  desktop::show_main_window(app);
}

}  // namespace brimvale::shell
