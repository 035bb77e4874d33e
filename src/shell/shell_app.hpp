// The application handle that the shell's handlers share: configuration, state and the window.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/config.hpp"
#include "shell/main_window.hpp"

namespace brimvale {
struct ServerApp;
}
namespace brimvale::desktop {
class Desktop;
}

namespace brimvale::shell {

class ShellApp final : public QObject {
  Q_OBJECT
 public:
  ShellApp(AppConfig config, std::shared_ptr<desktop::Desktop> desktop);
  ~ShellApp() override;

  const AppConfig& config() const { return config_; }
  desktop::Desktop& desktop() const { return *desktop_; }

  // The window labelled "main", or null before it is created and after it is gone.
  MainWindow* main_window() const { return main_window_; }
  void set_main_window(MainWindow* window) { main_window_ = window; }

  // The shared application object, once the set-up has built it (null before).
  const std::shared_ptr<ServerApp>& server_app() const { return server_app_; }
  void set_server_app(std::shared_ptr<ServerApp> app) { server_app_ = std::move(app); }

  // Sends an event to the page. Main thread only.
  void emit_event(const std::string& event, const nlohmann::json& payload);

  // Opens an outside address in the system browser when the opener's allow list permits it.
  bool open_external(const QUrl& url) const;

 signals:
  // Carried to the page by the bridge: the event name and its payload as JSON text.
  void page_event(const QString& event, const QString& payload_json);

 private:
  AppConfig config_;
  std::shared_ptr<desktop::Desktop> desktop_;
  QPointer<MainWindow> main_window_;
  std::shared_ptr<ServerApp> server_app_;
};

// Restores, shows and focuses the main window, then tells the page it is visible.
void show_main_window(ShellApp& app);
// Tells the page it is hidden, then hides the main window. Does nothing without one.
void hide_main_window(ShellApp& app);
// A second launch asked us to come forward; its arguments and folder are not used.
void on_single_instance(ShellApp& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace brimvale::shell
