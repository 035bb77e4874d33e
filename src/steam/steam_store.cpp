// The Steam store: its two tables, the Steam HTTP client, and reading and removing the stored key.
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

}  // namespace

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
    store.connection.with([](SQLite::Database& db) {
      db.exec("DELETE FROM settings WHERE name = 'steam_api_key'");
      db.exec("DELETE FROM steam_profiles");
    });
  });
}

std::string steam_url(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) {
  std::string url = "/";
  url.append(path);
  url.push_back('?');
  bool first = true;
  for (const auto& [key, value] : query) {
    if (!first) url.push_back('&');
    first = false;
    for (char c : key) {
      if (c == '[') {
        url.append("%5B");
      } else if (c == ']') {
        url.append("%5D");
      } else {
        url.push_back(c);
      }
    }
    url.push_back('=');
    url.append(value);
  }
  return url;
}

std::string steam_transport_error(const platform::HttpError& error) {
  return "Couldn't reach Steam: " + std::string(platform::http_error_description(error.kind));
}

}  // namespace brimvale::steam
