// The Steam store: its two tables, the Steam HTTP client, and reading and removing the stored key.
#include "log/log.hpp"
#include "platform/secret.hpp"
#include "steam/steam.hpp"

namespace brimvale::steam {
namespace {

constexpr const char* create_tables =
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "    name  TEXT PRIMARY KEY,\n"
    "    value TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS steam_profiles (\n"
    "    steam_id TEXT PRIMARY KEY,\n"
    "    checked  INTEGER NOT NULL,\n"
    "    data     TEXT NOT NULL\n"
    ");";

constexpr std::string_view log_target = "brimvale_lib";

// A key stored in the clear (by hand, or by a build that fell back to plain text) is sealed in
// place. Whatever goes wrong leaves the value as it is with a warn record; it never stops the
// set-up, and the key is still read as plain text.
void seal_stored_key(SQLite::Database& db, const platform::SecretProtector& secrets) {
  try {
    std::optional<std::string> stored;
    {
      SQLite::Statement query(db, "SELECT value FROM settings WHERE name = 'steam_api_key'");
      if (query.executeStep()) stored = db::read_text(query, 0);
    }
    if (!stored || stored->starts_with(platform::protected_secret_prefix)) return;
    auto sealed = platform::protect_secret(secrets, *stored);
    if (!sealed) {
      log::warn(log_target, "Could not protect the stored Steam API key on this computer; it stays as it was.");
      return;
    }
    SQLite::Statement update(db, "UPDATE settings SET value = ?1 WHERE name = 'steam_api_key'");
    update.bind(1, *sealed);
    update.exec();
  } catch (const std::exception& e) {
    log::warn(log_target, "Could not protect the stored Steam API key: {}", e.what());
  }
}

}  // namespace

platform::HttpClientOptions steam_client_options(std::optional<std::string_view> base_override) {
  auto options = steam_client_options();
  if (!base_override || base_override->empty()) return options;
  if (auto origin = platform::loopback_http_origin(*base_override)) {
    options.base_address = std::move(*origin);
  } else {
    log::warn(log_target, "Ignoring {}: only http://127.0.0.1 addresses can stand in for the Steam Web API.",
              steam_api_base_variable);
  }
  return options;
}

platform::HttpClientOptions steam_client_options() {
  platform::HttpClientOptions options;
  options.user_agent = std::string(platform::default_user_agent);
  options.timeout = platform::default_request_timeout;
  options.base_address = std::string(steam_api_origin);
  options.secret_query_keys = {"key"};
  return options;
}

Result<std::unique_ptr<SteamStore>> open_steam_store(const std::filesystem::path& path,
                                                     std::shared_ptr<const platform::SecretProtector> secrets,
                                                     platform::HttpClientOptions client_options) {
  if (!secrets) return fail("No secret protector was given.");
  auto db = db::open_store_connection(path);
  if (!db) return fail(db.error());
  auto created = db::guarded("", [&] { db->exec(create_tables); });
  if (!created) return fail(created.error());
  seal_stored_key(*db, *secrets);
  auto client = platform::HttpClient::create(std::move(client_options));
  if (!client) return fail(client.error());
  return std::make_unique<SteamStore>(std::move(*db), std::move(*client), std::move(secrets));
}

std::optional<std::string> read_steam_api_key(SteamStore& store) {
  auto stored = db::guarded("", [&] {
    return store.connection.with([](SQLite::Database& db) -> std::optional<std::string> {
      SQLite::Statement query(db, "SELECT value FROM settings WHERE name = 'steam_api_key'");
      if (!query.executeStep()) return std::nullopt;
      return db::read_text(query, 0);
    });
  });
  if (!stored || !*stored) return std::nullopt;
  return platform::unprotect_secret(*store.secrets, **stored);
}

bool has_steam_api_key(SteamStore& store) { return read_steam_api_key(store).has_value(); }

Result<void> remove_steam_api_key(SteamStore& store) {
  return db::guarded("", [&] {
    // A hold of the lock each: the second delete, when it finds the file locked, is run again
    // after a pause, which would not be safe in a hold that has committed the first.
    store.connection.with([](SQLite::Database& db) { db.exec("DELETE FROM settings WHERE name = 'steam_api_key'"); });
    store.connection.with([](SQLite::Database& db) { db.exec("DELETE FROM steam_profiles"); });
  });
}

}  // namespace brimvale::steam
