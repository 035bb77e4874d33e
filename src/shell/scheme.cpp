// The custom scheme that serves the embedded web UI.
#include "shell/scheme.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "log/log.hpp"

namespace brimvale::shell {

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
  const std::string path = url.path().toStdString();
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
