// Saving a Steam Web API key: its form, the test request, and storing it protected.
#include <algorithm>

#include <fmt/format.h>

#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "steam/steam.hpp"

namespace brimvale::steam {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string key_refused_text() { return fmt::format("Steam didn't accept that key. Check it on {}.", key_page_address); }

std::string key_test_status_text(int status) {
  return fmt::format("Steam answered with an error ({}). Try again in a minute.", status);
}

bool is_steam_api_key(std::string_view key) {
  return key.size() == 32 && std::all_of(key.begin(), key.end(), is_hex_digit);
}

boost::asio::awaitable<Result<void>> save_steam_api_key(SteamStore& store, std::string key) {
  if (!is_steam_api_key(key)) co_return fail(std::string(malformed_key_text));

  Query query = {{"key", key}, {"steamids", std::string(key_test_steam_id)}};
  std::string target = steam_url(bans_path, query);
  // Only the status counts, so the transfer ends as soon as it is known.
  auto answer = co_await store.client->get(std::move(target), platform::HttpReadBody::never);
  if (!answer) co_return fail(steam_transport_error(answer.error()));
  const int status = answer->status;
  if (status == 401 || status == 403) co_return fail(key_refused_text());
  if (status != 200) co_return fail(key_test_status_text(status));

  auto sealed = platform::protect_secret(*store.secrets, key);
  if (!sealed) co_return fail(std::string(key_not_protected_text));

  // One hold of the lock per statement: a statement that finds the file locked is run again after
  // a pause, which is safe only while its hold has committed nothing, so the emptying must not
  // share a hold with the upsert that committed before it.
  // The writes run on the blocking pool: a database locked by another process makes them wait,
  // and a task worker that waited would hold up every page command and console reply.
  auto write = [&store, &sealed]() -> Result<void> {
    auto upserted = db::guarded("", [&] {
      store.connection.with([&](SQLite::Database& db) {
        SQLite::Statement upsert(db,
                                 "INSERT INTO settings (name, value) VALUES ('steam_api_key', ?1)\n"
                                 "ON CONFLICT (name) DO UPDATE SET value = excluded.value");
        upsert.bind(1, *sealed);
        upsert.exec();
      });
    });
    if (!upserted) return fail(upserted.error());
    auto emptied = db::guarded("", [&] {
      store.connection.with([](SQLite::Database& db) { db.exec("DELETE FROM steam_profiles"); });
    });
    if (!emptied) return fail(emptied.error());
    return Result<void>();
  };
  auto written = co_await platform::default_runtime().run_blocking(std::move(write));
  co_return written;
}

}  // namespace brimvale::steam
