// The main window: one web view showing the embedded UI on a persistent, named profile.
#pragma once

#include <QWebEnginePage>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "base/config.hpp"
#include "shell/page_ends.hpp"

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

// The window "main". When the page's process ends (a crash, the out-of-memory killer, a GPU fault)
// the window logs it and loads a new page from the start page; after three ends within a minute it
// shows a plain sentence instead and loads nothing more. The rest of the program is untouched.
class MainWindow final : public QWidget {
  Q_OBJECT
 public:
  // `prepare_page` runs on every page before its start page loads (scripts, web channel): on the
  // first one and on each page that replaces one whose process ended.
  MainWindow(const WindowConfig& config, const std::filesystem::path& data_dir, UrlOpener opener,
             std::function<void(QWebEnginePage*)> prepare_page);
  ~MainWindow() override;

  // The web view; null once the page kept stopping and the window shows the sentence instead.
  QWebEngineView* view() const { return view_; }
  const QString& label() const { return label_; }

 signals:
  // The page's process ended: whatever that page had asked for is void. Emitted before the new
  // page (if any) loads; main thread.
  void page_process_ended();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A page on the window's profile with the window's settings, prepared, reporting its end here.
  QWebEnginePage* make_page();
  void on_page_process_ended(QWebEnginePage* page, PageEnd end, int exit_code);
  void show_keeps_stopping();

  QString label_;
  QUrl start_url_;
  UrlOpener opener_;
  std::function<void(QWebEnginePage*)> prepare_page_;
  PageReloadRule reload_rule_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  // The window was minimized and no request of ours has made its platform window normal since.
  bool platform_minimized_ = false;
};

}  // namespace brimvale::shell
