// Steam profile lookups: fresh profiles from the cache, the others fetched in batches and stored.
#include <algorithm>
#include <limits>

#include <sqlite3.h>

#include "platform/runtime.hpp"
#include "steam/steam.hpp"

namespace brimvale::steam {

bool is_lookup_steam_id(std::string_view text) {
  return text.size() == 17 && text.starts_with("7656") &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> lookup_ids(std::vector<std::string> steam_ids) {
  std::erase_if(steam_ids, [](const std::string& id) { return !is_lookup_steam_id(id); });
  std::sort(steam_ids.begin(), steam_ids.end());
  steam_ids.erase(std::unique(steam_ids.begin(), steam_ids.end()), steam_ids.end());
  return steam_ids;
}

std::map<std::string, SteamInfo> load_cached_profiles(SteamStore& store, const std::vector<std::string>& steam_ids,
                                                      std::int64_t now) {
  if (steam_ids.empty()) return {};
  // A cutoff below the smallest integer cannot be meant: nothing that old is fresh anyway.
  const std::int64_t cutoff = now < std::numeric_limits<std::int64_t>::min() + profile_lifetime_seconds
                                  ? std::numeric_limits<std::int64_t>::min()
                                  : now - profile_lifetime_seconds;
  // Filled inside the work: a read that found the file locked is run again from nothing.
  return store.connection.with([&](SQLite::Database& db) {
    std::map<std::string, SteamInfo> cached;
    std::optional<SQLite::Statement> query;
    try {
      query.emplace(db, "SELECT data FROM steam_profiles WHERE steam_id = ?1 AND checked > ?2");
    } catch (const std::exception&) {
      return cached;  // every id is fetched again
    }
    for (const std::string& id : steam_ids) {
      try {
        query->tryReset();  // a failure of the previous id must not fail this one
        query->bind(1, id);
        query->bind(2, cutoff);
        if (!query->executeStep()) continue;
        auto info = read_steam_info(db::read_text(*query, 0));
        if (info) cached.insert_or_assign(id, std::move(*info));
      } catch (const std::exception&) {
        // This id counts as not cached.
      }
    }
    return cached;
  });
}

void store_profiles(SteamStore& store, const std::vector<SteamInfo>& profiles) {
  if (profiles.empty()) return;
  std::vector<std::string> texts;
  texts.reserve(profiles.size());
  for (const SteamInfo& info : profiles) texts.push_back(steam_info_text(info));

  store.connection.with([&](SQLite::Database& db) {
    // One transaction for the batch; when it cannot begin, the rows are still written one by one.
    bool in_transaction = false;
    try {
      db.exec("BEGIN");
      in_transaction = true;
    } catch (const std::exception&) {
    }
    try {
      SQLite::Statement upsert(db,
                               "INSERT INTO steam_profiles (steam_id, checked, data) VALUES (?1, ?2, ?3)\n"
                               "ON CONFLICT (steam_id) DO UPDATE SET checked = excluded.checked, data = excluded.data");
      for (std::size_t i = 0; i < profiles.size(); ++i) {
        try {
          upsert.tryReset();  // a failure of the previous row must not fail this one
          upsert.bind(1, profiles[i].steam_id);
          upsert.bind(2, profiles[i].checked);
          upsert.bind(3, texts[i]);
          upsert.exec();
        } catch (const std::exception&) {
          // A row that cannot be written is skipped; the profile is still answered.
        }
      }
    } catch (const std::exception&) {
    }
    if (!in_transaction) return;
    try {
      db.exec("COMMIT");
    } catch (const std::exception&) {
      try {
        if (sqlite3_get_autocommit(db.getHandle()) == 0) db.exec("ROLLBACK");
      } catch (const std::exception&) {
      }
    }
  });
}

boost::asio::awaitable<Result<SteamLookup>> lookup_steam_infos(SteamStore& store, std::vector<std::string> steam_ids,
                                                             std::int64_t now) {
  // Store work runs on the blocking pool: a database locked by another process makes it wait,
  // and a task worker that waited would hold up every page command and console reply.
  SteamLookup lookup;
  auto read_key = [&store] { return read_steam_api_key(store); };
  auto key = co_await platform::default_runtime().run_blocking(std::move(read_key));
  if (!key) co_return lookup;
  lookup.enabled = true;

  const std::vector<std::string> ids = lookup_ids(std::move(steam_ids));
  auto read_cached = [&store, &ids, now] { return load_cached_profiles(store, ids, now); };
  auto cached = co_await platform::default_runtime().run_blocking(std::move(read_cached));
  std::vector<std::string> missing;
  for (const std::string& id : ids) {
    if (!cached.contains(id)) missing.push_back(id);
  }

  for (std::size_t start = 0; start < missing.size(); start += max_ids_per_request) {
    const auto first = missing.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = missing.begin() + static_cast<std::ptrdiff_t>(std::min(missing.size(), start + max_ids_per_request));
    std::vector<std::string> batch(first, last);
    auto fetched = co_await fetch_profiles(*store.client, *key, std::move(batch), now);
    if (!fetched) co_return fail(fetched.error());
    auto write = [&store, &profiles = *fetched] { store_profiles(store, profiles); };
    co_await platform::default_runtime().run_blocking(std::move(write));
    for (SteamInfo& info : *fetched) {
      std::string id = info.steam_id;
      cached.insert_or_assign(std::move(id), std::move(info));
    }
  }

  for (const std::string& id : ids) {
    auto found = cached.find(id);
    if (found != cached.end()) lookup.players.push_back(std::move(found->second));
  }
  co_return lookup;
}

}  // namespace brimvale::steam
