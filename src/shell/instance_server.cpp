// The running instance's end of the single-instance guard.
#include "shell/instance_server.hpp"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <nlohmann/json.hpp>

namespace brimvale::shell {
namespace {
// At most 64 KiB (65536 bytes) of one hand-over message is waited for or read.
constexpr qsizetype max_message = 64 * 1024;
}

InstanceServer::InstanceServer(Callback on_handover, QObject* parent)
    : QObject(parent), on_handover_(std::move(on_handover)) {
  // UserAccessOption restricts the socket to the user running this instance.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::on_connection);
}

std::optional<std::string> InstanceServer::listen(const QString& socket_path) {
  // Only the lock holder gets here, so whatever socket is there belongs to an ended instance.
  QLocalServer::removeServer(socket_path);
  if (!server_.listen(socket_path)) return server_.errorString().toStdString();
  return std::nullopt;
}

void InstanceServer::close() { server_.close(); }

void InstanceServer::on_connection() {
  // Drains every pending connection, since one newConnection signal may stand for several.
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    QPointer<QLocalSocket> guard(socket);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that never finishes its message is dropped.
    QTimer::singleShot(10000, socket, [guard] {
      if (guard) guard->abort();
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
      if (!guard) return;
      // A message ends at its first newline; until one arrives the bytes wait, unless more than
      // max_message have piled up.
      if (!guard->canReadLine()) {
        if (guard->bytesAvailable() > max_message) guard->abort();
        return;
      }
      const QByteArray line = guard->readLine(max_message);
      std::vector<std::string> args;
      std::string cwd;
      // Parsed without exceptions: text that is not a JSON object leaves args and cwd empty, and
      // the hand-over still happens.
      auto message = nlohmann::json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
      if (message.is_object()) {
        if (auto it = message.find("cwd"); it != message.end() && it->is_string())
          cwd = it->get<std::string>();
        if (auto it = message.find("args"); it != message.end() && it->is_array()) {
          for (const auto& arg : *it) {
            // Members that are not strings are skipped: ["a", 3, "b"] gives a and b.
            if (arg.is_string()) args.push_back(arg.get<std::string>());
          }
        }
      }
      // The acknowledgement "1" is written and the socket closed before the callback runs, so the
      // second launch gets its answer however long the callback takes.
      guard->write("1");
      guard->flush();
      guard->disconnectFromServer();
      on_handover_(args, cwd);
    });
  }
}

}  // namespace brimvale::shell
