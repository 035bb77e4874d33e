// Test fixture: a Steam store on a sandboxed database whose client talks to the fake Steam.
#pragma once

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <string>

#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "steam/steam.hpp"
#include "support/fake_steam.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"

namespace brimvale::test {

using steam::SteamStore;

// Each test gets a sandbox directory holding the database file and a key folder, a fake Steam
// server, and a store opened on that file whose client sends to the fake.
class SteamFixture : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The protector must exist before reopen, which hands it to the store.
    secrets_ = platform::SecretProtector::create(dir() / "keys");
    reopen();
  }

  // Opens the store again on the same file (the way the next start would).
  void reopen(std::shared_ptr<const platform::SecretProtector> secrets = nullptr) {
    // Resetting first means a failed open leaves store_ empty rather than holding the previous
    // store.
    store_.reset();
    // A protector passed in, such as one that refuses to seal, is used by this store only; the
    // fixture's own stays for store_key.
    auto opened = steam::open_steam_store(db_path(), secrets ? secrets : secrets_, client_options());
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  platform::HttpClientOptions client_options() const {
    auto o = steam::steam_client_options();
    // Keeps the other Steam client settings and only redirects requests to the fake's origin.
    o.base_address = fake_->origin();
    return o;
  }

  std::filesystem::path db_path() const { return dir() / "fenmark.db"; }
  SteamStore& store() { return *store_; }
  FakeSteam& fake() { return *fake_; }
  const platform::SecretProtector& secrets() const { return *secrets_; }

  // Each helper opens its own raw connection, apart from the store's, so its writes reach the
  // store as another connection's changes.
  void run(const std::string& sql) { open_raw(db_path()).exec(sql); }
  std::int64_t count(const std::string& table) {
    return open_raw(db_path()).execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
  }
  // The raw stored value of the key, or none.
  std::optional<std::string> stored_key_value() {
    auto db = open_raw(db_path());
    SQLite::Statement q(db, "SELECT value FROM settings WHERE name = 'steam_api_key'");
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  }
  void store_key_value(const std::string& value) {
    auto db = open_raw(db_path());
    SQLite::Statement upsert(db, "INSERT OR REPLACE INTO settings (name, value) VALUES ('steam_api_key', ?1)");
    upsert.bind(1, value);
    upsert.exec();
  }
  // Seals the key with the same protector the store uses, so read_steam_api_key can open it.
  void store_key(const std::string& key) { store_key_value(*platform::protect_secret(secrets(), key)); }

  void put_profile(const std::string& id, std::int64_t checked, const std::string& data) {
    auto db = open_raw(db_path());
    // INSERT OR REPLACE overwrites any earlier row for the same id.
    SQLite::Statement put(db, "INSERT OR REPLACE INTO steam_profiles (steam_id, checked, data) VALUES (?1, ?2, ?3)");
    put.bind(1, id);
    put.bind(2, checked);
    put.bind(3, data);
    put.exec();
  }
  std::optional<std::string> profile_data(const std::string& id) {
    auto db = open_raw(db_path());
    SQLite::Statement q(db, "SELECT data FROM steam_profiles WHERE steam_id = ?1");
    q.bind(1, id);
    if (!q.executeStep()) return std::nullopt;
    return q.getColumn(0).getString();
  }

  template <class T>
  T block_on(boost::asio::awaitable<T> task) {
    return platform::default_runtime().block_on(std::move(task));
  }

 private:
  // Created with the fixture object, before SetUp, so client_options can read its origin during
  // the first reopen.
  std::unique_ptr<FakeSteam> fake_ = FakeSteam::create();
  std::shared_ptr<const platform::SecretProtector> secrets_;
  std::unique_ptr<SteamStore> store_;
};

}  // namespace brimvale::test
