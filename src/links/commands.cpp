// Commands on a link: one request over the installed connection, and the reply as JSON.
#include <exception>
#include <nlohmann/json.hpp>

#include "links/links.hpp"

namespace brimvale::links {

boost::asio::awaitable<Result<rcon::RconMessage>> link_command(std::shared_ptr<Link> link,
                                                               std::string command,
                                                               std::chrono::milliseconds timeout) {
  std::optional<ConnectionSlot> used;
  {
    std::lock_guard lock(link->connection_mutex);
    used = link->slot;
  }
  if (!used) co_return fail(std::string(rcon::not_connected_text));
  const std::uint64_t timeout_ms = timeout.count() < 0 ? 0 : static_cast<std::uint64_t>(timeout.count());
  auto reply = co_await used->connection->send_command(std::move(command), timeout_ms);
  // The connection may outlive the link's hold on it only as long as this call needs it.
  used->connection.reset();
  if (reply) co_return std::move(*reply);
  if (reply.error().kind == rcon::RconError::Kind::NotConnected) {
    // Only the connection this command used: a newer one installed meanwhile stays.
    link_dropped(*link, used->connection_id, connection_lost_text);
    co_return fail(std::string(rcon::not_connected_text));
  }
  co_return fail(rcon::rcon_error_text(reply.error()));
}

boost::asio::awaitable<Result<std::string>> link_command_text(std::shared_ptr<Link> link,
                                                              std::string command) {
  auto reply = co_await link_command(std::move(link), std::move(command), command_text_timeout);
  if (!reply) co_return fail(reply.error());
  co_return std::move(reply->Message);
}

Result<nlohmann::json> reply_to_json(rcon::RconMessage reply) {
  try {
    return rcon::message_to_json(reply);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace brimvale::links
