// The running instance's end of the single-instance guard: a local socket that takes hand-overs.
#pragma once

#include <QLocalServer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::shell {

class InstanceServer final : public QObject {
  Q_OBJECT
 public:
  using Callback = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  InstanceServer(Callback on_handover, QObject* parent = nullptr);

  // Removes a stale socket left by an instance that ended without cleaning up, then listens.
  // Returns the server's error text on failure.
  std::optional<std::string> listen(const QString& socket_path);

  // Stops taking hand-overs and removes the socket, so a second launch finds nobody listening
  // and waits for this instance's lock instead (the program is ending).
  void close();

 private:
  void on_connection();

  QLocalServer server_;
  Callback on_handover_;
};

}  // namespace brimvale::shell
