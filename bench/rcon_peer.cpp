// A measuring peer for bench/peers/rcon_peers.mjs: our WebRcon client, the same client behind a
// link, and a bare synchronous Beast client, each against an outside fake game server, driven by
// one command per stdin line and answering one JSON line per measurement:
//   connect ours|link|beast            -> {"ok":true}
//   frames ours|link|beast N           -> {"ready":true}, then {"ns":T} with T from the first of N console
//                                          frames to the last (the server sends them prebuilt)
//   inflight ours N                    -> {"ns":T}: N commands sent at once until every reply is in
//   rtt ours|beast N                   -> {"ns":T,"cpu_ns":C}: N round trips one after the other; C is
//                                          the CPU time of this whole process meanwhile
// Run: rcon_peer --port P [--password TEXT]
#include <time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "rcon/connection.hpp"
#include "rcon/message.hpp"

namespace {

using namespace brimvale;
namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

// Signed nanoseconds from a to b; the result is negative when b comes before a.
std::int64_t ns_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

// Adds up the CPU time of every thread in this process, whatever clock is running, and returns it
// as one nanosecond count: 2 s and 500 ns give 2'000'000'500.
std::int64_t process_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// std::endl flushes, so the driving script gets each answer line as soon as it is written, not
// when the stream buffer fills.
void answer(const std::string& line) {
  std::cout << line << std::endl;
}

// Counts console frames as they reach a sink, from any thread.
struct FrameCounter {
  std::mutex mutex;
  std::condition_variable done;
  // Zero means disarmed: count ignores every frame until arm sets a new target.
  long target = 0;
  long seen = 0;
  // first is stamped at the first frame after arming, last at the frame that reaches the target.
  Clock::time_point first, last;

  // Must run before the server is told to push, so no early frame is dropped. With n of 0 the
  // counter stays disarmed, and wait returns at once with the previous span.
  void arm(long n) {
    std::lock_guard lock(mutex);
    target = n;
    seen = 0;
  }
  void count(long n = 1) {
    // The time is read before taking the lock, so waiting for the mutex does not stretch the
    // measured span.
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    if (target == 0) return;
    if (seen == 0) first = now;
    seen += n;
    // Overshoot also ends the wait. After arm(3), count(2) then count(2) leaves seen at 4, stamps
    // last at the second call and disarms, so later frames are not counted.
    if (seen >= target) {
      last = now;
      target = 0;
      done.notify_all();
    }
  }
  // Blocks until count disarms the counter, then gives the span from the first frame to the last.
  std::int64_t wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return target == 0; });
    return ns_between(first, last);
  }
};

// Each client is usable only after its connect_* has run. Until then ours, link_connection and
// beast_ws are empty.
struct Peer {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string password;

  FrameCounter ours_frames;
  std::shared_ptr<rcon::RconConnection> ours;

  FrameCounter link_frames;
  std::shared_ptr<links::Link> link;
  std::shared_ptr<rcon::RconConnection> link_connection;

  // Carries only the bare client's synchronous socket. It is never run, because Beast's blocking
  // calls drive the socket themselves.
  asio::io_context io;
  std::unique_ptr<beast::websocket::stream<asio::ip::tcp::socket>> beast_ws;
  // Pre-incremented before each request, so the first request goes out as 1001.
  std::int32_t beast_id = 1000;
  beast::flat_buffer beast_buffer;

  void connect_ours() {
    // The sink runs on the runtime's threads, which is why FrameCounter locks. Only RconMessage
    // events count as frames.
    rcon::LinkEventSink sink = [this](rcon::LinkEvent event) {
      if (std::holds_alternative<rcon::RconMessage>(event)) ours_frames.count();
    };
    auto opened = platform::default_runtime().block_on(rcon::connect_webrcon(host, port, password, std::move(sink)));
    if (!opened) throw std::runtime_error(rcon::rcon_error_text(opened.error()));
    ours = *opened;
  }

  // The whole road to a link's events: history, the pushed event's text, the broadcast, and one
  // subscriber (as the window's forwarder) taking every event off its ring.
  void connect_link() {
    link = std::make_shared<links::Link>();
    // The sink holds only a weak pointer, so the connection's callback does not keep the link
    // alive. The 1 passed to on_link_event matches the slot id set below.
    std::weak_ptr<links::Link> weak = link;
    rcon::LinkEventSink sink = [weak](rcon::LinkEvent event) { links::on_link_event(weak, 1, std::move(event)); };
    auto opened = platform::default_runtime().block_on(rcon::connect_webrcon(host, port, password, std::move(sink)));
    if (!opened) throw std::runtime_error(rcon::rcon_error_text(opened.error()));
    link_connection = *opened;
    {
      std::lock_guard lock(link->connection_mutex);
      link->slot = links::ConnectionSlot{1, link_connection};
    }
    // The forwarder takes the receiver by value and points at link_frames, which lives as long as
    // peer in main. It ends only when the broadcast reports closed.
    platform::default_runtime().spawn(
        [](platform::BroadcastReceiver<links::PushEvent> receiver, FrameCounter* counter) -> asio::awaitable<void> {
          std::vector<links::PushEvent> ready;
          for (;;) {
            auto next = co_await receiver.receive();
            if (next.closed()) co_return;
            // A received value counts as one event; otherwise the lagged count from the receiver
            // is counted instead.
            long n = next.value ? 1 : static_cast<long>(next.lagged);
            ready.clear();
            // Drains whatever else is already queued in one call, so the counter's lock is taken
            // once per batch, not once per event.
            n += static_cast<long>(receiver.take_all(ready));
            counter->count(n + static_cast<long>(ready.size()));
          }
        }(link->events.subscribe(), &link_frames));
  }

  void connect_beast() {
    beast_ws = std::make_unique<beast::websocket::stream<asio::ip::tcp::socket>>(io);
    asio::ip::tcp::resolver resolver(io);
    asio::connect(beast_ws->next_layer(), resolver.resolve(host, std::to_string(port)));
    // Turns off Nagle's delay, so each small request leaves at once instead of waiting to be
    // merged.
    beast_ws->next_layer().set_option(asio::ip::tcp::no_delay(true));
    // Raises Beast's limit on one message's size to 64 MiB, so large messages from the server are
    // read rather than refused.
    beast_ws->read_message_max(64 * 1024 * 1024);
    // The password goes in the handshake path after encode_password, as the connection to the
    // server expects.
    beast_ws->handshake(host + ":" + std::to_string(port), "/" + rcon::encode_password(password));
    beast_ws->text(true);
  }

  // The bare loop reads each frame and reads it as a message, as any client must.
  std::int64_t beast_frames(long n) {
    beast::flat_buffer& buffer = beast_buffer;
    Clock::time_point first;
    for (long seen = 0; seen < n;) {
      beast_ws->read(buffer);
      auto message = rcon::read_rcon_message(
          std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
      buffer.consume(buffer.size());
      // Messages that do not parse, or that carry a nonzero identifier, are read but not counted.
      if (!message || message->Identifier != 0) continue;
      // The clock starts only after the first counted frame is read and parsed. The wait for the
      // push to begin is therefore left out of the span.
      if (seen++ == 0) first = Clock::now();
    }
    return ns_between(first, Clock::now());
  }

  std::int64_t beast_round_trip() {
    const std::int32_t id = ++beast_id;
    beast_ws->write(asio::buffer(rcon::request_text(id, "ping")));
    beast::flat_buffer& buffer = beast_buffer;
    // Any frame that is not this request's reply, such as console output or an older reply, is
    // read and dropped.
    for (;;) {
      beast_ws->read(buffer);
      auto reply = rcon::read_rcon_message(
          std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size()));
      buffer.consume(buffer.size());
      // Always returns 0; main times the loop around these calls.
      if (reply && reply->Identifier == id) return 0;
    }
  }
};

// Sends commands one at a time, each awaiting its reply before the next goes out, with 10000 as
// the deadline argument. Any failed reply throws with the error's text.
asio::awaitable<void> round_trips(std::shared_ptr<rcon::RconConnection> connection, long n) {
  for (long i = 0; i < n; ++i) {
    auto reply = co_await connection->send_command("ping", 10000);
    if (!reply) throw std::runtime_error(rcon::rcon_error_text(reply.error()));
  }
}

std::int64_t in_flight(const std::shared_ptr<rcon::RconConnection>& connection, long n) {
  // Heap-held, and each coroutine keeps its own copy of the shared_ptr. The counters therefore
  // stay valid for every coroutine whatever order they finish in.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    long left = 0;
    long matched = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->left = n;
  // The start is taken before spawning, so the time to launch all n commands is part of the
  // result.
  const auto start = Clock::now();
  for (long i = 0; i < n; ++i) {
    platform::default_runtime().spawn(
        [](std::shared_ptr<rcon::RconConnection> c, long i, std::shared_ptr<Shared> s) -> asio::awaitable<void> {
          const std::string command = "cmd " + std::to_string(i);
          auto reply = co_await c->send_command(command, 30000);
          // A reply counts only if its text is the outside server's unknown-command answer for
          // this exact command. This catches replies handed to the wrong command.
          const bool ok = reply && reply->Message == "Command not found: " + command;
          std::lock_guard lock(s->mutex);
          s->matched += ok;
          if (--s->left == 0) s->done.notify_all();
        }(connection, i, shared));
  }
  std::unique_lock lock(shared->mutex);
  // With n of 0, left is already zero and this returns at once.
  shared->done.wait(lock, [&] { return shared->left == 0; });
  const auto ns = ns_between(start, Clock::now());
  // The time is taken before the match check, so a mismatch fails the measurement without changing
  // the time.
  if (shared->matched != n) throw std::runtime_error("a reply did not match its command");
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  Peer peer;
  // Flags come in pairs; unknown flags are skipped, and a last flag with no value is ignored. The
  // port is narrowed to 16 bits, so 70000 becomes 4464.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--port") peer.port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
    if (arg == "--password") peer.password = argv[i + 1];
    if (arg == "--host") peer.host = argv[i + 1];
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string op, client;
    long n = 0;
    // For example, "rtt ours 500". Missing words leave op or client empty and n at 0.
    words >> op >> client >> n;
    try {
      if (op == "quit") break;
      if (op == "connect") {
        if (client == "ours") peer.connect_ours();
        if (client == "link") peer.connect_link();
        if (client == "beast") peer.connect_beast();
        answer(R"({"ok":true})");
      } else if (op == "frames") {
        std::int64_t ns = 0;
        // The bare client must answer ready before reading, because its read blocks until frames
        // arrive.
        if (client == "beast") {
          answer(R"({"ready":true})");
          ns = peer.beast_frames(n);
        } else {
          // Any client other than "link", including an unknown one, uses ours_frames.
          FrameCounter& counter = client == "link" ? peer.link_frames : peer.ours_frames;
          // Arming comes before the ready answer, because the script may start the push as soon as
          // it reads ready.
          counter.arm(n);
          answer(R"({"ready":true})");
          ns = counter.wait();
        }
        answer(R"({"ns":)" + std::to_string(ns) + "}");
      } else if (op == "inflight") {
        answer(R"({"ns":)" + std::to_string(in_flight(peer.ours, n)) + "}");
      } else if (op == "rtt") {
        // The CPU count covers every thread of this process, including the runtime's workers and
        // the I/O done in this thread.
        const auto cpu = process_cpu_ns();
        const auto start = Clock::now();
        if (client == "beast") {
          for (long i = 0; i < n; ++i) peer.beast_round_trip();
        } else {
          platform::default_runtime().block_on(round_trips(peer.ours, n));
        }
        const auto ns = ns_between(start, Clock::now());
        answer(R"({"ns":)" + std::to_string(ns) + R"(,"cpu_ns":)" + std::to_string(process_cpu_ns() - cpu) + "}");
      } else {
        answer(R"({"error":"unknown command"})");
      }
    } catch (const std::exception& e) {
      // Any failure in a command becomes an error line, and the loop goes on to read the next
      // line.
      answer(std::string(R"({"error":)") + "\"" + e.what() + "\"}");
    }
  }
  // Skipping destructors loses no output, because every answer was already flushed by std::endl.
  std::_Exit(0);  // the runtime's threads need no orderly end here
}
