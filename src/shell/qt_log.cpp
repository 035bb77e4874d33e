// Messages of Qt and its web engine in the file log.
#include "shell/qt_log.hpp"

#include <cstring>
#include <string>
#include <string_view>

#include "diagnostics/diagnostics.hpp"
#include "log/log.hpp"

namespace brimvale::shell {
namespace {

std::string record_text(const QMessageLogContext& context, const QString& message) {
  std::string text;
  if (context.category && std::strcmp(context.category, "default") != 0) {
    text += context.category;
    text += ": ";
  }
  QString cut = message;
  if (cut.size() > qt_message_limit) {
    // Cut by code point: never between the halves of a surrogate pair.
    qsizetype end = qt_message_limit;
    if (cut.at(end - 1).isHighSurrogate()) --end;
    cut = cut.left(end) + QStringLiteral("…");
  }
  text += cut.toStdString();
  if (context.file && *context.file && context.line > 0) {
    std::string_view file = context.file;
    if (auto slash = file.find_last_of("/\\"); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    text += " (";
    text += file;
    text += ':';
    text += std::to_string(context.line);
    text += ')';
  }
  return diagnostics::scrub_urls(text);
}

}  // namespace

void log_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) noexcept {
  log::Level level = log::Level::debug;
  switch (type) {
    case QtDebugMsg:
      level = log::Level::debug;
      break;
    case QtInfoMsg:
      level = log::Level::info;
      break;
    case QtWarningMsg:
      level = log::Level::warn;
      break;
    case QtCriticalMsg:
      level = log::Level::error;
      break;
    case QtFatalMsg:
      return;
  }
  if (!log::enabled(level, log::qt_target)) return;
  try {
    log::write(level, log::qt_target, record_text(context, message));
  } catch (...) {
    // Out of memory while building the text: the message still reaches stderr.
  }
}

}  // namespace brimvale::shell
