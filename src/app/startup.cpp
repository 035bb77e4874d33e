// Start-up pieces outside the Qt shell.
#include "app/startup.hpp"

#include "base/config.hpp"
#include "app/setup.hpp"
#include "db/database.hpp"
#include "log/log.hpp"
#include "platform/folders.hpp"
#include "steam/steam.hpp"
#include "updates/updates.hpp"

#include <cstdlib>

namespace brimvale {

// None when the per-user log folder cannot be resolved; nothing on disk is created or checked.
std::optional<std::filesystem::path> log_file_path() {
  auto dir = platform::log_dir(app_identifier);
  if (!dir) return std::nullopt;
  return *dir / "brimvale.log";
}

// An unresolved folder gives this fixed text; otherwise the result is whatever install_file_log
// returns for that folder.
std::optional<std::string> install_program_log() {
  auto dir = platform::log_dir(app_identifier);
  if (!dir) return std::string("unable to resolve the log folder: HOME is not set");
  return log::install_file_log(*dir);
}

namespace {

// The plugin sites, or the loopback stand-ins that end-to-end tests name in the environment.
updates::UpdateSites plugin_sites() {
  // update_sites_from fills `ignored` with the names of variables whose values it refused; each
  // one gets a warn record, and the sites are used without it.
  std::vector<std::string> ignored;
  auto sites = updates::update_sites_from(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      },
      ignored);
  for (const auto& name : ignored) {
    log::warn("brimvale_lib::updates",
              "Ignoring {}: only http://127.0.0.1 addresses can stand in for a plugin site.", name);
  }
  return sites;
}

}  // namespace

Result<std::shared_ptr<ServerApp>> app_setup() {
  auto dir = platform::data_dir(app_identifier);
  if (!dir) return fail("unable to resolve the application data folder: HOME is not set");
  // The Steam base stays none unless the variable is set; a null protector makes the set-up use
  // the current user's.
  std::optional<std::string_view> steam_base;
  if (const char* value = std::getenv(std::string(steam::steam_api_base_variable).c_str()))
    steam_base = value;
  auto app = build_server_app(
      SetupOptions{*dir, nullptr, steam::steam_client_options(steam_base), plugin_sites()});
  // The loops start only when the set-up succeeded; a failure is returned untouched.
  if (app) start_background_loops(*app);
  return app;
}

void stop_background_work() { db::stop_store_work(); }

}  // namespace brimvale
