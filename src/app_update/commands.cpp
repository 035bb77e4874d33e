// The two update commands of the window: app_update_check and app_update_install.
#include <nlohmann/json.hpp>

#include "app_update/app_update.hpp"
#include "base/config.hpp"
#include "log/log.hpp"
#include "platform/folders.hpp"
#include "platform/page_text.hpp"

namespace brimvale::app_update {

UpdaterSettings updater_settings(const AppConfig& config) {
  UpdaterSettings settings;
  settings.endpoints = config.update_endpoints;
  settings.pubkey = config.update_pubkey;
  settings.current_version = config.version;
  settings.data_dir = platform::data_dir(config.identifier).value_or(std::filesystem::path());
  return settings;
}

// The feed is outside text, up to its size limit: what reaches the window of it, the offered
// version and the failure sentences that quote it, is cut as every outside text is.
boost::asio::awaitable<Result<std::string>> app_update_check(UpdaterSettings settings) {
  auto updater = Updater::create(std::move(settings));
  if (!updater) co_return fail(platform::page_text(updater.error()));
  auto found = co_await (*updater)->check();
  if (!found) co_return fail(platform::page_text(std::string(check_failed_prefix) + found.error()));
  if (!*found) co_return std::string("null");
  // The members in this order, which the window does not rely on but people reading it do.
  nlohmann::ordered_json answer;
  answer["version"] = platform::page_text((*found)->version);
  answer["current"] = (*found)->current;
  answer["canInstall"] = true;
  co_return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

boost::asio::awaitable<Result<void>> app_update_install(UpdaterSettings settings) {
  auto updater = Updater::create(std::move(settings));
  if (!updater) co_return fail(platform::page_text(updater.error()));
  auto found = co_await (*updater)->check();
  if (!found) co_return fail(platform::page_text(std::string(check_failed_prefix) + found.error()));
  if (!*found) co_return fail(std::string(up_to_date_text));
  AvailableUpdate update = std::move(**found);
  log::info(log_target, "Installing Brimvale {}", update.version);
  auto installed = co_await (*updater)->download_and_install(std::move(update));
  if (!installed) {
    if (installed.error() == no_manifest_text) co_return fail(installed.error());
    co_return fail(platform::page_text(std::string(install_failed_prefix) + installed.error()));
  }
  co_return Result<void>();
}

}  // namespace brimvale::app_update
