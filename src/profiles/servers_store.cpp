// The servers table: creating it, its column migrations and the start-up protection of passwords.
#include <SQLiteCpp/Transaction.h>

#include <utility>
#include <vector>

#include "platform/secret.hpp"
#include "profiles/profiles.hpp"

namespace brimvale::profiles {
namespace {

constexpr const char* create_servers_table =
    "CREATE TABLE IF NOT EXISTS servers ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "name TEXT NOT NULL, "
    "host TEXT NOT NULL, "
    "port INTEGER NOT NULL, "
    "has_password INTEGER NOT NULL DEFAULT 0, "
    "last_used INTEGER"
    ");";

void migrate(SQLite::Database& db) {
  db.exec(create_servers_table);
  if (!db::column_exists(db, "servers", "password")) {
    // Rows from before the column claim passwords they no longer have: the flag is reset in the
    // same transaction, so an interrupted start cannot leave the column without the reset.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
    db.exec("ALTER TABLE servers ADD COLUMN password TEXT; UPDATE servers SET has_password = 0;");
    transaction.commit();
  }
  if (!db::column_exists(db, "servers", "color")) db.exec("ALTER TABLE servers ADD COLUMN color TEXT;");
}

}  // namespace

Result<std::unique_ptr<ProfileStore>> open_servers_store(
    const std::filesystem::path& path, std::shared_ptr<const platform::SecretProtector> secrets) {
  if (!secrets) return fail("No secret protector was given.");
  auto db = db::open_store_connection(path);
  if (!db) return fail(db.error());
  auto migrated = db::guarded("", [&] { migrate(*db); });
  if (!migrated) return fail(migrated.error());
  auto converted = protect_stored_passwords(*db, *secrets);
  if (!converted) return fail(converted.error());
  return std::make_unique<ProfileStore>(std::move(*db), std::move(secrets));
}

Result<void> protect_stored_passwords(SQLite::Database& db, const platform::SecretProtector& secrets) {
  return db::guarded("", [&] {
    std::vector<std::pair<std::int64_t, std::string>> plain;
    {
      SQLite::Statement query(db, "SELECT id, password FROM servers WHERE password IS NOT NULL");
      while (query.executeStep()) {
        auto id = db::read_int64(query, 0);
        auto password = db::read_text(query, 1);
        if (!password.starts_with(platform::protected_secret_prefix))
          plain.emplace_back(id, std::move(password));
      }
    }
    for (const auto& [id, password] : plain) {
      // A password that cannot be protected now keeps its row unchanged; the next start retries.
      auto sealed = platform::protect_secret(secrets, password);
      if (!sealed || *sealed == password) continue;
      SQLite::Statement update(db, "UPDATE servers SET password = ?1 WHERE id = ?2");
      update.bind(1, *sealed);
      update.bind(2, id);
      update.exec();
    }
  });
}

}  // namespace brimvale::profiles
