// The bridge between the page and the program.
#include "shell/bridge.hpp"

#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "shell/scheme.hpp"

namespace brimvale::shell {
namespace {

// Defines window.brimvaleDesktop before any page script runs. Calls made before the channel is up
// wait for it. Call ids carry a token of this page instance, so replies to a page that has since
// reloaded are never taken for the new page's calls.
constexpr char page_script[] = R"JS(
(function () {
  'use strict';
  if (window.brimvaleDesktop) return;
  var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var next = 0;
  var pending = new Map();
  var listeners = new Map();
  var bridge = null;
  var waiting = [];
  function whenReady(fn) { if (bridge) fn(bridge); else waiting.push(fn); }
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
      setTimeout(connect, 5);
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.brimvaleBridge;
      bridge.settled.connect(function (reply) {
        var call = pending.get(reply.id);
        if (!call) return;
        pending.delete(reply.id);
        if (reply.ok && typeof reply.ticket === 'string') {
          readLarge(reply.ticket, reply.blob === true, call);
        } else if (reply.ok) {
          var value;
          try { value = reply.payload === '' ? null : JSON.parse(reply.payload); }
          catch (e) { call.reject(String(e)); return; }
          call.resolve(value);
        } else {
          call.reject(reply.payload);
        }
      });
      function deliver(name, payload) {
        var set = listeners.get(name);
        if (!set) return;
        set.forEach(function (handler) {
          try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
        });
      }
      // One message may carry a batch of events of one name: each reaches the listeners on its
      // own, in order, all within this task.
      bridge.pageEvent.connect(function (message) {
        if (!listeners.has(message.event)) return;
        var payload;
        try { payload = JSON.parse(message.payload); } catch (e) { return; }
        if (!message.batch) { deliver(message.event, payload); return; }
        if (!Array.isArray(payload)) return;
        for (var i = 0; i < payload.length; i++) deliver(message.event, payload[i]);
      });
      var queued = waiting;
      waiting = [];
      queued.forEach(function (fn) { fn(bridge); });
    });
  }
  function parseInto(text, call) {
    var value;
    try { value = JSON.parse(text); }
    catch (e) { call.reject(String(e)); return; }
    call.resolve(value);
  }
  // A large answer waits in the program under its ticket: read once over the program's own
  // scheme (XMLHttpRequest: this engine's fetch() refuses custom schemes) and parsed once. The
  // program says when to take it as a blob read as one text: as text, the request builds it from
  // a string per piece that arrives, which for tens of megabytes cost the page several times the
  // parse; for a few megabytes the blob's extra trip costs more than those pieces.
  function readLarge(ticket, asBlob, call) {
    var lost = 'The answer could not be handed to the window. Try again.';
    var xhr = new XMLHttpRequest();
    xhr.open('GET', 'brimvale://app/replies/' + ticket);
    if (asBlob) xhr.responseType = 'blob';
    xhr.onload = function () {
      if (xhr.status !== 200) { call.reject(lost); return; }
      if (!asBlob) { parseInto(xhr.responseText, call); return; }
      xhr.response.text().then(function (text) { parseInto(text, call); }, function () { call.reject(lost); });
    };
    xhr.onerror = function () { call.reject(lost); };
    xhr.send();
  }
  function call(send) {
    return new Promise(function (resolve, reject) {
      var id = token + ':' + (next++);
      pending.set(id, { resolve: resolve, reject: reject });
      whenReady(function (b) { send(b, id); });
    });
  }
  var api = {
    invoke: function (command, args) {
      var text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        // Arguments that cannot be written as JSON (a cycle, a BigInt) reject like any failure.
        return Promise.reject(String(e && e.message ? e.message : e));
      }
      return call(function (b, id) { b.invoke(id, String(command), text); });
    },
    listen: function (event, handler) {
      var name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(handler);
      return Promise.resolve(function () {
        var set = listeners.get(name);
        if (set) set.delete(handler);
      });
    },
    openExternal: function (url) {
      return call(function (b, id) { b.openExternal(id, String(url)); });
    }
  };
  Object.freeze(api);
  Object.defineProperty(window, 'brimvaleDesktop', { value: api, writable: false, configurable: false });
  connect();
})();
)JS";

}  // namespace

// Converts the raw literal, held as UTF-8 source text, into a QString on each call; attach appends
// it after the QWebChannel library.
QString bridge_page_script() { return QString::fromUtf8(page_script); }

// reply_target_ is shared with every CommandReply this bridge makes, so a reply that outlives the
// bridge still has a mutex to lock and a pointer to test.
PageBridge::PageBridge(CommandHandler handler, ExternalOpener opener, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      opener_(std::move(opener)),
      reply_target_(std::make_shared<ReplyTarget>()) {
  reply_target_->bridge = this;
}

PageBridge::~PageBridge() {
  // Commands may still be running at quit; their replies must find nothing from here on.
  std::lock_guard lock(reply_target_->mutex);
  // Taking the lock first makes the destructor wait for a reply that is queuing its call at this
  // moment; any reply after this finds null.
  reply_target_->bridge = nullptr;
}

void PageBridge::attach(QWebEnginePage* page) {
  // The QWebChannel library from Qt's resources goes ahead of the bridge script in one source, so
  // QWebChannel is defined before connect() looks for it; if the resource cannot be read, only the
  // bridge script is installed.
  QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QString source;
  if (library.open(QIODevice::ReadOnly)) source = QString::fromUtf8(library.readAll());
  source += QStringLiteral("\n") + bridge_page_script();

  QWebEngineScript script;
  script.setName(QStringLiteral("brimvale-bridge"));
  script.setSourceCode(source);
  // Running at document creation in the main world puts window.brimvaleDesktop where page scripts
  // see it before any of them runs; subframes get no bridge.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page->scripts().insert(script);

  // qobject_cast gives null when the profile has no handler for app_scheme or one of another type;
  // the store is then null and every answer crosses the channel.
  const auto* handler = qobject_cast<const AppSchemeHandler*>(page->profile()->urlSchemeHandler(app_scheme));
  set_large_replies(handler ? handler->large_replies() : nullptr);

  // The channel is parented to the page and goes with it; the bridge is registered under the name
  // the page script reads from channel.objects.
  auto* channel = new QWebChannel(page);
  channel->registerObject(QStringLiteral("brimvaleBridge"), this);
  page->setWebChannel(channel);
}

void PageBridge::emit_event(const QString& event, const QString& payload_json) {
  // The payload stays JSON text; the page parses it, and drops a message it cannot parse or whose
  // event has no listener.
  emit pageEvent(QJsonObject{{QStringLiteral("event"), event}, {QStringLiteral("payload"), payload_json}});
}

void PageBridge::emit_events(const QString& event, const QString& payloads_json) {
  // batch tells the page to parse payloads_json as an array and deliver each element separately; a
  // payload that is not an array is dropped by the page.
  emit pageEvent(QJsonObject{{QStringLiteral("event"), event},
                             {QStringLiteral("payload"), payloads_json},
                             {QStringLiteral("batch"), true}});
}

namespace {

// The page instance that call `id` comes from: the token before its last ':'.
QStringView page_of(const QString& id) {
  // For example "k3x9:12" gives "k3x9"; an id without ':' is taken whole as its own page token.
  const qsizetype colon = id.lastIndexOf(QLatin1Char(':'));
  return colon < 0 ? QStringView(id) : QStringView(id).left(colon);
}

}  // namespace

void PageBridge::note_page(const QString& id) {
  // Only a change of token clears the store: calls "a:0" and "a:1" keep it, then "b:0" sets page_
  // to "b" and drops every kept answer at once.
  const QStringView page = page_of(id);
  if (page == page_) return;
  page_ = page.toString();
  if (large_replies_) large_replies_->clear();
}

void PageBridge::settle_on_main_thread(const QString& id, bool ok, std::string payload) {
  // Only successful answers take the ticket path; with the defaults a 2 MiB answer goes as a text
  // ticket, a 10 MiB one as a blob ticket, and a 500 KiB answer or any error as payload text.
  if (ok && large_replies_ && payload.size() >= large_answer_bytes_) {
    if (page_of(id) != page_) return;  // for a page that has gone: nobody would read it
    // Kept as it is, bytes and all; the page reads it once. One it never reads is let go.
    const bool blob = payload.size() >= blob_answer_bytes;
    const QString ticket = large_replies_->put(std::move(payload));
    // The timer runs in this bridge's context, so it is cancelled if the bridge goes first; the
    // weak_ptr keeps it from holding the store alive.
    QTimer::singleShot(large_answer_kept_ms_, this,
                       [replies = std::weak_ptr<LargeReplies>(large_replies_), ticket] {
                         if (auto kept = replies.lock()) kept->forget(ticket);
                       });
    // This reply has no payload field: the page sees ticket as a string and fetches the text under
    // it instead.
    emit settled(QJsonObject{{QStringLiteral("id"), id},
                             {QStringLiteral("ok"), true},
                             {QStringLiteral("ticket"), ticket},
                             {QStringLiteral("blob"), blob}});
    return;
  }
  QJsonObject reply{
      {QStringLiteral("id"), id},
      {QStringLiteral("ok"), ok},
      {QStringLiteral("payload"), QString::fromUtf8(payload.data(), static_cast<qsizetype>(payload.size()))}};
  emit settled(reply);
}

void PageBridge::invoke(const QString& id, const QString& command, const QString& args_json) {
  // Noting the page first means a new token has already cleared the old page's answers before this
  // call's answer can be stored.
  note_page(id);
  // Copies of reply share one settled flag, so whichever of the handler, a worker or the catch
  // below settles first is the only answer sent.
  CommandReply reply([target = reply_target_, id](bool ok, std::string payload) {
    // Replies may come from worker threads; the page hears them on the main thread. The lock
    // keeps the bridge alive while the reply is queued to it; a queued reply dies with it.
    std::lock_guard lock(target->mutex);
    if (!target->bridge) return;
    PageBridge* bridge = target->bridge;
    // Queued even when already on the main thread, so settled is emitted only after the current
    // call has returned to the event loop.
    QMetaObject::invokeMethod(
        bridge,
        [bridge, id, ok, payload = std::move(payload)]() mutable {
          bridge->settle_on_main_thread(id, ok, std::move(payload));
        },
        Qt::QueuedConnection);
  });
  try {
    handler_(command.toStdString(), args_json.toStdString(), reply);
  } catch (const std::exception& e) {
    // A handler that replied before throwing keeps its answer; this rejection is then ignored.
    reply.reject(e.what());
  }
}

void PageBridge::openExternal(const QString& id, const QString& url) {
  note_page(id);
  // A malformed address parses to an invalid QUrl in StrictMode; opener_ alone decides what it
  // accepts.
  QUrl target(url, QUrl::StrictMode);
  if (opener_(target)) {
    // Settled directly rather than queued, since the channel delivers this call on the bridge's
    // own thread; the page parses "null" to null.
    settle_on_main_thread(id, true, "null");
  } else {
    settle_on_main_thread(id, false, "This address can't be opened from Brimvale.");
  }
}

}  // namespace brimvale::shell
