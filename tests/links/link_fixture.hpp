// Test fixture for links against the fake game server: a saved-servers store in a fresh folder, a
// hub, a file log to read back, and helpers for connecting, commands and pushed events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/server_app.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/async_test_support.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "support/fake_rcon.hpp"
#include "support/sandbox.hpp"

namespace brimvale::links::test_support {

using namespace std::chrono_literals;

inline constexpr std::string_view right_password = "right";
inline constexpr std::string_view oxide_reply = "Oxide.Rust Version: 2.0.6000";

template <class T>
T run(boost::asio::awaitable<T> task) {
  return platform::default_runtime().block_on(std::move(task));
}

// Runs `task` on the runtime from another thread, so the test can act while it is under way.
template <class T>
std::future<T> start(boost::asio::awaitable<T> task) {
  return std::async(std::launch::async, [t = std::move(task)]() mutable {
    return platform::default_runtime().block_on(std::move(t));
  });
}

// How long a test waits for something it expects to happen: far beyond what a passing run needs,
// also on a loaded machine, so only a fault reaches it.
inline constexpr std::chrono::milliseconds patience = 30s;

// No framework re-check unless a test asks for one, and connect limits that only a fault reaches:
// a loaded machine may take seconds over a handshake an idle one does in a millisecond.
inline ConnectOptions connect_options() {
  ConnectOptions options;
  options.recheck_waits.clear();
  options.timeouts = {10s, 10s, 10s};
  options.detect_timeout_ms = 30000;
  options.now = [] { return std::int64_t{1000}; };
  return options;
}

// The next pushed text within `limit`: the text, "lagged N", "closed", or none when nothing came.
inline std::optional<std::string> next_event(platform::BroadcastReceiver<PushEvent>& receiver,
                                             std::chrono::milliseconds limit = patience) {
  auto got = run(test::within(receiver.receive(), limit));
  if (!got) return std::nullopt;
  if (got->value) return **got->value;
  if (got->lagged) return "lagged " + std::to_string(got->lagged);
  return std::string("closed");
}

// Polls `condition` until it holds or `limit` passes, for states that send no signal.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = patience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline std::uint64_t close_count(const Link& link) {
  std::lock_guard lock(link.connection_mutex);
  return link.closes;
}

class LinkTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_EQ(log::install_file_log(dir() / "logs"), std::nullopt);
    const auto db_path = dir() / "fenmark.db";
    ASSERT_TRUE(db::enable_wal(db_path));
    auto store = profiles::open_servers_store(db_path, platform::SecretProtector::create(dir() / "keys"));
    ASSERT_TRUE(store) << store.error();
    app_ = std::make_shared<ServerApp>();
    app_->profiles = std::move(*store);
    app_->links = std::make_shared<LinkHub>();
    server_ = test::FakeRconServer::create({.password = std::string(right_password), .json_indent = -1});
  }

  void TearDown() override {
    app_.reset();
    server_.reset();
    log::uninstall();
    Sandbox::TearDown();
  }

  // A saved server on the fake's port, with `password` saved when given.
  profiles::Profile save_server(std::optional<std::string> password = std::nullopt) {
    profiles::ProfileInput input{.name = "Test", .host = "127.0.0.1", .port = server_->port()};
    input.password = std::move(password);
    auto saved = profiles::save_profile(*app_->profiles, input);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : profiles::Profile{};
  }

  Result<rcon::Framework> connect(const profiles::Profile& profile, std::optional<std::string> password = {},
                                  ConnectOptions options = connect_options()) {
    return run(connect_link(app_, profile, std::move(password), std::move(options)));
  }

  std::future<Result<rcon::Framework>> start_connect(const profiles::Profile& profile,
                                                     std::optional<std::string> password = {},
                                                     ConnectOptions options = connect_options()) {
    return start(connect_link(app_, profile, std::move(password), std::move(options)));
  }

  std::shared_ptr<Link> link(const profiles::Profile& profile) {
    return get_or_create_link(*app_->links, profile.id);
  }

  std::uint64_t installed_id(const Link& link) {
    std::lock_guard lock(link.connection_mutex);
    return link.slot ? link.slot->connection_id : 0;
  }

  // The log file's text so far.
  std::string log_text() const {
    std::ifstream in(dir() / "logs" / "brimvale.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static std::size_t count(const std::string& haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
  }

  // Answers both framework commands from now on, with `oxide` for "oxide.version".
  void answer_oxide() {
    server_->on_command("oxide.version", test::FakeReply{.message = std::string(oxide_reply)});
  }

  std::shared_ptr<ServerApp> app_;
  std::unique_ptr<test::FakeRconServer> server_;
};

}  // namespace brimvale::links::test_support
