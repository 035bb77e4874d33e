// The tray icon and its menu.
#include "shell/tray.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>

#include <exception>

#include "desktop/desktop.hpp"
#include "log/log.hpp"
#include "shell/shell_app.hpp"

// Registers the embedded tray pictures; Q_INIT_RESOURCE must be used outside any namespace.
static void register_tray_pictures() { Q_INIT_RESOURCE(tray_icons); }

namespace brimvale::shell {
namespace {

constexpr std::string_view shell_target = "brimvale";
// How often the tray's presence is looked at: a tray host can come and go while we run.
constexpr int tray_watch_ms = 2000;

class TrayIconHandle final : public desktop::TrayIcon {
 public:
  explicit TrayIconHandle(QSystemTrayIcon* icon) : icon_(icon) {}
  void set_tooltip(const std::string& text) override {
    if (icon_) icon_->setToolTip(plain_tooltip(QString::fromStdString(text)));
  }

 private:
  QPointer<QSystemTrayIcon> icon_;
};

class MenuItemHandle final : public desktop::TrayMenuItem {
 public:
  explicit MenuItemHandle(QAction* action) : action_(action) {}
  void set_text(const std::string& text) override {
    if (action_) action_->setText(QString::fromStdString(text));
  }
  void set_enabled(bool enabled) override {
    if (action_) action_->setEnabled(enabled);
  }

 private:
  QPointer<QAction> action_;
};

}  // namespace

QString plain_tooltip(const QString& text) {
  // Tooltips guess whether a text is rich text, and a server may be called "Main <b>bold</b>":
  // such a text goes as rich text that shows exactly these characters. Any other text goes as it
  // is: some tray hosts show the tooltip as plain text, and would show the markup.
  if (!Qt::mightBeRichText(text)) return text;
  return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

namespace {

desktop::TrayIconEvent icon_event(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return desktop::TrayIconEvent::left_click;
    case QSystemTrayIcon::DoubleClick:
      return desktop::TrayIconEvent::double_click;
    case QSystemTrayIcon::MiddleClick:
      return desktop::TrayIconEvent::middle_click;
    case QSystemTrayIcon::Context:
      return desktop::TrayIconEvent::context_click;
    default:
      return desktop::TrayIconEvent::other;
  }
}

QAction* add_entry(QMenu& menu, const char* id, const char* text, bool enabled) {
  // Plain text: an "&" in it would become a keyboard accelerator.
  auto* action = new QAction(QString::fromUtf8(text), &menu);
  action->setObjectName(QString::fromLatin1(id));
  action->setEnabled(enabled);
  menu.addAction(action);
  return action;
}

}  // namespace

QIcon tray_icon_image() {
  static const bool registered = (register_tray_pictures(), true);
  (void)registered;
  QIcon icon;
  for (const char* path : {":/brimvale/tray-32.png", ":/brimvale/tray-16.png"}) {
    const QImage image(QString::fromLatin1(path));
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  if (icon.isNull()) icon = QApplication::windowIcon();
  return icon;
}

Tray::Tray(ShellApp& app) : app_(app), menu_(std::make_unique<QMenu>()) {
  add_entry(*menu_, "status", "Offline", false);
  menu_->addSeparator();
  add_entry(*menu_, "show", "Show Brimvale", true);
  add_entry(*menu_, "disconnect", "Disconnect", false);
  menu_->addSeparator();
  add_entry(*menu_, "quit", "Quit", true);
  connect(menu_.get(), &QMenu::triggered, this,
          [this](QAction* action) { desktop::on_tray_menu_event(app_, action->objectName().toStdString()); });

  icon_ = new QSystemTrayIcon(this);
  icon_->setObjectName(QStringLiteral("main"));
  icon_->setToolTip(QString::fromUtf8("Brimvale \u00B7 Offline"));
  // The menu opens on the context click alone; a left click is the rules' toggle.
  icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    desktop::on_tray_icon_event(app_, icon_event(reason));
  });
  icon_->setIcon(tray_icon_image());
  icon_->show();

  was_available_ = available();
  watch_.setInterval(tray_watch_ms);
  connect(&watch_, &QTimer::timeout, this, [this] {
    const bool now = available();
    if (now == was_available_) return;
    was_available_ = now;
    desktop::on_tray_availability(app_, now);
  });
  watch_.start();
}

Tray::~Tray() {
  watch_.stop();
  // The icon refers to the menu; it goes first.
  delete icon_;
  icon_ = nullptr;
}

QAction* Tray::entry(const QString& id) const {
  for (QAction* action : menu_->actions()) {
    if (action->objectName() == id) return action;
  }
  return nullptr;
}

bool Tray::available() const {
  return icon_ && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void create_tray(ShellApp& app) {
  try {
    auto tray = std::make_unique<Tray>(app);
    desktop::Desktop& record = app.desktop();
    record.set_tray(std::make_shared<TrayIconHandle>(&tray->icon()));
    record.set_disconnect_item(std::make_shared<MenuItemHandle>(tray->entry(QStringLiteral("disconnect"))));
    record.set_status_item(std::make_shared<MenuItemHandle>(tray->entry(QStringLiteral("status"))));
    app.set_tray(std::move(tray));
  } catch (const std::exception& e) {
    // Never fatal: without a tray the window rules keep the window within reach.
    log::warn(shell_target, "Could not build the tray icon: {}", e.what());
  }
  app.desktop().refresh_tray();
}

}  // namespace brimvale::shell
