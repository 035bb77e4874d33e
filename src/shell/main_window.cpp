// The main window and its web page.
#include "shell/main_window.hpp"

#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <utility>

#include "log/log.hpp"
#include "shell/scheme.hpp"

namespace brimvale::shell {
namespace {

constexpr std::string_view shell_target = "brimvale";

PageEnd page_end_of(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      return PageEnd::normal;
    case QWebEnginePage::AbnormalTerminationStatus:
      return PageEnd::abnormal;
    case QWebEnginePage::CrashedTerminationStatus:
      return PageEnd::crashed;
    case QWebEnginePage::KilledTerminationStatus:
      return PageEnd::killed;
  }
  return PageEnd::abnormal;
}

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
                       std::function<void(QWebEnginePage*)> prepare_page)
    : label_(QString::fromStdString(config.label)),
      start_url_(app_url(QString::fromStdString(config.url))),
      opener_(std::move(opener)),
      prepare_page_(std::move(prepare_page)) {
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
  view_->setPage(make_page());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  view_->setUrl(start_url_);
}

QWebEnginePage* MainWindow::make_page() {
  auto* page = new AppPage(profile_, opener_, view_);
  page->settings()->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  // The page copies Steam IDs with the asynchronous clipboard. Writing needs this switch; reading
  // would also need JavascriptCanPaste, which stays off, so the page never sees the clipboard.
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
  if (prepare_page_) prepare_page_(page);
  QPointer<QWebEnginePage> guarded(page);
  connect(page, &QWebEnginePage::renderProcessTerminated, this,
          [this, guarded](QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
            // Acted on from the event loop, not from inside the engine's report.
            QMetaObject::invokeMethod(
                this,
                [this, guarded, end = page_end_of(status), exit_code] {
                  if (guarded) on_page_process_ended(guarded, end, exit_code);
                },
                Qt::QueuedConnection);
          });
  return page;
}

void MainWindow::on_page_process_ended(QWebEnginePage* page, PageEnd end, int exit_code) {
  if (!view_ || view_->page() != page) return;  // a page that is no longer shown
  const bool reload = reload_rule_.reload_after_end(PageReloadRule::Clock::now());
  log::write(log::Level::warn, shell_target,
             reload ? page_reloading_text(end, exit_code) : page_given_up_text(end, exit_code));
  emit page_process_ended();
  if (!reload) {
    show_keeps_stopping();
    return;
  }
  // A new page rather than a reload of the dead one, so that nothing of it carries over (its web
  // channel and what that channel knew of its client): the page starts as it does at start.
  QPointer<QWebEnginePage> dead(page);
  view_->setPage(make_page());
  delete dead.data();
  view_->setUrl(start_url_);
}

void MainWindow::show_keeps_stopping() {
  // The dead page goes with its view, and its web channel with it.
  QWebEngineView* dead = std::exchange(view_, nullptr);
  layout()->removeWidget(dead);
  delete dead;
  auto* sentence = new QLabel(QString::fromUtf8(page_keeps_stopping_text.data(),
                                                static_cast<qsizetype>(page_keeps_stopping_text.size())),
                              this);
  sentence->setTextFormat(Qt::PlainText);
  sentence->setWordWrap(true);
  sentence->setAlignment(Qt::AlignCenter);
  sentence->setTextInteractionFlags(Qt::TextSelectableByMouse);
  sentence->setContentsMargins(24, 24, 24, 24);
  layout()->addWidget(sentence);
  sentence->show();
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
