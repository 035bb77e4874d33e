// The application handle and the main-window show and hide requests.
#include "shell/shell_app.hpp"

#include <QDesktopServices>
#include <QWebEngineView>
#include <nlohmann/json.hpp>

#include "desktop/desktop.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::shell {

ShellApp::ShellApp(AppConfig config, std::shared_ptr<desktop::Desktop> desktop)
    : config_(std::move(config)), desktop_(std::move(desktop)) {}

ShellApp::~ShellApp() = default;

void ShellApp::emit_event(const std::string& event, const nlohmann::json& payload) {
  const std::string text = write_json(payload);
  emit page_event(QString::fromStdString(event), QString::fromStdString(text));
}

bool ShellApp::open_external(const QUrl& url) const {
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  if (!opener_allows(config_.opener_allow, text)) return false;
  return QDesktopServices::openUrl(url);
}

void show_main_window(ShellApp& app) {
  MainWindow* window = app.main_window();
  if (!window) return;
  window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
  window->view()->setVisible(true);
  app.emit_event("window://visibility", true);
}

void hide_main_window(ShellApp& app) {
  MainWindow* window = app.main_window();
  if (!window) return;
  window->view()->setVisible(false);
  app.emit_event("window://visibility", false);
  window->hide();
}

void on_single_instance(ShellApp& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

}  // namespace brimvale::shell
