// Connecting a saved server: the password choice, one attempt per link, installing the connection, and the
// later framework re-check.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/server_app.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "profiles/profiles.hpp"

namespace brimvale::links {

namespace {

using namespace std::chrono_literals;

std::uint64_t close_count(const Link& link) {
  std::lock_guard lock(link.connection_mutex);
  return link.closes;
}

bool closed_since(const Link& link, std::uint64_t closes) { return close_count(link) != closes; }

bool gate_shut(const Link& link) {
  std::lock_guard lock(link.status_mutex);
  return link.status.next_retry == retry_never;
}

// Stores the framework and installs the connection, unless close_link ran since `closes` was
// read; then the framework is forgotten again, as the close left it, and nothing is installed.
bool install(Link& link, std::uint64_t closes, std::uint64_t id,
             std::shared_ptr<rcon::RconConnection> connection, const rcon::Framework& framework) {
  if (closed_since(link, closes)) return false;
  {
    std::lock_guard lock(link.framework_mutex);
    link.framework = framework;
  }
  std::optional<ConnectionSlot> replaced;  // let go after the lock, without a Close frame
  bool installed = false;
  {
    std::lock_guard lock(link.connection_mutex);
    if (link.closes == closes) {
      replaced.swap(link.slot);
      link.slot.emplace(ConnectionSlot{id, std::move(connection)});
      installed = true;
    }
  }
  if (!installed) {
    std::lock_guard lock(link.framework_mutex);
    link.framework.reset();
  }
  return installed;
}

}  // namespace

std::vector<std::chrono::milliseconds> default_recheck_waits() { return {10s, 20s, 40s, 80s, 160s, 300s}; }

boost::asio::awaitable<Result<rcon::Framework>> connect_link(std::shared_ptr<ServerApp> app,
                                                             profiles::Profile profile,
                                                             std::optional<std::string> password) {
  return connect_link(std::move(app), std::move(profile), std::move(password), ConnectOptions{});
}

boost::asio::awaitable<Result<rcon::Framework>> connect_link(std::shared_ptr<ServerApp> app,
                                                             profiles::Profile profile,
                                                             std::optional<std::string> password,
                                                             ConnectOptions options) {
  const std::shared_ptr<Link> link = get_or_create_link(*app->links, profile.id);

  // From here on, a close_link of this link (a disconnect, a changed password or address, a
  // connect with another password) overtakes this attempt; taken before the saved password is
  // read, so a save that replaces it while it is read still wins.
  std::uint64_t closes = close_count(*link);

  // The password, chosen before the attempt's lock.
  std::string chosen;
  if (password && !password->empty()) {
    const auto held = get_password(*link);
    if (!held || *held != *password) {
      // This attempt's own close does not overtake it; any other close since it began does.
      const std::uint64_t own = close_link(*link);
      if (own != closes + 1) co_return fail(std::string(rcon::not_connected_text));
      closes = own;
      set_password(*link, *password);
    }
    chosen = std::move(*password);
  } else {
    if (!is_connected(*link) && gate_shut(*link)) co_return fail(std::string(stop_text));
    auto saved = profiles::load_saved_password(*app->profiles, profile.id);
    if (!saved) co_return fail(saved.error());
    if (*saved) {
      chosen = std::move(**saved);
    } else if (auto held = get_password(*link)) {
      chosen = std::move(*held);
    } else {
      co_return fail(std::string(no_password_text));
    }
  }

  platform::AsyncMutexLock attempt = co_await link->connect_lock.lock();
  if (is_connected(*link)) {
    if (auto framework = get_framework(*link)) co_return std::move(*framework);
  }
  if (closed_since(*link, closes)) co_return fail(std::string(rcon::not_connected_text));

  const std::uint64_t id = link->next_connection_id.fetch_add(1);
  log::info(log_target, "Connecting to {}:{}", profile.host, profile.port);
  const std::weak_ptr<Link> weak_link = link;
  rcon::LinkEventSink sink = [weak_link, id](rcon::LinkEvent event) {
    on_link_event(weak_link, id, std::move(event));
  };
  std::string host = profile.host;
  auto opened = co_await rcon::connect_webrcon(std::move(host), profile.port, std::move(chosen),
                                               std::move(sink), options.timeouts);
  if (!opened) {
    std::string text = rcon::rcon_error_text(opened.error());
    log::warn(log_target, "Connect to {}:{} failed: {}", profile.host, profile.port, text);
    attempt.unlock();
    // A refusal of a password that has since been replaced must not shut the gate.
    if (closed_since(*link, closes)) co_return fail(std::string(rcon::not_connected_text));
    if (text == rcon::password_refused_text) {
      const std::int64_t now = options.now ? options.now() : now_unix();
      record_connect_failure(*link, std::move(text), now);
      co_return fail(std::string(stop_text));
    }
    co_return fail(std::move(text));
  }

  std::shared_ptr<rcon::RconConnection> connection = std::move(*opened);
  const rcon::Framework framework = co_await rcon::detect_framework(*connection, options.detect_timeout_ms);
  if (!install(*link, closes, id, connection, framework)) {
    connection->queue_close();
    co_return fail(std::string(rcon::not_connected_text));
  }
  log::info(log_target, "Connected to {}:{}", profile.host, profile.port);
  if (framework.kind == rcon::Framework::Kind::Vanilla && !options.recheck_waits.empty()) {
    std::weak_ptr<rcon::RconConnection> weak_connection = connection;
    platform::default_runtime().spawn(recheck_framework(std::move(weak_connection), weak_link, id,
                                                        std::move(options.recheck_waits),
                                                        options.detect_timeout_ms));
  }
  co_return framework;
}

boost::asio::awaitable<void> recheck_framework(std::weak_ptr<rcon::RconConnection> weak_connection,
                                               std::weak_ptr<Link> weak_link, std::uint64_t id,
                                               std::vector<std::chrono::milliseconds> waits,
                                               std::uint64_t detect_timeout_ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  std::optional<rcon::Framework> found;
  for (const auto wait : waits) {
    timer.expires_after(wait);
    co_await timer.async_wait(boost::asio::use_awaitable);
    std::shared_ptr<rcon::RconConnection> connection = weak_connection.lock();
    if (!connection) co_return;
    rcon::Framework framework = co_await rcon::detect_framework(*connection, detect_timeout_ms);
    connection.reset();
    if (framework.kind != rcon::Framework::Kind::Vanilla) {
      found.emplace(std::move(framework));
      break;
    }
  }
  if (!found) co_return;
  const std::shared_ptr<Link> link = weak_link.lock();
  if (!link) co_return;
  {
    std::lock_guard lock(link->connection_mutex);
    if (!link->slot || link->slot->connection_id != id) co_return;
  }
  log::info(log_target, "Found Oxide or Carbon on a later check");
  {
    std::lock_guard lock(link->framework_mutex);
    link->framework = *found;
  }
  link->events.send(framework_event(*found));
}

}  // namespace brimvale::links
