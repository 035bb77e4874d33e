// Framework detection over an open connection: two version commands in flight together.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <tuple>

#include "rcon/connection.hpp"
#include "rcon/framework.hpp"

namespace brimvale::rcon {

using namespace boost::asio::experimental::awaitable_operators;

boost::asio::awaitable<Framework> detect_framework(RconConnection& connection, std::uint64_t timeout_ms) {
  // Named locals: g++ 12 may destroy a temporary built inside a co_await expression twice.
  std::string carbon_command(carbon_version_command);
  std::string oxide_command(oxide_version_command);
  auto carbon_reply = connection.send_command(std::move(carbon_command), timeout_ms);
  auto oxide_reply = connection.send_command(std::move(oxide_command), timeout_ms);
  auto [carbon, oxide] = co_await (std::move(carbon_reply) && std::move(oxide_reply));
  const std::string c = carbon ? std::move(carbon->Message) : std::string();
  const std::string o = oxide ? std::move(oxide->Message) : std::string();
  co_return decide_framework(c, o);
}

}  // namespace brimvale::rcon
