// The bridge between the page and the program: window.brimvaleDesktop on the page side, a
// QWebChannel object on ours. Calls and replies carry JSON as text; a large answer crosses once, as
// UTF-8 bytes over the program's own scheme, instead of as text in a channel message.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class QWebEnginePage;

namespace brimvale::shell {

class LargeReplies;

// Answers of at least this many bytes go to the page over the scheme (see PageBridge::settled).
// Below it the channel is quicker: the ticket's second trip costs more than the copies it saves.
// From just under 1 MiB on, a channel message takes about half as long again as the ticket
// (bench/ui/reply_paths.mjs finds the step between 994 and 996 KiB), and it costs several copies
// of the answer as UTF-16 text and escaped JSON, which for answers of tens of megabytes exhausted
// the page.
inline constexpr std::size_t large_answer_bytes = 992 * 1024;
// From this size on the page reads a kept answer as a blob, below it as text (see settled). As text
// the request builds it from a string per piece that arrives, which for tens of megabytes cost the
// page several times the parse; as a blob it makes one more trip through the program's process.
// bench/ui/reply_paths.mjs (invoke to parsed answer): the blob was 4-21% slower at 1 to 4 MiB and
// 11-18% quicker at 8 and 16 MiB.
inline constexpr std::size_t blob_answer_bytes = 8 * 1024 * 1024;
// How long a large answer waits for the page to read it (a page that reloaded never will).
inline constexpr int large_answer_kept_ms = 60'000;

// Answers one call exactly once, from any thread: a JSON text on success, or the error text.
class CommandReply {
 public:
  using Settle = std::function<void(bool ok, std::string payload)>;
  explicit CommandReply(Settle settle) : state_(std::make_shared<State>(std::move(settle))) {}

  void resolve(std::string json_text) const { settle(true, std::move(json_text)); }
  void reject(std::string message) const { settle(false, std::move(message)); }

 private:
  struct State {
    explicit State(Settle s) : settle(std::move(s)) {}
    std::atomic<bool> settled{false};
    Settle settle;
  };
  void settle(bool ok, std::string payload) const {
    if (!state_->settled.exchange(true)) state_->settle(ok, std::move(payload));
  }
  std::shared_ptr<State> state_;
};

// The program's side of a page call: command name, its arguments as JSON text, and the reply.
using CommandHandler =
    std::function<void(const std::string& command, const std::string& args_json, CommandReply reply)>;
using ExternalOpener = std::function<bool(const QUrl& url)>;

class PageBridge final : public QObject {
  Q_OBJECT
 public:
  PageBridge(CommandHandler handler, ExternalOpener opener, QObject* parent = nullptr);
  ~PageBridge() override;

  // Makes the bridge available to `page`: installs the page script and the web channel, and
  // takes the large-answer store of the AppSchemeHandler installed on the page's profile (without
  // one, every answer crosses the channel).
  void attach(QWebEnginePage* page);
  // Sends large answers through `replies` (which the app scheme serves); null: through the channel.
  void set_large_replies(std::shared_ptr<LargeReplies> replies) { large_replies_ = std::move(replies); }
  // How long a large answer waits for the page (large_answer_kept_ms unless tests shorten it).
  void set_large_answer_kept_ms(int ms) { large_answer_kept_ms_ = ms; }
  // The size from which answers wait under a ticket (large_answer_bytes unless a bench moves it).
  void set_large_answer_bytes(std::size_t bytes) { large_answer_bytes_ = bytes; }

  // Sends an event to the page (main thread).
  void emit_event(const QString& event, const QString& payload_json);
  // Sends several events of one name in one message: `payloads_json` is a JSON array of their
  // payloads. The page hands them to its listeners one by one, in order, within one task.
  void emit_events(const QString& event, const QString& payloads_json);

 public slots:
  // Called by the page. `id` is the page's own call id; the reply names it again.
  void invoke(const QString& id, const QString& command, const QString& args_json);
  void openExternal(const QString& id, const QString& url);

 signals:
  // {id, ok, payload}: payload is the result as JSON text when ok, else the error text. A result
  // of large_answer_bytes or more (see set_large_answer_bytes) comes as {id, ok: true, ticket, blob}
  // instead: the page reads its JSON text once from app_url(replies_path + ticket), within
  // large_answer_kept_ms, as a blob when blob is true (blob_answer_bytes or more). Such a result
  // for a page that has been replaced is dropped unannounced.
  void settled(const QJsonObject& reply);
  // {event, payload}: payload is JSON text; with batch true, a JSON array of payloads.
  void pageEvent(const QJsonObject& event);

 private:
  void settle_on_main_thread(const QString& id, bool ok, std::string payload);
  // Notes the page instance that `id` comes from (see page_'s comment). Main thread.
  void note_page(const QString& id);

  // What a reply from a worker thread may reach: the bridge while it exists, then nothing.
  struct ReplyTarget {
    std::mutex mutex;
    PageBridge* bridge = nullptr;  // guarded by mutex
  };

  CommandHandler handler_;
  ExternalOpener opener_;
  std::shared_ptr<ReplyTarget> reply_target_;
  std::shared_ptr<LargeReplies> large_replies_;  // main thread
  // The token of the page instance that called last: call ids are "<token>:<n>", a new token per
  // page load, and a page that calls under a new one has replaced the page before it (a reload, or
  // a new page after its process ended). The old page never reads its large answers, so they are
  // let go at once instead of after large_answer_kept_ms. Main thread.
  QString page_;
  int large_answer_kept_ms_ = large_answer_kept_ms;
  std::size_t large_answer_bytes_ = large_answer_bytes;
};

// The page script that defines window.brimvaleDesktop (exposed for tests).
QString bridge_page_script();

}  // namespace brimvale::shell
