// The custom scheme that serves the embedded web UI.
#include "shell/scheme.hpp"

#include <QBuffer>
#include <QIODevice>
#include <QRandomGenerator>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <algorithm>
#include <cstring>

#include "log/log.hpp"
#include "platform/memory_release.hpp"

namespace brimvale::shell {
namespace {

// A kept answer as the engine reads it: the bytes themselves, never copied into a buffer first.
// Read by the engine, possibly on another thread, until the job that owns it is gone.
class TextDevice final : public QIODevice {
 public:
  TextDevice(std::string text, QObject* parent) : QIODevice(parent), text_(std::move(text)) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  // The answer has been handed over. The allocator keeps the blocks of a large one once freed: a
  // list read again at every poll left the program larger by several copies of it. What it keeps
  // free is given back once answers stop following one another, on a thread of its own, so
  // neither the window's thread nor the next answer waits for it.
  ~TextDevice() override {
    const std::size_t bytes = text_.size();
    std::string().swap(text_);
    platform::release_reply_memory(bytes);
  }
  qint64 size() const override { return static_cast<qint64>(text_.size()); }

 protected:
  qint64 readData(char* data, qint64 most) override {
    const qint64 left = size() - pos();
    const qint64 n = std::min(most, left);
    if (n <= 0) return left < 0 ? -1 : 0;
    std::memcpy(data, text_.data() + pos(), static_cast<std::size_t>(n));
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::string text_;
};

}  // namespace

QIODevice* large_reply_device(std::string text, QObject* parent) { return new TextDevice(std::move(text), parent); }

QString LargeReplies::put(std::string text) {
  QString ticket;
  std::lock_guard lock(mutex_);
  do {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    ticket.clear();
    for (quint32 w : words) ticket += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
  } while (texts_.contains(ticket));
  texts_.emplace(ticket, std::move(text));
  return ticket;
}

std::optional<std::string> LargeReplies::take(const QString& ticket) {
  std::lock_guard lock(mutex_);
  auto node = texts_.extract(ticket);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

void LargeReplies::forget(const QString& ticket) {
  std::lock_guard lock(mutex_);
  texts_.erase(ticket);
}

void LargeReplies::clear() {
  std::map<QString, std::string> gone;  // freed after the lock
  {
    std::lock_guard lock(mutex_);
    gone.swap(texts_);
  }
}

std::size_t LargeReplies::size() const {
  std::lock_guard lock(mutex_);
  return texts_.size();
}

void register_app_scheme() {
  QWebEngineUrlScheme scheme(app_scheme);
  // A host part gives the page a real origin (brimvale://app), so local storage is kept per origin.
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // No local-file access: the page needs nothing outside its own scheme.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl app_url(const QString& page) {
  QUrl url;
  url.setScheme(app_scheme);
  url.setHost(app_host);
  url.setPath("/" + page);
  return url;
}

bool is_app_url(const QUrl& url) { return url.scheme() == app_scheme && url.host() == app_host; }

AppSchemeHandler::AppSchemeHandler(std::span<const EmbeddedAsset> table, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), table_(table) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != app_host) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QString url_path = url.path();
  if (url_path.startsWith(QLatin1String(replies_path))) {
    auto text = replies_->take(url_path.mid(static_cast<qsizetype>(std::strlen(replies_path))));
    if (!text) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    job->reply(QByteArrayLiteral("application/json"), large_reply_device(std::move(*text), job));
    return;
  }
  const std::string path = url_path.toStdString();
  const EmbeddedAsset* asset = find_asset(table_, path.empty() ? "/" : path);
  if (!asset) {
    log::error("brimvale::assets", "asset not found: {}", path);
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto body = brotli_decompress(asset->data, asset->size);
  if (!body) {
    log::error("brimvale::assets", "asset {} could not be decompressed", asset->key);
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(body->data(), static_cast<qsizetype>(body->size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(
      QByteArray(mime_type_for(asset->key).data(), static_cast<qsizetype>(mime_type_for(asset->key).size())),
      buffer);
}

}  // namespace brimvale::shell
