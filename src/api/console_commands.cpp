// Routed commands of the console: a command with its reply into the history, and the backlog.
#include <algorithm>
#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "links/links.hpp"
#include "platform/unicode.hpp"
#include "rcon/message.hpp"

namespace brimvale::api {
namespace {

// Far beyond any useful wait; keeps the deadline arithmetic of the timers from overflowing.
constexpr std::uint64_t max_command_timeout_ms = std::uint64_t{100} * 365 * 24 * 3600 * 1000;

}  // namespace

CommandResult rcon_command(Call call) {
  auto command = arg_str(call.args, "command");
  if (!command) co_return fail(command.error());
  auto timeout_ms = arg_timeout_ms(call.args);
  if (!timeout_ms) co_return fail(timeout_ms.error());
  const std::uint64_t wait_ms = timeout_ms->value_or(default_command_timeout_ms);
  const std::chrono::milliseconds timeout(
      static_cast<std::chrono::milliseconds::rep>(std::min(wait_ms, max_command_timeout_ms)));

  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());

  std::shared_ptr<links::Link> link = target->link;
  std::string sent = *command;
  auto outcome = co_await links::link_command(link, std::move(sent), timeout);

  const std::int64_t t = now_unix_ms();
  links::push_history(*target->link,
                      links::ConsoleEntry{.t = t, .kind = "command", .text = *command, .by = call.actor});
  if (!outcome) {
    if (!outcome.error().empty()) {
      links::push_history(*target->link,
                          links::ConsoleEntry{.t = t, .kind = "error", .text = outcome.error()});
    }
    co_return fail(outcome.error());
  }
  std::string shown = platform::trim_end_unicode(outcome->Message);
  if (!shown.empty()) {
    std::string kind = outcome->Type == "Error" ? "error" : "reply";
    links::push_history(*target->link,
                        links::ConsoleEntry{.t = t, .kind = std::move(kind), .text = std::move(shown)});
  }
  // The window's copy, cut as the console's other texts are: a reply of megabytes would hold up
  // the page for minutes. The history above keeps it whole.
  co_return links::reply_to_json(links::page_message(*outcome));
}

CommandResult console_backlog(Call call) {
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  // The window's copy: long texts cut, the history itself keeps them whole.
  co_return links::history_to_json(links::page_history_snapshot(*target->link));
}

}  // namespace brimvale::api
