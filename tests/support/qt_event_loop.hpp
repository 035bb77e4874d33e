// Waiting in a shell test: the main thread's event loop runs (queued replies, sockets, timers)
// until what the test waits for holds.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>

namespace brimvale::shell::test {

// Runs the event loop until `done` holds; false when `limit` passed first.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace brimvale::shell::test
