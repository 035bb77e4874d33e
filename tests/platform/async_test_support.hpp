// Test helper for the async primitives: an operation bounded in time, so a lost wake-up fails
// the test instead of hanging it.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brimvale::test {

// The result of `operation`, or nullopt when it has not completed within `limit`.
template <class T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> operation,
                                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(executor, limit);
  auto result = co_await (std::move(operation) || timer.async_wait(boost::asio::use_awaitable));
  std::optional<T> value;
  if (result.index() == 0) value.emplace(std::get<0>(std::move(result)));
  co_return value;
}

}  // namespace brimvale::test
