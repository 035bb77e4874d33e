// Routed commands of plugins: the selected server's plugin list and actions, and the update check.
#include <utility>

#include <nlohmann/json.hpp>

#include "api/args.hpp"
#include "api/dispatch.hpp"
#include "api/routes.hpp"
#include "base/server_app.hpp"
#include "platform/strict_json.hpp"
#include "links/links.hpp"
#include "platform/lane.hpp"
#include "platform/memory_release.hpp"
#include "plugins/plugins.hpp"
#include "updates/updates.hpp"

namespace brimvale::api {

CommandResult plugins_list(Call call) {
  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  const auto framework = require_plugin_framework(*target->link);
  if (!framework) co_return fail(framework.error());

  std::shared_ptr<links::Link> link = target->link;
  std::string command(plugins::plugin_list_command(*framework));
  auto reply = co_await links::link_command_text(std::move(link), std::move(command));
  if (!reply) co_return fail(reply.error());
  // Read, and the answer written as text straight from the records, on the reply lane when the
  // reply is large; the records are let go before it returns.
  auto read = [&text = *reply, oxide = *framework == plugins::PluginFramework::oxide]() -> Result<nlohmann::json> {
    auto list = oxide ? plugins::parse_oxide_plugins(text) : plugins::parse_carbon_plugins(text);
    if (!list) {
      platform::release_reply_memory(text.size());
      return fail(list.error());
    }
    nlohmann::json answer = raw_json(plugins::plugins_text(*list));
    *list = std::vector<plugins::Plugin>();  // `= {}` would keep the capacity
    platform::release_reply_memory(text.size());
    return answer;
  };
  co_return co_await platform::read_reply(reply->size(), std::move(read));
}

CommandResult plugin_action(Call call) {
  auto name = arg_str(call.args, "name");
  if (!name) co_return fail(name.error());
  auto action_text = arg_str(call.args, "action");
  if (!action_text) co_return fail(action_text.error());

  auto target = target_link(*call.app, call.server);
  if (!target) co_return fail(target.error());
  const auto framework = require_plugin_framework(*target->link);
  if (!framework) co_return fail(framework.error());
  const auto action = plugins::parse_plugin_action(*action_text);
  if (!action) co_return fail(action.error());
  // Only a checked name may reach the console line: no spaces, quotes, separators or line breaks.
  const auto checked = plugins::check_plugin_name(*name);
  if (!checked) co_return fail(checked.error());
  if (*checked == "*" && *action != plugins::PluginAction::reload) {
    co_return fail(std::string(plugins::only_reload_all_text));
  }

  // A framework that answers with an Error reply refused the action: its words are the failure.
  // Any other reply is the answer, for the page to show beside what the list then says.
  std::string command = plugins::plugin_command(*framework, *action, *checked);
  co_return co_await send_action(target->link, std::move(command));
}

CommandResult plugin_updates(Call call) {
  auto plugins = arg_plugins(call.args);
  if (!plugins) co_return fail(plugins.error());
  std::vector<updates::UpdateQuery> queries;
  queries.reserve(plugins->size());
  for (auto& p : *plugins) {
    queries.push_back({std::move(p.name), std::move(p.title), std::move(p.version)});
  }
  std::shared_ptr<updates::UpdatesState> state = call.app->updates;
  auto checked = co_await updates::check_plugin_updates(std::move(state), std::move(queries));
  if (!checked) co_return fail(checked.error());
  co_return updates::plugin_updates_json(*checked);
}

}  // namespace brimvale::api
