// The command handler: the local commands the page calls by name.
#include "shell/commands.hpp"

#include <QCoreApplication>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "desktop/desktop.hpp"
#include "platform/strict_json.hpp"
#include "shell/shell_app.hpp"

namespace brimvale::shell {
namespace {

using json = nlohmann::json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The value of `key` in the call's argument object, or the binding error.
Result<json> bind_arg(const std::string& args_json, std::string_view command, std::string_view key) {
  auto args = parse_strict_json(args_json.empty() ? "{}" : args_json);
  if (!args) return fail(invalid_args(key, command, args.error()));
  if (!args->is_object()) return fail(invalid_args(key, command, "the arguments are not an object"));
  auto it = args->find(key);
  if (it == args->end()) {
    return fail(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
  }
  return *it;
}

template <class T, class Reader>
void store_report(const std::string& args_json, const std::string& command, std::string_view key, Reader read,
                  const CommandReply& reply, const std::function<void(T)>& store) {
  auto value = bind_arg(args_json, command, key);
  if (!value) return reply.reject(value.error());
  auto parsed = read(*value);
  if (auto* reason = std::get_if<std::string>(&parsed))
    return reply.reject(invalid_args(key, command, *reason));
  store(std::get<T>(std::move(parsed)));
  reply.resolve("null");
}

}  // namespace

void invoke_handler(ShellApp& app, const std::string& command, const std::string& args_json,
                    CommandReply reply) {
  if (command == "desktop_status") {
    store_report<desktop::Status>(args_json, command, "status", desktop::read_status, reply,
                                  [&app](desktop::Status s) { app.desktop().set_status(std::move(s)); });
  } else if (command == "desktop_settings") {
    store_report<desktop::Settings>(args_json, command, "settings", desktop::read_settings, reply,
                                    [&app](desktop::Settings s) { app.desktop().set_settings(s); });
  } else if (command == "desktop_hide") {
    hide_main_window(app);
    reply.resolve("null");
  } else if (command == "desktop_quit") {
    app.desktop().stop_keep_awake();
    reply.resolve("null");
    QCoreApplication::exit(0);
  } else {
    reply.reject(fmt::format("Command {} not found", command));
  }
}

}  // namespace brimvale::shell
