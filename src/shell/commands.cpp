// The command handler: the local commands the page calls by name.
#include "shell/commands.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QDesktopServices>
#include <QUrl>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "api/dispatch.hpp"
#include "app_update/app_update.hpp"
#include "base/server_app.hpp"
#include "app/startup.hpp"
#include "desktop/desktop.hpp"
#include "diagnostics/diagnostics.hpp"
#include "links/links.hpp"
#include "platform/page_text.hpp"
#include "platform/runtime.hpp"
#include "platform/strict_json.hpp"
#include "shell/shell_app.hpp"
#include "shell/watcher.hpp"

namespace brimvale::shell {
namespace {

using json = nlohmann::json;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// The call's argument object (none or null: an object without members), or the binding error
// for `key`.
Result<json> parse_args(const std::string& args_json, std::string_view command, std::string_view key) {
  auto args = parse_strict_json(args_json.empty() ? "{}" : args_json);
  if (!args) return fail(invalid_args(key, command, args.error()));
  if (args->is_null()) return json::object();
  if (!args->is_object()) return fail(invalid_args(key, command, "the arguments are not an object"));
  return std::move(*args);
}

// The value of `key` in the call's argument object, or the binding error.
Result<json> bind_arg(const std::string& args_json, std::string_view command, std::string_view key) {
  auto args = parse_args(args_json, command, key);
  if (!args) return args;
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

// Rejection of a server command that arrives before the set-up has built the application.
constexpr std::string_view not_ready_text = "Brimvale is still starting. Try again in a moment.";

// An optional 64-bit signed integer argument: absent or null gives none.
Result<std::optional<std::int64_t>> bind_optional_id(const json& args, std::string_view command,
                                                     std::string_view key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::int64_t>();
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
      return fail(
          invalid_args(key, command, fmt::format("invalid value: integer `{}`, expected i64", it->dump())));
    return std::optional<std::int64_t>(it->get<std::int64_t>());
  }
  return fail(invalid_args(
      key, command, fmt::format("invalid type: {} `{}`, expected i64", it->type_name(), write_json(*it))));
}

// Answers with a command's JSON text or its failure sentence.
void settle(const CommandReply& reply, Result<std::string> outcome) {
  if (outcome) {
    reply.resolve(std::move(*outcome));
  } else {
    reply.reject(outcome.error());
  }
}

// One api_invoke call, run as its own task: binds cmd, args and server, dispatches, replies.
boost::asio::awaitable<void> run_api_invoke(std::shared_ptr<ServerApp> app, std::string args_json,
                                            CommandReply page_reply) {
  const std::string command = "api_invoke";
  // Every failure text of this command, the binding's included, has its URL secrets hidden.
  const CommandReply reply([page_reply](bool ok, std::string payload) {
    if (ok) {
      page_reply.resolve(std::move(payload));
    } else {
      page_reply.reject(diagnostics::scrub_urls(payload));
    }
  });
  try {
    auto args = parse_args(args_json, command, "cmd");
    if (!args) co_return reply.reject(args.error());
    auto cmd = args->find("cmd");
    if (cmd == args->end()) {
      co_return reply.reject(
          invalid_args("cmd", command, fmt::format("command {} missing required key {}", command, "cmd")));
    }
    if (!cmd->is_string()) {
      co_return reply.reject(invalid_args(
          "cmd", command,
          fmt::format("invalid type: {} `{}`, expected a string", cmd->type_name(), write_json(*cmd))));
    }
    auto server = bind_optional_id(*args, command, "server");
    if (!server) co_return reply.reject(server.error());
    if (!app) co_return reply.reject(std::string(not_ready_text));

    std::string name = cmd->get<std::string>();
    json routed = args->contains("args") ? (*args)["args"] : json();
    std::optional<std::int64_t> selected = *server;
    auto outcome = co_await api::api_invoke(std::move(app), std::move(name), std::move(routed), selected);
    settle(reply, std::move(outcome));
  } catch (const std::exception& e) {
    reply.reject(platform::page_text(e.what()));
  }
}

// The updater's settings from the configuration; an install ends the program through the event
// loop, so the shell's clean-up runs before the process exits with 0.
app_update::UpdaterSettings update_settings(const ShellApp& app) {
  auto settings = app_update::updater_settings(app.config());
  settings.end_program = [] {
    if (auto* core = QCoreApplication::instance())
      QMetaObject::invokeMethod(core, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  };
  return settings;
}

boost::asio::awaitable<void> run_update_check(app_update::UpdaterSettings settings, CommandReply reply) {
  try {
    auto answer = co_await app_update::app_update_check(std::move(settings));
    settle(reply, std::move(answer));
  } catch (const std::exception& e) {
    reply.reject(platform::page_text(e.what()));
  }
}

boost::asio::awaitable<void> run_update_install(app_update::UpdaterSettings settings, CommandReply reply) {
  try {
    auto installed = co_await app_update::app_update_install(std::move(settings));
    // On success the program is ending and the new version starting: no answer is due.
    if (!installed) reply.reject(installed.error());
  } catch (const std::exception& e) {
    reply.reject(platform::page_text(e.what()));
  }
}

// The system's file manager through Qt; never a shell.
class DesktopOpener final : public diagnostics::Opener {
 public:
  std::optional<std::string> reveal(const std::filesystem::path& item) override {
    // Qt offers no portable "select this file"; the folder that holds it is opened instead.
    return open(item.parent_path());
  }
  std::optional<std::string> open(const std::filesystem::path& path) override {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string()))))
      return std::nullopt;
    return fmt::format("Could not open {} in the file manager.", path.string());
  }
};

void diagnostics_report(ShellApp& app, const CommandReply& reply) {
  const std::size_t connected = app.server_app() ? links::connected_count(*app.server_app()->links) : 0;
  const std::string report =
      diagnostics::diagnostics_report(qWebEngineChromiumVersion(), connected, log_file_path());
  reply.resolve(write_json(json(report)));
}

void diagnostics_log_error(const std::string& args_json, const std::string& command,
                           const CommandReply& reply) {
  auto value = bind_arg(args_json, command, "message");
  if (!value) return reply.reject(value.error());
  if (!value->is_string()) {
    return reply.reject(invalid_args(
        "message", command,
        fmt::format("invalid type: {} `{}`, expected a string", value->type_name(), write_json(*value))));
  }
  diagnostics::diagnostics_log_error(value->get<std::string>());
  reply.resolve("null");
}

}  // namespace

void invoke_handler(ShellApp& app, const std::string& command, const std::string& args_json,
                    CommandReply reply) {
  if (command == "desktop_status") {
    store_report<desktop::Status>(args_json, command, "status", desktop::read_status, reply,
                                  [&app](desktop::Status s) { app.desktop().set_status(std::move(s)); });
  } else if (command == "desktop_settings") {
    // The page sends its settings at every start: it learns here what its options do on this
    // desktop now. Told as an event, like every later change, so that it reads them in order.
    store_report<desktop::Settings>(args_json, command, "settings", desktop::read_settings, reply,
                                    [&app](desktop::Settings s) {
                                      app.desktop().set_settings(s);
                                      desktop::publish_desktop_state(app);
                                    });
  } else if (command == "desktop_hide") {
    desktop::desktop_hide(app);
    reply.resolve("null");
  } else if (command == "desktop_quit") {
    // The loop ends after this call returns, so the reply may still reach the page.
    desktop::desktop_quit(app);
    reply.resolve("null");
  } else if (command == "api_invoke") {
    // Each call is its own task; the reply comes from a worker thread when it is done.
    std::shared_ptr<ServerApp> server_app = app.server_app();
    platform::default_runtime().spawn(run_api_invoke(std::move(server_app), args_json, std::move(reply)));
  } else if (command == "watch_server") {
    auto args = parse_args(args_json, command, "id");
    if (!args) return reply.reject(args.error());
    auto id = bind_optional_id(*args, command, "id");
    if (!id) return reply.reject(id.error());
    watcher_of(app).watch(*id);
    reply.resolve("null");
  } else if (command == "diagnostics_report") {
    diagnostics_report(app, reply);
  } else if (command == "diagnostics_log_error") {
    diagnostics_log_error(args_json, command, reply);
  } else if (command == "diagnostics_open_folder") {
    DesktopOpener opener;
    auto opened = diagnostics::diagnostics_open_folder(log_file_path(), opener);
    if (!opened) return reply.reject(opened.error());
    reply.resolve("null");
  } else if (command == "app_update_check") {
    platform::default_runtime().spawn(run_update_check(update_settings(app), std::move(reply)));
  } else if (command == "app_update_install") {
    platform::default_runtime().spawn(run_update_install(update_settings(app), std::move(reply)));
  } else {
    reply.reject(fmt::format("Command {} not found", command));
  }
}

}  // namespace brimvale::shell
