// The page bridge's answers: small ones inside the channel message, large ones kept as bytes under
// a ticket that the app scheme hands out once, and let go when the page never comes for them.
#include "shell/bridge.hpp"

#include <QIODevice>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_release.hpp"
#include "shell/scheme.hpp"
#include "support/qt_application.hpp"
#include "support/qt_event_loop.hpp"

namespace brimvale::shell {
namespace {

using namespace std::chrono_literals;

class BridgeTest : public ::testing::Test {
 protected:
  // A bridge whose every command answers `answer_` (resolved when ok_) from a worker thread, as
  // api_invoke does; while hold_ is set, the reply is kept in held_ for the test to give.
  void SetUp() override {
    bridge_ = std::make_unique<PageBridge>(
        [this](const std::string&, const std::string&, CommandReply reply) {
          if (hold_) {
            held_.push_back(reply);
            return;
          }
          std::thread([reply, ok = ok_, text = answer_] {
            ok ? reply.resolve(text) : reply.reject(text);
          }).detach();
        },
        [](const QUrl&) { return false; });
    bridge_->set_large_replies(replies_);
    QObject::connect(bridge_.get(), &PageBridge::settled,
                     [this](const QJsonObject& reply) { settled_.push_back(reply); });
  }

  // Calls a command as the page's call `id` and waits for its settled message.
  QJsonObject call(std::string answer, bool ok = true, const QString& id = QStringLiteral("page:1")) {
    answer_ = std::move(answer);
    ok_ = ok;
    const std::size_t before = settled_.size();
    bridge_->invoke(id, QStringLiteral("api_invoke"), QStringLiteral("{}"));
    std::optional<QJsonObject> got;
    EXPECT_TRUE(test::eventually([&] {
      for (std::size_t i = before; i < settled_.size() && !got; ++i) {
        if (settled_[i].value("id").toString() == id) got = settled_[i];
      }
      return got.has_value();
    }));
    return got.value_or(QJsonObject());
  }

  // How many settled messages answered call `id`.
  std::size_t settled_for(const QString& id) const {
    return static_cast<std::size_t>(
        std::count_if(settled_.begin(), settled_.end(),
                      [&](const QJsonObject& reply) { return reply.value("id").toString() == id; }));
  }

  std::shared_ptr<LargeReplies> replies_ = std::make_shared<LargeReplies>();
  std::unique_ptr<PageBridge> bridge_;
  std::vector<QJsonObject> settled_;
  std::string answer_;
  bool ok_ = true;
  bool hold_ = false;
  std::vector<CommandReply> held_;
};

TEST(LargeRepliesStore, ATicketGivesItsTextOnce) {
  LargeReplies replies;
  const QString a = replies.put("[1]");
  const QString b = replies.put("[2]");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 32);
  EXPECT_TRUE(QByteArray::fromHex(a.toLatin1()).toHex() == a.toLatin1()) << a.toStdString();
  EXPECT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies.take(a), "[1]");
  EXPECT_EQ(replies.take(a), std::nullopt);
  EXPECT_EQ(replies.take(QStringLiteral("0123456789abcdef0123456789abcdef")), std::nullopt);
  replies.forget(b);
  EXPECT_EQ(replies.take(b), std::nullopt);
  EXPECT_EQ(replies.size(), 0u);
}

TEST_F(BridgeTest, LargeAnswersWaitUnderATicketSmallOnesAndFailuresCrossInTheMessage) {
  struct Case {
    const char* name;
    std::size_t bytes;
    bool ok;
    bool ticket;
    bool blob;  // the page is to read the ticket as a blob
  };
  const Case cases[] = {
      {"a quarter of a mebibyte, quicker in the message", 256 * 1024, true, false, false},
      {"just below the size", large_answer_bytes - 1, true, false, false},
      {"at the size", large_answer_bytes, true, true, false},
      {"just below the blob size, quicker as text", blob_answer_bytes - 1, true, true, false},
      {"at the blob size", blob_answer_bytes, true, true, true},
      {"many megabytes", 24u << 20, true, true, true},
      {"a failure text of that size", large_answer_bytes, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A JSON string of `bytes` bytes, with characters beyond ASCII, so bytes are not characters.
    std::string text = "\"" + std::string(c.bytes - 4, 'x') + "é\"";
    ASSERT_EQ(text.size(), c.bytes);
    const QJsonObject reply = call(text, c.ok);
    EXPECT_EQ(reply.value("id").toString(), "page:1");
    EXPECT_EQ(reply.value("ok").toBool(), c.ok);
    if (c.ticket) {
      EXPECT_FALSE(reply.contains("payload"));
      const QString ticket = reply.value("ticket").toString();
      EXPECT_EQ(replies_->take(ticket), text) << "the bytes as the command wrote them";
      EXPECT_EQ(reply.value("blob").toBool(), c.blob);
    } else {
      EXPECT_FALSE(reply.contains("ticket"));
      EXPECT_FALSE(reply.contains("blob"));
      EXPECT_EQ(reply.value("payload").toString().toStdString(), text);
    }
    EXPECT_EQ(replies_->size(), 0u);
  }

  // Without a store every answer crosses in the message.
  bridge_->set_large_replies(nullptr);
  const std::string large(large_answer_bytes, '1');
  EXPECT_EQ(call(large).value("payload").toString().toStdString(), large);
}

TEST_F(BridgeTest, ALargeAnswerThePageNeverReadsIsLetGo) {
  // Long enough that the answer is still kept when the call has returned, however a loaded
  // machine delays that; the test then waits for it to go.
  bridge_->set_large_answer_kept_ms(1000);
  const QString ticket = call(std::string(large_answer_bytes, '1')).value("ticket").toString();
  ASSERT_FALSE(ticket.isEmpty());
  EXPECT_EQ(replies_->size(), 1u);
  EXPECT_TRUE(test::eventually([&] { return replies_->size() == 0; }));
  EXPECT_EQ(replies_->take(ticket), std::nullopt);
}

// Call ids begin with the page's own token: calls under a new token come from a page that replaced
// the old one (a reload, or a new page after its process ended), which never reads the old page's
// answers. They are let go at once rather than after large_answer_kept_ms.
TEST_F(BridgeTest, LargeAnswersOfAPageThatWentAreLetGo) {
  const std::string large(large_answer_bytes, '1');
  ASSERT_TRUE(call(large, true, QStringLiteral("old:1")).contains("ticket"));
  hold_ = true;
  bridge_->invoke(QStringLiteral("old:2"), QStringLiteral("api_invoke"), QStringLiteral("{}"));
  ASSERT_EQ(held_.size(), 1u);
  hold_ = false;
  EXPECT_EQ(replies_->size(), 1u);

  // The new page's first call lets the old page's answer go.
  EXPECT_EQ(call("[]", true, QStringLiteral("new:1")).value("payload").toString(), "[]");
  EXPECT_EQ(replies_->size(), 0u);

  // A large answer to the old page that comes later is not kept (nor announced); the new page's
  // are. The old answer is queued to the main thread before the new one.
  held_.front().resolve(large);
  const QString ticket = call(large, true, QStringLiteral("new:2")).value("ticket").toString();
  EXPECT_EQ(settled_for(QStringLiteral("old:2")), 0u);
  EXPECT_EQ(replies_->size(), 1u);
  EXPECT_EQ(replies_->take(ticket), large);
}

// The process's resident memory in bytes.
std::size_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, pages = 0;
  statm >> size >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A large answer is made on a worker thread and read by the engine from the window's thread. Once
// the engine lets it go, its memory goes back: the allocator would keep it in the worker's heap.
TEST(LargeReplyDevice, AnAnswersMemoryGoesBackOnceTheEngineHasReadIt) {
  constexpr std::size_t MiB = std::size_t{1} << 20;
  // An earlier, larger reply freed: from then on the allocator takes blocks up to its size from
  // the threads' heaps instead of mapping them apart, as it does after a program's first polls.
  std::thread([] {
    auto* earlier = static_cast<char*>(std::malloc(24 * MiB));
    ASSERT_NE(earlier, nullptr);
    std::memset(earlier, 1, 24 * MiB);
    asm volatile("" : : "r"(earlier) : "memory");  // the block is written, not dropped as unused
    std::free(earlier);
  }).join();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::size_t before = resident();
    std::string answer;
    // The worker goes on after the answer: what it takes next lies after the answer in its heap.
    void* later = nullptr;
    std::thread([&answer, &later] {
      answer.assign(16 * MiB, '1');
      later = std::malloc(256 * 1024);
    }).join();
    QIODevice* device = large_reply_device(std::move(answer), nullptr);
    ASSERT_EQ(device->size(), static_cast<qint64>(16 * MiB));
    char first = 0;
    ASSERT_EQ(device->read(&first, 1), 1);
    EXPECT_EQ(first, '1');
    delete device;
    // Given back once answers stop following one another.
    auto& release = platform::reply_memory_release();
    ASSERT_TRUE(release.wait_released(release.noted(), std::chrono::seconds(60)));
    EXPECT_LT(resident(), before + 4 * MiB);
    std::free(later);
  }
}

}  // namespace
}  // namespace brimvale::shell
