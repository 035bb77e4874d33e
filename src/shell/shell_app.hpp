// The application handle that the shell's handlers share: configuration, state and the window.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "desktop/desktop.hpp"
#include "shell/main_window.hpp"

namespace brimvale {
struct ServerApp;
}
namespace brimvale::shell {

class Tray;

// The shell as the desktop rules see it: the main window, the tray, page events and the exit.
class ShellApp final : public QObject, public desktop::DesktopShell {
  Q_OBJECT
 public:
  ShellApp(AppConfig config, std::shared_ptr<desktop::Desktop> desktop);
  ~ShellApp() override;

  const AppConfig& config() const { return config_; }
  desktop::Desktop& desktop() override { return *desktop_; }

  // The window labelled "main", or null before it is created and after it is gone.
  MainWindow* window() const { return main_window_; }
  // Also routes the window's close requests and state changes to the window rules.
  void set_main_window(MainWindow* window);
  desktop::WindowHandle* main_window() override;

  // The tray, once create_tray has built it (null before and without one).
  Tray* tray() const { return tray_.get(); }
  void set_tray(std::unique_ptr<Tray> tray);
  bool tray_available() override;

  // Ends the event loop with `code`.
  void exit(int code) override;

  // The shared application object, once the set-up has built it (null before).
  const std::shared_ptr<ServerApp>& server_app() const { return server_app_; }
  void set_server_app(std::shared_ptr<ServerApp> app) { server_app_ = std::move(app); }

  // Sends an event to the page. Main thread only.
  void emit_event(const std::string& event, const nlohmann::json& payload) override;
  // Sends several events of one name to the page in one message; the page hands them to its
  // listeners one by one, in order, within one task. Main thread only.
  void emit_events(const std::string& event, const std::vector<nlohmann::json>& payloads);

  // Opens an outside address in the system browser when the opener's allow list permits it.
  bool open_external(const QUrl& url) const;

 signals:
  // Carried to the page by the bridge: the event name and its payload as JSON text.
  void page_event(const QString& event, const QString& payload_json);
  // The same for a batch: the payloads as one JSON array text.
  void page_events(const QString& event, const QString& payloads_json);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class WindowAdapter;

  AppConfig config_;
  std::shared_ptr<desktop::Desktop> desktop_;
  QPointer<MainWindow> main_window_;
  std::unique_ptr<WindowAdapter> window_adapter_;
  std::unique_ptr<Tray> tray_;
  std::shared_ptr<ServerApp> server_app_;
};

// A second launch asked us to come forward; its arguments and folder are not used.
void on_single_instance(ShellApp& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace brimvale::shell
