// The custom scheme that serves the embedded web UI: brimvale://app/<path>.
#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <span>

#include "app/assets.hpp"

namespace brimvale::shell {

inline constexpr char app_scheme[] = "brimvale";
inline constexpr char app_host[] = "app";

// Registers the scheme with the web engine. Must run before QApplication is created.
void register_app_scheme();

// The page's address for a start page such as "index.html".
QUrl app_url(const QString& page);

// True when `url` belongs to the embedded UI.
bool is_app_url(const QUrl& url);

// Answers every request of the scheme from the asset table, decompressing on request.
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  AppSchemeHandler(std::span<const EmbeddedAsset> table, QObject* parent = nullptr);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::span<const EmbeddedAsset> table_;
};

}  // namespace brimvale::shell
