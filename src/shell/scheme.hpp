// The custom scheme that serves the embedded web UI: brimvale://app/<path>.
#pragma once

#include <QString>
#include <QWebEngineUrlSchemeHandler>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "app/assets.hpp"

class QIODevice;

namespace brimvale::shell {

inline constexpr char app_scheme[] = "brimvale";
inline constexpr char app_host[] = "app";

// Registers the scheme with the web engine. Must run before QApplication is created.
void register_app_scheme();

// The page's address for a start page such as "index.html".
QUrl app_url(const QString& page);

// True when `url` belongs to the embedded UI.
bool is_app_url(const QUrl& url);

// Where a large answer waits for the page: replies_path followed by its ticket.
inline constexpr char replies_path[] = "/replies/";

// Answers too large to cross the web channel as text, each kept as UTF-8 bytes under a ticket
// until the page reads it, once, from the scheme. State behind its own lock; any thread.
class LargeReplies {
 public:
  // Keeps `text` and returns its ticket: 32 random hexadecimal digits, never given twice.
  QString put(std::string text);
  // The text of `ticket`, handed out once; none for an unknown, taken or forgotten ticket.
  std::optional<std::string> take(const QString& ticket);
  // Lets go of the text of `ticket` when it is still kept (a page that never came for it).
  void forget(const QString& ticket);
  // Lets go of every kept text (their page has gone).
  void clear();
  // How many answers are kept.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<QString, std::string> texts_;  // guarded by mutex_
};

// The device that hands the kept answer `text` to the engine, read in place (owned by `parent`).
// When it is destroyed, the answer has been handed over: its text is freed and, for a large one,
// the memory the allocator keeps free is given back once answers stop following one another
// (platform::release_reply_memory).
QIODevice* large_reply_device(std::string text, QObject* parent);

// Answers every request of the scheme from the asset table, decompressing on request, and the
// requests under replies_path from its LargeReplies: the text of a ticket once, as
// "application/json", then "not found".
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(std::span<const EmbeddedAsset> table, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

  // The store of large answers that this handler serves (for the page bridge).
  std::shared_ptr<LargeReplies> large_replies() const { return replies_; }

 private:
  std::span<const EmbeddedAsset> table_;
  std::shared_ptr<LargeReplies> replies_ = std::make_shared<LargeReplies>();
};

}  // namespace brimvale::shell
