// The main window: one web view showing the embedded UI on a persistent, named profile.
#pragma once

#include <QWebEnginePage>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "base/config.hpp"

class QWebEngineProfile;
class QWebEngineView;

namespace brimvale::shell {

// Opens an outside address in the system browser when the allow list permits it. Returns false
// (and opens nothing) otherwise.
using UrlOpener = std::function<bool(const QUrl&)>;

// The web page: stays on the app scheme; links that would leave it go to the opener or nowhere.
class AppPage final : public QWebEnginePage {
  Q_OBJECT
 public:
  AppPage(QWebEngineProfile* profile, UrlOpener opener, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  UrlOpener opener_;
};

class MainWindow final : public QWidget {
  Q_OBJECT
 public:
  // `prepare_page` runs before the start page loads (scripts, web channel).
  MainWindow(const WindowConfig& config, const std::filesystem::path& data_dir, UrlOpener opener,
             const std::function<void(QWebEnginePage*)>& prepare_page);
  ~MainWindow() override;

  QWebEngineView* view() const { return view_; }
  const QString& label() const { return label_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString label_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  // The window was minimized and no request of ours has made its platform window normal since.
  bool platform_minimized_ = false;
};

}  // namespace brimvale::shell
