// Framework detection over a real connection to the fake game server.
#include <gtest/gtest.h>

#include <future>

#include "platform/runtime.hpp"
#include "rcon/connection.hpp"
#include "rcon/framework.hpp"
#include "support/fake_rcon.hpp"

namespace brimvale::rcon {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

// Each test gets a fresh fake server that wants the password pw, and one connection to it whose
// link events are thrown away. detect() blocks on detect_framework over that connection, so the
// tests see only the framework it settles on and what the server received.
class DetectFramework : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = test::FakeRconServer::create({.password = "pw", .json_indent = -1});
    auto opened = platform::default_runtime().block_on(
        connect_webrcon("127.0.0.1", server_->port(), "pw", [](LinkEvent) {}));
    // A fatal failure in SetUp skips the test body, so no test runs with connection_ still null.
    ASSERT_TRUE(opened) << rcon_error_text(opened.error());
    connection_ = *opened;
  }

  Framework detect(std::uint64_t timeout_ms = 5000) {
    return platform::default_runtime().block_on(detect_framework(*connection_, timeout_ms));
  }

  std::unique_ptr<test::FakeRconServer> server_;
  std::shared_ptr<RconConnection> connection_;
};

TEST_F(DetectFramework, BothCommandsAreInFlightTogether) {
  server_->on_command("c.version", FakeReply{.message = "Command not found: c.version", .held = true});
  server_->on_command("oxide.version", FakeReply{.message = "Oxide.Rust Version: 2.0.6000", .held = true});
  // The replies are held, so detect() cannot finish until release_held(); running it on its own
  // thread leaves this thread free to look at the server meanwhile.
  auto detected = std::async(std::launch::async, [this] { return detect(); });
  // Both requests arrive while neither has been answered, so the detection does not wait for the
  // c.version reply before sending oxide.version.
  ASSERT_TRUE(server_->wait_for_requests(2)) << "the second request left before the first was answered";
  const auto requests = server_->requests();
  EXPECT_EQ(requests[0].message, "c.version");
  EXPECT_EQ(requests[1].message, "oxide.version");
  server_->release_held();
  // The version in the result comes from the text after "Version:" in the Oxide reply.
  EXPECT_EQ(detected.get(), Framework::oxide("2.0.6000"));
}

TEST_F(DetectFramework, DecidesFromTheReplies) {
  struct Case {
    std::string_view name;
    std::optional<std::string> c_reply, oxide_reply;  // none: the default "Command not found"
    Framework want;
  };
  const Case cases[] = {
      {"carbon answers c.version", "Carbon v1.2024.1033.4309", "Oxide.Rust Version: 2.0.6000",
       Framework::carbon("1.2024.1033.4309")},
      {"oxide answers oxide.version", {}, "Oxide.Rust Version: 2.0.6000", Framework::oxide("2.0.6000")},
      {"vanilla echoes the command names", {}, {}, Framework::vanilla()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server and connection are shared by all cases, so the previous case's replies must go
    // before this case sets its own.
    server_->clear_replies();
    if (c.c_reply) server_->on_command("c.version", FakeReply{.message = *c.c_reply});
    if (c.oxide_reply) server_->on_command("oxide.version", FakeReply{.message = *c.oxide_reply});
    EXPECT_EQ(detect(), c.want);
  }
}

TEST_F(DetectFramework, SilenceIsVanillaAfterTheTimeOut) {
  // With no default reply, a command that has no reply of its own gets no answer, so c.version is
  // never answered here.
  server_->set_default_reply(std::nullopt);
  // Oxide's answer is held until the detection has ended: an answer that the detection waited
  // for would have made it Oxide, however slowly the machine runs.
  server_->on_command("oxide.version", FakeReply{.message = "Oxide.Rust Version: 2.0.6000", .held = true});
  // The detection gets 100 ms; the 30 s wait only bounds how long the test waits before it judges
  // whether the detection kept to its limit.
  auto detected = std::async(std::launch::async, [this] { return detect(100); });
  const bool ended = detected.wait_for(30s) == std::future_status::ready;
  ASSERT_TRUE(server_->wait_for_requests(2));
  // Exactly one reply was held, the one for oxide.version.
  EXPECT_EQ(server_->release_held(), 1);  // also lets go of a detection that waited for it
  EXPECT_TRUE(ended) << "the detection waited for the answer beyond its time-out";
  EXPECT_EQ(detected.get(), Framework::vanilla());
}

}  // namespace
}  // namespace brimvale::rcon
