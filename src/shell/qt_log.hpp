// Messages of Qt and its web engine in the file log, so that a diagnostics report shows them.
#pragma once

#include <QString>
#include <QtGlobal>

namespace brimvale::shell {

// The longest message text written, in UTF-16 units (a surrogate pair is never split); the rest
// is left out.
inline constexpr qsizetype qt_message_limit = 2000;

// Writes one message of Qt's message handler to the file log under log::qt_target: debug and
// info as debug and info (which the filter drops), warnings as warn, critical messages as error.
// Fatal messages are not written here (the crash hook records them). The text is "category: "
// (unless the category is "default"), the message cut to qt_message_limit, and " (file:line)"
// with the file's last path segment when the message names one; secrets in URLs are hidden
// (diagnostics::scrub_urls). Never throws; any thread.
void log_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) noexcept;

}  // namespace brimvale::shell
