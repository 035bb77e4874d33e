// The push forwarder: the watched server's events reach the page once each, and only while watched.
#include "shell/watcher.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/server_app.hpp"
#include "app/setup.hpp"
#include "links/links.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "shell/shell_app.hpp"
#include "support/qt_application.hpp"

namespace brimvale::shell {
namespace {

using namespace std::chrono_literals;

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brimvale-watcher-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    auto built = build_server_app(SetupOptions{
        dir_ / "data", platform::SecretProtector::create(dir_ / "keys"), std::nullopt, std::nullopt});
    ASSERT_TRUE(built) << built.error();
    shell_ = std::make_unique<ShellApp>(AppConfig{}, nullptr);
    shell_->set_server_app(*built);
    QObject::connect(shell_.get(), &ShellApp::page_event,
                     [this](const QString& event, const QString& payload) {
                       ASSERT_EQ(event.toStdString(), push_event_name);
                       // The payload is one JSON string holding the event's text.
                       auto text = nlohmann::json::parse(payload.toStdString());
                       ASSERT_TRUE(text.is_string());
                       pushed_.push_back(text.get<std::string>());
                     });
    // Batches: a JSON array of such strings, handed to the page in one message.
    QObject::connect(shell_.get(), &ShellApp::page_events,
                     [this](const QString& event, const QString& payloads) {
                       ASSERT_EQ(event.toStdString(), push_event_name);
                       auto texts = nlohmann::json::parse(payloads.toStdString());
                       ASSERT_TRUE(texts.is_array());
                       ++batches_;
                       for (const auto& text : texts) {
                         ASSERT_TRUE(text.is_string());
                         pushed_.push_back(text.get<std::string>());
                       }
                     });
    auto saved = profiles::save_profile(*app().profiles, {.name = "A", .host = "127.0.0.1", .port = 28016});
    ASSERT_TRUE(saved) << saved.error();
    id_ = saved->id;
  }

  void TearDown() override {
    shell_.reset();
    std::filesystem::remove_all(dir_);
  }

  ServerApp& app() { return *shell_->server_app(); }

  void send(const std::shared_ptr<links::Link>& link, const std::string& message) {
    link->events.send(links::message_event(rcon::RconMessage{.Message = message, .Type = "Generic"}));
  }

  // An event of any size, as the queues on the way must take it: message_event cuts each text of
  // a line to what the window takes, but an event still reaches a megabyte (three such texts of
  // control characters, each written as six bytes).
  void send_whole(const std::shared_ptr<links::Link>& link, const std::string& message) {
    std::string text = R"({"event":"rcon://message","payload":)";
    rcon::append_message_record(text, rcon::RconMessage{.Message = message, .Type = "Generic"});
    text += '}';
    link->events.send(std::make_shared<const std::string>(std::move(text)));
  }

  // Keeps every worker of the default runtime busy, so that no forwarder runs, until the promise
  // it gives is set.
  static std::promise<void> hold_runtime() {
    auto& runtime = platform::default_runtime();
    auto held = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(runtime.thread_count()));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (std::size_t i = 0; i < runtime.thread_count(); ++i) {
      boost::asio::post(runtime.executor(), [held, released] {
        held->count_down();
        released.wait();
      });
    }
    held->wait();
    return release;
  }

  // Delivers queued page events until one holds `needle` or 30 s pass.
  bool wait_for(const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      QCoreApplication::processEvents();
      for (const auto& text : pushed_) {
        if (text.find(needle) != std::string::npos) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  int count(const std::string& needle) const {
    int n = 0;
    for (const auto& text : pushed_) n += text.find(needle) != std::string::npos;
    return n;
  }

  std::filesystem::path dir_;
  std::unique_ptr<ShellApp> shell_;
  std::int64_t id_ = 0;
  std::vector<std::string> pushed_;
  int batches_ = 0;
};

TEST_F(WatcherTest, ANeverConnectedServerGetsALinkAndItsEventsArriveInOrder) {
  ASSERT_FALSE(links::find_link(*app().links, id_));
  watcher_of(*shell_).watch(id_);
  auto link = links::find_link(*app().links, id_);
  ASSERT_TRUE(link);
  EXPECT_FALSE(links::is_connected(*link));
  EXPECT_EQ(link.use_count(), 2);  // the hub and this test: the forwarder holds only a receiver

  send(link, "first");
  send(link, "second");
  ASSERT_TRUE(wait_for("second"));
  ASSERT_EQ(pushed_.size(), 2u);
  EXPECT_EQ(
      pushed_[0],
      R"({"event":"rcon://message","payload":{"Message":"first","Identifier":0,"Type":"Generic","Stacktrace":null}})");
}

TEST_F(WatcherTest, WatchingAgainForwardsOnceAndWatchingNoneStops) {
  auto& watcher = watcher_of(*shell_);
  EXPECT_EQ(&watcher, &watcher_of(*shell_));
  watcher.watch(id_);
  watcher.watch(id_);
  auto link = links::find_link(*app().links, id_);
  send(link, "once");
  ASSERT_TRUE(wait_for("once"));

  watcher.watch(std::nullopt);
  send(link, "unwatched");
  watcher.watch(id_ + 100);  // no such server: nothing is forwarded either
  send(link, "still unwatched");
  EXPECT_FALSE(links::find_link(*app().links, id_ + 100));
  watcher.watch(id_);
  send(link, "sentinel");
  ASSERT_TRUE(wait_for("sentinel"));
  EXPECT_EQ(count("once"), 1);
  EXPECT_EQ(count("unwatched"), 0);
}

// Events a stopped forwarder had handed over but the page had not yet received are dropped with it:
// no line of the server left behind shows up after the switch.
TEST_F(WatcherTest, EventsNotYetSentGoWithTheForwarder) {
  auto& watcher = watcher_of(*shell_);
  watcher.watch(id_);
  auto link = links::find_link(*app().links, id_);
  send(link, "warm");
  ASSERT_TRUE(wait_for("warm"));  // a batch just went: the next one is held for a moment
  send(link, "left behind");
  // Give the forwarder time to hand the line over; the outcome must not depend on it.
  std::this_thread::sleep_for(50ms);
  watcher.watch(std::nullopt);
  const auto until = std::chrono::steady_clock::now() + 200ms;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(count("left behind"), 0);
}

// A line far beyond every bound on the way (the channel's ring, the queue to the main thread)
// crosses cut, and the line after it follows: neither pushes the other out, whether the forwarder
// takes them one by one or both at once.
TEST_F(WatcherTest, AHugeLineCrossesCutAndTheNextLineFollows) {
  watcher_of(*shell_).watch(id_);
  auto link = links::find_link(*app().links, id_);
  const std::string huge(std::size_t{20} << 20, 'x');
  {
    auto release = hold_runtime();
    send(link, huge);
    send(link, "small");
    release.set_value();
  }
  ASSERT_TRUE(wait_for(R"("small")"));
  ASSERT_EQ(pushed_.size(), 2u) << pushed_.front().substr(0, 80);
  EXPECT_EQ(nlohmann::json::parse(pushed_[0])["payload"]["Message"], platform::page_text(huge));
}

// A burst reaches the page in order and complete, in a few messages of at most push_batch_limit.
TEST_F(WatcherTest, ABurstCrossesInBatchesInOrder) {
  watcher_of(*shell_).watch(id_);
  auto link = links::find_link(*app().links, id_);
  constexpr int lines = 1000;  // within the channel's ring, so nothing is lost however late the forwarder runs
  for (int i = 0; i < lines; ++i) {
    send(link, "line " + std::to_string(i));
    if (i % 200 == 199) QCoreApplication::processEvents();
  }
  ASSERT_TRUE(wait_for("\"line " + std::to_string(lines - 1) + "\""));
  ASSERT_EQ(pushed_.size(), std::size_t{lines});
  for (int i = 0; i < lines; ++i) {
    EXPECT_NE(pushed_[i].find("\"line " + std::to_string(i) + "\""), std::string::npos) << i;
  }
  EXPECT_GE(batches_, lines / static_cast<int>(push_batch_limit));
  EXPECT_LT(batches_, lines / 10);
}

// A burst far beyond a thousand small lines, sent while the main thread is busy, reaches the page
// whole: the channel's ring and the queue to the main thread are sized by bytes, and what crossed
// to the page before (here more than the queue's bound, one event at a time) no longer counts.
TEST_F(WatcherTest, ABurstOfTenThousandSmallLinesArrivesWhole) {
  watcher_of(*shell_).watch(id_);
  auto link = links::find_link(*app().links, id_);
  const std::string quarter(std::size_t{256} << 10, 'q');
  for (std::size_t i = 0; i < push_queue_bytes / quarter.size() + 16; ++i) {
    send_whole(link, quarter + " " + std::to_string(i));
    ASSERT_TRUE(wait_for(quarter + " " + std::to_string(i) + "\""));
    pushed_.clear();
  }
  constexpr int lines = 10000;
  for (int i = 0; i < lines; ++i) send(link, "line " + std::to_string(i));
  ASSERT_TRUE(wait_for("\"line " + std::to_string(lines - 1) + "\""));
  ASSERT_EQ(pushed_.size(), std::size_t{lines});
  for (int i = 0; i < lines; ++i) {
    ASSERT_NE(pushed_[i].find("\"line " + std::to_string(i) + "\""), std::string::npos) << i;
  }
}

// Events lost on the way (the channel's ring, or the bounded queue to a busy main thread) are not
// lost silently: the page gets the count, where they were lost, and large events cross one per
// message.
TEST_F(WatcherTest, EventsLostOnTheWayAreCountedForThePage) {
  watcher_of(*shell_).watch(id_);
  auto link = links::find_link(*app().links, id_);
  constexpr int events = 80;
  const std::string wide(std::size_t{1} << 20, 'w');
  {
    // First half: the forwarder cannot run, so the channel's ring (8 MiB) loses the oldest.
    auto release = hold_runtime();
    for (int i = 0; i < events / 2; ++i) send_whole(link, wide + " " + std::to_string(i));
    release.set_value();
  }
  // Second half: the forwarder keeps up, but the main thread is busy, so the queue to it (16 MiB)
  // loses the oldest.
  for (int i = events / 2; i < events; ++i) send_whole(link, wide + " " + std::to_string(i));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(wait_for(wide + " " + std::to_string(events - 1) + "\""));

  std::uint64_t skipped = 0;
  int delivered = 0, notices = 0;
  for (const auto& text : pushed_) {
    const auto event = nlohmann::json::parse(text);
    if (event["event"] == "rcon://skipped") {
      ASSERT_EQ(text, R"({"event":"rcon://skipped","payload":{"count":)" +
                          std::to_string(event["payload"]["count"].get<std::uint64_t>()) + "}}");
      skipped += event["payload"]["count"].get<std::uint64_t>();
      ++notices;
      continue;
    }
    // Every line lost before this one was counted by now.
    const auto message = event["payload"]["Message"].get<std::string>();
    EXPECT_EQ(message.substr(wide.size() + 1), std::to_string(skipped + delivered));
    ++delivered;
  }
  EXPECT_GE(notices, 1);
  EXPECT_EQ(pushed_.front().find(R"({"event":"rcon://skipped")"), 0u) << "the oldest are the ones lost";
  EXPECT_EQ(skipped + delivered, std::uint64_t{events});
  EXPECT_LE(delivered, 26) << "the ring (8 MiB) and the queue (16 MiB) hold about 24 such events";
  EXPECT_GE(batches_, delivered) << "events of 1 MiB cross one per message";
}

}  // namespace
}  // namespace brimvale::shell
