// The main window and its web page.
#include "shell/main_window.hpp"

#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "shell/scheme.hpp"

namespace brimvale::shell {
namespace {

// A throw-away page that only learns where a new window would have gone, hands that address to
// the opener and disappears. The engine asks for a page before it knows the target.
class PopupCatcher final : public QWebEnginePage {
 public:
  PopupCatcher(QWebEngineProfile* profile, UrlOpener opener, QObject* parent)
      : QWebEnginePage(profile, parent), opener_(std::move(opener)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!handled_) {
      handled_ = true;
      opener_(url);
      deleteLater();
    }
    return false;
  }

 private:
  UrlOpener opener_;
  bool handled_ = false;
};

}  // namespace

AppPage::AppPage(QWebEngineProfile* profile, UrlOpener opener, QObject* parent)
    : QWebEnginePage(profile, parent), opener_(std::move(opener)) {}

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (is_app_url(url)) return true;
  // The view never leaves the app: a link the user followed may open in the system browser.
  if (type == NavigationTypeLinkClicked && is_main_frame) opener_(url);
  return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) { return new PopupCatcher(profile(), opener_, this); }

MainWindow::MainWindow(const WindowConfig& config, const std::filesystem::path& data_dir, UrlOpener opener,
                       const std::function<void(QWebEnginePage*)>& prepare_page)
    : label_(QString::fromStdString(config.label)) {
  setWindowTitle(QString::fromStdString(config.title));
  resize(config.width, config.height);
  setMinimumSize(config.min_width, config.min_height);

  // A named profile with storage on disk; the default profile keeps nothing across runs.
  profile_ = new QWebEngineProfile(QStringLiteral("brimvale"), this);
  const auto web_dir = data_dir / "webview";
  profile_->setPersistentStoragePath(QString::fromStdString(web_dir.string()));
  profile_->setCachePath(QString::fromStdString((web_dir / "cache").string()));
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->installUrlSchemeHandler(app_scheme, new AppSchemeHandler(embedded_assets(), profile_));

  view_ = new QWebEngineView(this);
  auto* page = new AppPage(profile_, std::move(opener), view_);
  page->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  // The page copies Steam IDs with the asynchronous clipboard. Writing needs this switch; reading
  // would also need JavascriptCanPaste, which stays off, so the page never sees the clipboard.
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  view_->setPage(page);
  if (prepare_page) prepare_page(page);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  view_->setUrl(app_url(QString::fromStdString(config.url)));
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window manager that brings a minimized window back does it behind Qt's back: the platform
  // window still counts itself minimized, and its hint to the window manager still asks for an
  // icon, so the next time it is shown it would come up minimized again. Unless it is being shown
  // minimized, the platform window is given the widget's state before it is mapped.
  if (event->spontaneous() || !platform_minimized_ || (windowState() & Qt::WindowMinimized)) return;
  platform_minimized_ = false;
  QWindow* handle = windowHandle();
  if (!handle) return;
  // Through minimized and back: a platform window that believes itself normal already would
  // skip a plain request for the normal state.
  const Qt::WindowStates state = windowState() & ~Qt::WindowActive;
  handle->setWindowStates(state | Qt::WindowMinimized);
  handle->setWindowStates(state);
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (windowState() & Qt::WindowMinimized) {
    platform_minimized_ = true;
  } else if (!event->spontaneous()) {
    platform_minimized_ = false;  // our own request for the normal state reached the platform window
  }
}

MainWindow::~MainWindow() {
  // The page must go before the profile it was built on.
  delete view_;
  view_ = nullptr;
}

}  // namespace brimvale::shell
