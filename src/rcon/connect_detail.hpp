// Internals of opening a WebRcon connection, exposed for tests. Includes Asio's IP types.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <vector>

#include "rcon/message.hpp"

namespace brimvale::rcon::detail {

// Every IPv4 address before every IPv6 one, each family keeping its order.
void ipv4_first(std::vector<boost::asio::ip::tcp::endpoint>& addresses);

// Drops an address equal to the one just before it.
void drop_adjacent_duplicates(std::vector<boost::asio::ip::tcp::endpoint>& addresses);

// The RconError for a failure of the TCP connect or the WebSocket handshake. `http_status` is
// the status of the server's answer when the upgrade was declined.
RconError describe_connect_error(const boost::system::error_code& error, unsigned http_status = 0);

// The host as resolution sees it: trimmed, leading "[" and trailing "]" removed.
std::string host_for_resolution(std::string_view host);

}  // namespace brimvale::rcon::detail
