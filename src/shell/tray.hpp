// The tray icon and its menu (QSystemTrayIcon and QMenu), wired to the desktop rules.
#pragma once

#include <QImage>
#include <QObject>
#include <QTimer>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace brimvale::shell {

class ShellApp;

// The tray icon with the identifier "main", its tooltip and its six-entry menu. The menu opens
// on the context click only; a left click and the entries go to the desktop rules. Lives as
// long as the ShellApp that holds it. Main thread.
class Tray final : public QObject {
  Q_OBJECT
 public:
  explicit Tray(ShellApp& app);
  ~Tray() override;

  QSystemTrayIcon& icon() const { return *icon_; }
  QMenu& menu() const { return *menu_; }
  // The menu entry with `id` ("status", "show", "disconnect", "quit"), or null.
  QAction* entry(const QString& id) const;

  // The icon is shown and the desktop has a tray to show it in.
  bool available() const;

 private:
  ShellApp& app_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
  QTimer watch_;
  bool was_available_ = false;
};

// `text` as a tooltip that shows exactly its characters: escaped into markup when Qt would read it
// as markup, else unchanged.
QString plain_tooltip(const QString& text);

// The icon's picture from the embedded 32 and 16 pixel images; when they cannot be decoded, the
// application's window icon, and without one an empty icon.
QIcon tray_icon_image();

// Builds the tray, hands its icon and the "disconnect" and "status" entries to the Desktop
// record (in that order), and refreshes the tray from the record. Never fails: a desktop
// without a tray keeps the window (the rules minimize instead of hiding). Main thread.
void create_tray(ShellApp& app);

}  // namespace brimvale::shell
