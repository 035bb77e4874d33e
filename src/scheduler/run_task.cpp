// Running a task's action once: connecting its server's link when allowed, then its commands in order.
#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/server_app.hpp"
#include "log/log.hpp"
#include "profiles/profiles.hpp"
#include "scheduler/scheduler.hpp"

namespace brimvale::scheduler {

std::int64_t RunOptions::current_time() const { return now ? now() : now_unix(); }

boost::asio::awaitable<Result<std::string>> run_task(std::shared_ptr<ServerApp> app, tasks::Task task,
                                                     tasks::Placeholders values, RunOptions options) {
  // The server is loaded before its link is looked up, so a failed load ends the run with that
  // load's failure text.
  auto profile = profiles::get_profile(*app->profiles, task.server_id);
  if (!profile) co_return fail(profile.error());
  std::shared_ptr<links::Link> link = links::get_or_create_link(*app->links, task.server_id);

  if (!links::is_connected(*link)) {
    const std::int64_t now = options.current_time();
    if (!links::retry_allowed(*link, now)) {
      // A shut retry gate answers with the link's last recorded error, or server_offline_text when
      // none is held.
      auto last_error = links::status_snapshot(*link).last_error;
      co_return fail(last_error ? std::move(*last_error) : std::string(server_offline_text));
    }
    links::ConnectOptions connect = options.connect;
    // The connect clock takes the run's clock only when the connect options bring none of their
    // own.
    if (!connect.now) connect.now = options.now;
    profiles::Profile server = *profile;
    std::optional<std::string> no_password;
    auto connected = co_await links::connect_link(app, std::move(server), std::move(no_password), std::move(connect));
    if (!connected) {
      // The failure is stamped with `now`, the time the retry gate was checked against.
      links::record_connect_failure(*link, connected.error(), now);
      co_return fail(fmt::format("Couldn't connect: {}", connected.error()));
    }
  }

  const std::vector<std::string> commands = action_commands(task.action, values);
  // Commands go one at a time, each awaiting its reply; with three commands and the second
  // failing, the first has already been sent and the third never is.
  for (const auto& command : commands) {
    // A fresh copy is moved into each call, so `link` stays held for the next command.
    std::shared_ptr<links::Link> on = link;
    std::string text = command;
    auto reply = co_await links::link_command(std::move(on), std::move(text), options.command_timeout);
    if (!reply) co_return fail(reply.error());
  }
  const std::size_t sent = commands.size();
  log::info(log_target, "Task \"{}\" ran on {} ({} command{})", task.name, profile->name, sent, sent == 1 ? "" : "s");
  // One command answers "Done", three answer "Done, 3 commands", and none answers "Done, 0
  // commands".
  if (sent == 1) co_return std::string("Done");
  co_return fmt::format("Done, {} commands", sent);
}

}  // namespace brimvale::scheduler
