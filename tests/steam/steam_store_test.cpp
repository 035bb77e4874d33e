// Tests of the Steam store: its tables, its HTTP client, the stored key, request targets and failure texts.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "steam/steam.hpp"
#include "support/fake_http.hpp"
#include "support/sandbox.hpp"
#include "support/schema.hpp"

namespace brimvale::steam {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ColumnInfo;

// A 32-character hex text used as the API key, so tests can compare stored values and request
// targets against it.
constexpr const char* key = "0123456789abcdefABCDEF0123456789";

// Each test gets a sandbox directory, a secret protector under dir()/keys and a store opened on
// fenmark.db whose client points at the fake server; the raw helpers open their own connection to
// change rows directly.
class SteamStoreTest : public test::Sandbox {
 protected:
  // Sandbox::SetUp runs first so that dir() exists; the protector is made before the store, which
  // takes it; a failed open is fatal in SetUp, so the test body does not run.
  void SetUp() override {
    Sandbox::SetUp();
    secrets_ = platform::SecretProtector::create(dir() / "keys");
    auto opened = open_steam_store(db_path(), secrets_, options());
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  // Only the base address is swapped for the fake's origin, so the time limit, user agent and
  // secret query keys stay as steam_client_options gives them.
  platform::HttpClientOptions options() const {
    auto o = steam_client_options();
    o.base_address = fake_->origin();
    return o;
  }
  fs::path db_path() const { return dir() / "fenmark.db"; }
  SteamStore& store() { return *store_; }
  test::FakeHttpServer& fake() { return *fake_; }
  const platform::SecretProtector& secrets() const { return *secrets_; }
  // Opens a new raw connection on each call, so the changes are written by a different connection
  // than the store's.
  void run(const std::string& sql) { test::open_raw(db_path()).exec(sql); }
  std::int64_t count(const std::string& table) {
    return test::open_raw(db_path()).execAndGet("SELECT COUNT(*) FROM " + table).getInt64();
  }
  // Name is the key of settings, so OR REPLACE keeps at most one steam_api_key row; the value is
  // written exactly as given, protected or not.
  void store_value(const std::string& value) {
    auto db = test::open_raw(db_path());
    SQLite::Statement upsert(db,
                             "INSERT OR REPLACE INTO settings (name, value) VALUES ('steam_api_key', ?1)");
    upsert.bind(1, value);
    upsert.exec();
  }
  // Writes one cached profile row with checked 1 and data '{}'; repeated calls still leave a
  // single row for this id.
  void cache_profile() { run("INSERT OR REPLACE INTO steam_profiles VALUES ('76561197960287930', 1, '{}')"); }

 private:
  // Made in the member initializer, before SetUp runs, so options() can read its origin; declared
  // before store_, so it is destroyed after the store.
  std::unique_ptr<test::FakeHttpServer> fake_ = test::FakeHttpServer::create();
  std::shared_ptr<const platform::SecretProtector> secrets_;
  std::unique_ptr<SteamStore> store_;
};

// A new file gets settings with the columns name and value and steam_profiles with steam_id,
// checked and data, with exactly the listed types and flags.
TEST_F(SteamStoreTest, NewFileGetsBothTables) {
  EXPECT_EQ(test::table_columns(db_path(), "settings"),
            (std::vector<ColumnInfo>{{"name", "TEXT", false, std::nullopt, 1}, {"value", "TEXT", true}}));
  EXPECT_EQ(test::table_columns(db_path(), "steam_profiles"),
            (std::vector<ColumnInfo>{{"steam_id", "TEXT", false, std::nullopt, 1},
                                     {"checked", "INTEGER", true},
                                     {"data", "TEXT", true}}));
  // Opening again leaves what is stored.
  store_value("plain");
  cache_profile();
  // Reopening with a new protector on the same keys directory must succeed and keep both rows, so
  // opening creates the tables only when they are missing.
  ASSERT_TRUE(open_steam_store(db_path(), platform::SecretProtector::create(dir() / "keys"), options()));
  EXPECT_EQ(count("settings"), 1);
  EXPECT_EQ(count("steam_profiles"), 1);
}

// The key is the one secret query key: it goes to the server unchanged, and describe_request shows
// it as [hidden] while the other pairs show in full.
TEST_F(SteamStoreTest, TheClientIsTheSteamClient) {
  const auto defaults = steam_client_options();
  EXPECT_EQ(defaults.user_agent, "Brimvale/0.9.4");
  EXPECT_EQ(defaults.timeout, 15s);
  EXPECT_EQ(defaults.base_address, "https://api.steampowered.com");
  EXPECT_EQ(defaults.secret_query_keys, std::vector<std::string>{"key"});

  fake().on("/ISteamUser/GetPlayerBans/v1/", test::fake_json(R"({"players":[]})"));
  const std::vector<std::pair<std::string, std::string>> query = {{"key", key},
                                                                  {"steamids", "76561197960287930"}};
  // steam_url adds the leading slash and keeps the pairs in the order given.
  const std::string target = steam_url("ISteamUser/GetPlayerBans/v1/", query);
  // block_on runs the asynchronous get on the default runtime until it finishes.
  auto result = platform::default_runtime().block_on(store().client->get(target));
  ASSERT_TRUE(result) << result.error().cause;
  EXPECT_EQ(result->status, 200);
  const auto requests = fake().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            std::string("/ISteamUser/GetPlayerBans/v1/?key=") + key + "&steamids=76561197960287930");
  EXPECT_EQ(requests[0].header("user-agent"), "Brimvale/0.9.4");
  EXPECT_EQ(
      store().client->describe_request(target),
      "GET " + fake().origin() + "/ISteamUser/GetPlayerBans/v1/?key=[hidden]&steamids=76561197960287930");
}

// A base address with a path is rejected when the client is built, and the message carries the
// "HTTP client:" prefix.
TEST_F(SteamStoreTest, ConstructorFailures) {
  auto bad_client = steam_client_options();
  bad_client.base_address = "https://api.steampowered.com/v1";
  auto opened =
      open_steam_store(dir() / "other.db", platform::SecretProtector::create(dir() / "keys"), bad_client);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "HTTP client: the base address must be an origin without a path");
  // The tables come first: they exist although the client could not be built.
  EXPECT_EQ(test::table_columns(dir() / "other.db", "settings").size(), 2u);

  // 4096 bytes of 'x' make an existing file that has no SQLite header; the open fails with
  // SQLite's own message.
  std::ofstream(dir() / "junk.db") << std::string(4096, 'x');
  opened = open_steam_store(dir() / "junk.db", platform::SecretProtector::create(dir() / "keys"), options());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "file is not a database");
}

// A value protected by this store's protector and a plain value are both read as the key; a value
// protected by another protector or a damaged one reads as no key, and has_steam_api_key agrees
// with the read in every case.
TEST_F(SteamStoreTest, ReadingTheKey) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no row
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"no key row", std::nullopt, std::nullopt},
      {"protected key", *platform::protect_secret(secrets(), key), key},
      {"plain value from elsewhere", std::string(key), key},
      {"protected on another computer",
       *platform::protect_secret(*platform::SecretProtector::create(dir() / "other"), key), std::nullopt},
      {"damaged protected value", "dpapi:0g", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the table on each pass so that no row is left over from an earlier case; the "no key
    // row" case depends on this.
    run("DELETE FROM settings");
    if (c.stored) store_value(*c.stored);
    EXPECT_EQ(read_steam_api_key(store()), c.want);
    EXPECT_EQ(has_steam_api_key(store()), c.want.has_value());
  }
}

// A blob in place of text in the key row, and then a missing settings table, both give no key
// instead of an error.
TEST_F(SteamStoreTest, DatabaseFailuresReadAsNoKey) {
  run("INSERT INTO settings (name, value) VALUES ('steam_api_key', x'4142')");
  EXPECT_EQ(read_steam_api_key(store()), std::nullopt);
  run("DROP TABLE settings");
  EXPECT_EQ(read_steam_api_key(store()), std::nullopt);
  EXPECT_FALSE(has_steam_api_key(store()));
}

// Removing when nothing is stored still succeeds; removal deletes only the steam_api_key row, so
// 'other' stays, and deletes every cached profile.
TEST_F(SteamStoreTest, RemovingTheKeyEmptiesTheCache) {
  EXPECT_TRUE(remove_steam_api_key(store())) << "nothing stored";
  store_value(*platform::protect_secret(secrets(), key));
  run("INSERT INTO settings (name, value) VALUES ('other', 'kept')");
  cache_profile();
  ASSERT_TRUE(remove_steam_api_key(store()));
  EXPECT_FALSE(has_steam_api_key(store()));
  EXPECT_EQ(count("settings"), 1);
  EXPECT_EQ(count("steam_profiles"), 0);
}

// A trigger aborts one of the two deletes; the RAISE message becomes the error text. The key row
// is deleted first, so a failing settings delete leaves both the key and the cache, while a
// failing cache delete leaves the key already gone and the cache kept.
TEST_F(SteamStoreTest, RemovalFailures) {
  struct Case {
    const char* name;
    const char* trigger;
    bool key_left, cache_left;
  };
  const Case cases[] = {
      {"first delete fails",
       "CREATE TRIGGER t BEFORE DELETE ON settings BEGIN SELECT RAISE(ABORT, 'kept key'); END;", true, true},
      {"second delete fails",
       "CREATE TRIGGER t BEFORE DELETE ON steam_profiles BEGIN SELECT RAISE(ABORT, 'kept key'); END;", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's trigger before the setup rows are written.
    run("DROP TRIGGER IF EXISTS t");
    store_value(*platform::protect_secret(secrets(), key));
    cache_profile();
    run(c.trigger);
    auto removed = remove_steam_api_key(store());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "kept key");
    EXPECT_EQ(has_steam_api_key(store()), c.key_left);
    EXPECT_EQ(count("steam_profiles") == 1, c.cache_left);
  }
}

// Unreserved bytes and the comma are kept as they are. Brackets in keys and space, &, = and # in
// values are percent-encoded, so "[x] y&z=1#f" becomes "%5Bx%5D%20y%26z%3D1%23f", one value. Bytes
// above ASCII are encoded one by one in upper-case hex, and no pairs still gives a trailing '?'.
TEST(SteamUrl, KeysEscapeBracketsAndValuesArePercentEncoded) {
  struct Case {
    const char* name;
    const char* path;
    std::vector<std::pair<std::string, std::string>> query;
    const char* want;
  };
  const Case cases[] = {
      {"summaries",
       "ISteamUser/GetPlayerSummaries/v2/",
       {{"key", "K"}, {"steamids", "76561197960287930,76561197960287931"}},
       "/ISteamUser/GetPlayerSummaries/v2/?key=K&steamids=76561197960287930,76561197960287931"},
      {"owned games",
       "IPlayerService/GetOwnedGames/v1/",
       {{"key", "K"},
        {"steamid", "76561197960287930"},
        {"include_played_free_games", "1"},
        {"appids_filter[0]", "252490"}},
       "/IPlayerService/GetOwnedGames/v1/"
       "?key=K&steamid=76561197960287930&include_played_free_games=1&appids_filter%5B0%5D=252490"},
      {"a value cannot add pairs", "p/", {{"a]", "[x] y&z=1#f"}}, "/p/?a%5D=%5Bx%5D%20y%26z%3D1%23f"},
      {"unreserved bytes and the comma stay", "p/", {{"k", "aZ09-._~,"}}, "/p/?k=aZ09-._~,"},
      {"bytes above ASCII", "p/", {{"k", "\xC3\xA9"}}, "/p/?k=%C3%A9"},
      {"no pairs", "p/", {}, "/p/?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(steam_url(c.path, c.query), c.want);
  }
}

// Only the short text of the error kind follows the "Couldn't reach Steam: " prefix; the cause,
// which here holds a host and a key parameter, is dropped.
TEST(SteamTransportError, OnlyTheShortDescription) {
  struct Case {
    platform::HttpErrorKind kind;
    const char* want;
  };
  constexpr Case cases[] = {
      {platform::HttpErrorKind::builder, "Couldn't reach Steam: builder error"},
      {platform::HttpErrorKind::request, "Couldn't reach Steam: error sending request"},
      {platform::HttpErrorKind::redirect, "Couldn't reach Steam: error following redirect"},
      {platform::HttpErrorKind::body, "Couldn't reach Steam: request or response body error"},
      {platform::HttpErrorKind::decode, "Couldn't reach Steam: error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(
        steam_transport_error({c.kind, "Failed to connect to api.steampowered.com port 443 ?key=SECRET"}),
        c.want);
  }
}

}  // namespace
}  // namespace brimvale::steam
