// Steam: the Web API key and profile cache store, with the one HTTP client for the Steam Web API.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "db/database.hpp"
#include "platform/http_client.hpp"

namespace brimvale::platform {
class SecretProtector;
}

namespace brimvale::steam {

// Scheme and host of the Steam Web API, with no path and no trailing slash.
inline constexpr std::string_view steam_api_origin = "https://api.steampowered.com";

// The Steam client's settings: the program's user agent, the 15 s time-out of a whole request,
// the Steam Web API origin as base address (tests point it elsewhere), and "key" as the secret
// query parameter that descriptions of requests hide.
platform::HttpClientOptions steam_client_options();

// The Steam store: its own connection to the database file behind its own mutex (tables
// settings and steam_profiles), the HTTP client of every Steam Web API request, and the
// protector of the stored key. Built by open_steam_store; kept for the run. The client is shared
// by all tasks without a lock and is never null.
struct SteamStore {
  SteamStore(SQLite::Database db, std::shared_ptr<platform::HttpClient> client,
             std::shared_ptr<const platform::SecretProtector> secrets)
      : connection(std::move(db)), client(std::move(client)), secrets(std::move(secrets)) {}

  db::LockedConnection connection;
  std::shared_ptr<platform::HttpClient> client;
  std::shared_ptr<const platform::SecretProtector> secrets;
};

// Opens the store on the database file at `path`: creates the tables settings and
// steam_profiles when missing (no migrations), then builds the HTTP client from
// `client_options`. Failure: the database library's text, or "HTTP client: " and the cause when
// the client cannot be built (both fatal at set-up). Any thread; at set-up on the main thread.
Result<std::unique_ptr<SteamStore>> open_steam_store(
    const std::filesystem::path& path, std::shared_ptr<const platform::SecretProtector> secrets,
    platform::HttpClientOptions client_options = steam_client_options());

// The stored Web API key in plain text, or none: no key row, a database error, a value that is
// not text, or one that cannot be unprotected on this computer. A stored value without the
// protected prefix is returned as it is. Locks the store for the one query; unprotects after
// releasing it. Never logs the key. Any thread.
std::optional<std::string> read_steam_api_key(SteamStore& store);

// Whether read_steam_api_key finds a key. Any thread.
bool has_steam_api_key(SteamStore& store);

// Deletes the stored key, then empties the profile cache (two statements, no transaction).
// Deleting when nothing is stored succeeds. Failure: the database library's text; when the
// second statement fails the key is already gone. Locks the store for both statements.
// Any thread.
Result<void> remove_steam_api_key(SteamStore& store);

// The target of a Web API request, relative to the client's base address: "/", the path, "?"
// and the query pairs joined with "&" in the given order. In a key, "[" becomes "%5B" and "]"
// becomes "%5D"; values are used as they are (the key, the ids and the fixed values need no
// escaping). Pure.
std::string steam_url(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query);

// "Couldn't reach Steam: " followed by the client's short description of the failure kind,
// and nothing else: never the request, its key or the underlying cause. Pure.
std::string steam_transport_error(const platform::HttpError& error);

}  // namespace brimvale::steam
