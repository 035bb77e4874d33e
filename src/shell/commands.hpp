// The command handler: the local commands the page calls by name.
#pragma once

#include <string>

#include "shell/bridge.hpp"

namespace brimvale::shell {

class ShellApp;

// Serves one call of the page; main thread. Unknown names answer "Command {} not found"; an
// argument that cannot be bound answers "invalid args `{}` for command `{}`: {}". api_invoke,
// app_update_check and app_update_install run as their own tasks on the default runtime and
// answer `reply` from a worker thread when done (a successful install never answers: the
// program ends); every other command answers before it returns. desktop_settings also sends the
// page the desktop state ("desktop://state") once the settings are stored.
void invoke_handler(ShellApp& app, const std::string& command, const std::string& args_json,
                    CommandReply reply);

}  // namespace brimvale::shell
