// Start-up pieces outside the Qt shell: the log file's place and the set-up hook.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <memory>

#include "base/result.hpp"

namespace brimvale {

// The per-user log folder joined with "brimvale.log"; none when the folder cannot be resolved.
// Neither creates nor checks the file.
std::optional<std::filesystem::path> log_file_path();

// Installs the file log in the per-user log folder. Returns the failure's text when the folder
// cannot be resolved or created.
std::optional<std::string> install_program_log();

struct ServerApp;

// The set-up hook, run on the main thread once the window exists: builds ServerApp in the
// per-user data folder, with the Steam client pointed at a loopback stand-in when
// BRIMVALE_STEAM_API_BASE names one, and starts the background loops. A failure's text is fatal
// for the program.
Result<std::shared_ptr<ServerApp>> app_setup();

// The program's end (Quit, the last window closed, an update's restart): the store work in flight
// stops (db::stop_store_work), so the process ends within moments whatever runs. A prune stops
// between chunks, or its chunk in flight is rolled back, and is started again by the next save
// that finds it due (at the next start, the start-up prune); the history index's build is
// interrupted, leaving no index, and starts again at the next start. What committed stays; a
// write cut short is rolled back whole. Returns at once. Any thread.
void stop_background_work();

}  // namespace brimvale
