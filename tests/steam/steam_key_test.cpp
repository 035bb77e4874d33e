// Tests of saving the Steam Web API key: its form, the test request, protected storage and texts.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "db/database.hpp"
#include "log/log.hpp"
#include "steam/steam_fixture.hpp"

namespace brimvale::steam {
namespace {

using test::FakeHttpMode;
using test::FakeSteamEndpoint;
using test::FakeSteamFault;

// Mixed letter case, so the check that the key reads back unchanged also covers case.
constexpr const char* key = "0123456789abcdefABCDEF0123456789";
// Stored before most saves, so a failed save can be seen to leave it in place.
constexpr const char* other_key = "ffffffffffffffffffffffffffffffff";

// Seals nothing; opens what the real protector sealed.
class NoSealing final : public platform::SecretProtector {
 public:
  explicit NoSealing(std::shared_ptr<const platform::SecretProtector> real) : real_(std::move(real)) {}
  // Sealing always fails, which drives the paths where the key cannot be protected.
  std::optional<std::string> seal(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> open(std::string_view blob) const override { return real_->open(blob); }

 private:
  std::shared_ptr<const platform::SecretProtector> real_;
};

class SteamKeyTest : public test::SteamFixture {
 protected:
  void SetUp() override {
    SteamFixture::SetUp();
    // The file log in the sandbox lets tests search its text for the key; TearDown removes it
    // before the sandbox goes.
    ASSERT_EQ(log::install_file_log(dir() / "logs"), std::nullopt);
  }
  void TearDown() override {
    log::uninstall();
    SteamFixture::TearDown();
  }

  Result<void> save(std::string k) { return block_on(save_steam_api_key(store(), std::move(k))); }
  // One cached row; whether it survives shows whether a save emptied the cache.
  void cache_profile() { put_profile("76561197960287930", 1, "{}"); }

  std::string log_text() const {
    std::ifstream in(dir() / "logs" / "brimvale.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SteamKeyTest, AnAcceptedKeyIsStoredProtectedAndEmptiesTheCache) {
  store_key(other_key);
  cache_profile();
  fake().set_valid_keys({key});
  ASSERT_TRUE(save(key));

  const auto requests = fake().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The key is checked with one bans request whose query carries the key and key_test_steam_id.
  EXPECT_EQ(requests[0].target,
            std::string("/ISteamUser/GetPlayerBans/v1/?key=") + key + "&steamids=" + std::string(key_test_steam_id));
  const auto stored = stored_key_value();
  ASSERT_TRUE(stored);
  // The stored value carries the protector's prefix and never holds the key's own text.
  EXPECT_TRUE(stored->starts_with("dpapi:"));
  EXPECT_EQ(stored->find(key), std::string::npos);
  EXPECT_EQ(read_steam_api_key(store()), key);  // letter case kept
  EXPECT_EQ(count("steam_profiles"), 0);

  // Saving the same key again still empties the cache.
  cache_profile();
  ASSERT_TRUE(save(key));
  EXPECT_EQ(count("steam_profiles"), 0);

  // Only the test's status counts: a 200 whose body is cut off still saves the key.
  store_key(other_key);
  // The fault answers 200 but cuts the body off; the save still succeeds because only the status
  // is judged.
  fake().add_fault(FakeSteamEndpoint::bans, {200, std::nullopt, FakeHttpMode::cut_body});
  auto cut = save(key);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(read_steam_api_key(store()), key);
}

TEST_F(SteamKeyTest, RefusedOrFailedTestsKeepWhatWasStored) {
  struct Case {
    const char* name;
    int status;
    FakeHttpMode mode;
    std::string want;
  };
  const Case cases[] = {
      {"401", 401, FakeHttpMode::normal, "Steam didn't accept that key. Check it on https://steamcommunity.com/dev/apikey."},
      {"403", 403, FakeHttpMode::normal, "Steam didn't accept that key. Check it on https://steamcommunity.com/dev/apikey."},
      {"429", 429, FakeHttpMode::normal, "Steam answered with an error (429). Try again in a minute."},
      {"500", 500, FakeHttpMode::normal, "Steam answered with an error (500). Try again in a minute."},
      {"204", 204, FakeHttpMode::normal, "Steam answered with an error (204). Try again in a minute."},
      {"no answer", 200, FakeHttpMode::hang_up, "Couldn't reach Steam: error sending request"},
  };
  store_key(other_key);
  cache_profile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing faults first means each case meets only its own.
    fake().clear_faults();
    FakeSteamFault fault;
    fault.status = c.status;
    fault.mode = c.mode;
    // A 204 with an empty body: a success status other than 200 is still refused.
    if (c.status == 204) fault.body = "";
    // As the batch test's comment shows, the last argument counts normal answers before the fault;
    // 0 means the first bans request meets it.
    fake().add_fault(FakeSteamEndpoint::bans, fault, 0);
    auto saved = save(key);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.want);
    EXPECT_EQ(read_steam_api_key(store()), other_key);
    EXPECT_EQ(count("steam_profiles"), 1);
  }
  // None of the failed saves wrote the key's text to the log.
  EXPECT_EQ(log_text().find(key), std::string::npos);
}

TEST_F(SteamKeyTest, TheTestAnswersOnceTheStatusIsKnown) {
  // Every answer's body stalls; the store's client keeps its full 15 s time-out.
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> want;  // none: the key is saved
  };
  const Case cases[] = {
      {"403", 403, "Steam didn't accept that key. Check it on https://steamcommunity.com/dev/apikey."},
      {"429", 429, "Steam answered with an error (429). Try again in a minute."},
      {"500", 500, "Steam answered with an error (500). Try again in a minute."},
      {"503", 503, "Steam answered with an error (503). Try again in a minute."},
      {"200", 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_key(other_key);
    fake().clear_faults();
    // Promises 4000 bytes of body and then stalls, so waiting for the body would run into the
    // client's time-out.
    fake().add_fault(FakeSteamEndpoint::bans, {c.status, std::string(4000, 'x'), FakeHttpMode::stall_body}, 0);
    const auto started = std::chrono::steady_clock::now();
    auto saved = save(key);
    // Well before the 15 s limit, which only a wait for the stalled body would reach.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    if (c.want) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), *c.want);
      EXPECT_EQ(read_steam_api_key(store()), other_key);
    } else {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read_steam_api_key(store()), key);
    }
  }
}

// Each malformed key fails the format check before any request is sent or anything is stored.
TEST_F(SteamKeyTest, MalformedKeysSendNothing) {
  const std::string cases[] = {
      std::string(key).substr(1),           // 31
      std::string(key) + "0",               // 33
      "0123456789abcdefg123456789abcdef",   // a letter beyond f
      "0123456789abcdef0123456789abcd\xC3\xA9",  // 32 bytes with a non-ASCII character
      "0123456789abcdef 0123456789abcde",   // a blank inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    auto saved = save(c);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "That doesn't look like a Steam Web API key (32 letters and numbers).");
  }
  EXPECT_TRUE(fake().requests().empty());
  // No key row is created at all.
  EXPECT_FALSE(stored_key_value());
}

TEST_F(SteamKeyTest, AKeyThatCannotBeProtectedIsNotSaved) {
  store_key(other_key);
  cache_profile();
  // The store reopens with a protector whose seal fails, while store_key above sealed other_key
  // with the real one, so it still opens.
  reopen(std::make_shared<NoSealing>(platform::SecretProtector::create(dir() / "keys")));
  auto saved = save(key);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "The key couldn't be protected on this computer, so nothing was saved.");
  EXPECT_EQ(read_steam_api_key(store()), other_key);
  EXPECT_EQ(count("steam_profiles"), 1);
}

TEST_F(SteamKeyTest, DatabaseFailuresOfTheSave) {
  struct Case {
    const char* name;
    const char* trigger;
    std::optional<std::string> key_after;
    bool cache_left;
  };
  // If the upsert fails, the old key and the cache both stay. If emptying fails, the new key is
  // already stored while the cached row remains. Either way the trigger's message comes back as
  // the save's error.
  const Case cases[] = {
      {"upsert fails", "CREATE TRIGGER t BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'settings locked'); END;",
       other_key, true},
      {"emptying fails",
       "CREATE TRIGGER t BEFORE DELETE ON steam_profiles BEGIN SELECT RAISE(ABORT, 'settings locked'); END;", key,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the trigger, the key and the cache left by the previous case.
    run("DROP TRIGGER IF EXISTS t");
    run("DELETE FROM settings");
    store_key(other_key);
    cache_profile();
    run(c.trigger);
    auto saved = save(key);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "settings locked");
    run("DROP TRIGGER t");
    EXPECT_EQ(read_steam_api_key(store()), c.key_after);
    EXPECT_EQ(count("steam_profiles") == 1, c.cache_left);
  }
}

// Takes the file's write lock on another connection as soon as the store's connection has
// committed its first statement, and gives it back `hold` later.
class LockAfterFirstCommit {
 public:
  LockAfterFirstCommit(sqlite3* watched, const std::filesystem::path& file, std::chrono::milliseconds hold)
      : watched_(watched), outside_(test::open_raw(file)), hold_(hold) {
    // The WAL hook fires after each commit in write-ahead mode, so this only works on a file with
    // WAL enabled.
    sqlite3_wal_hook(watched_, &LockAfterFirstCommit::committed, this);
  }
  ~LockAfterFirstCommit() {
    // Joins the releasing thread before removing the hook, so the outside connection commits
    // before it is destroyed.
    if (release_.joinable()) release_.join();
    sqlite3_wal_hook(watched_, nullptr, nullptr);
  }
  bool locked() const { return locked_; }

 private:
  // Acts on the first commit only. Later commits pass through untouched once locked_ is set.
  static int committed(void* self, sqlite3*, const char*, int) {
    auto& me = *static_cast<LockAfterFirstCommit*>(self);
    if (me.locked_) return SQLITE_OK;
    me.locked_ = true;
    // BEGIN IMMEDIATE takes the write lock at once, so the store's next write meets a locked file
    // until the thread commits.
    me.outside_.exec("BEGIN IMMEDIATE");
    me.release_ = std::thread([&me] {
      std::this_thread::sleep_for(me.hold_);
      me.outside_.exec("COMMIT");
    });
    return SQLITE_OK;
  }

  sqlite3* watched_;
  SQLite::Database outside_;
  std::chrono::milliseconds hold_;
  bool locked_ = false;
  std::thread release_;
};

// Saving and removing both commit the key first; the cache emptying that follows must wait out the
// 300 ms lock rather than fail.
TEST_F(SteamKeyTest, TheCacheIsEmptiedWhenTheFileIsLockedRightAfterTheKeyIsWritten) {
  struct Case {
    const char* name;
    std::function<Result<void>()> act;
    std::optional<std::string> key_after;
  };
  const Case cases[] = {
      {"saving a key", [&] { return save(key); }, key},
      {"removing the key", [&] { return remove_steam_api_key(store()); }, std::nullopt},
  };
  // WAL mode is needed for the commit hook above to fire.
  ASSERT_TRUE(db::enable_wal(db_path()));  // as the program runs the file
  reopen();
  fake().set_valid_keys({key});
  sqlite3* handle = store().connection.with([](SQLite::Database& db) { return db.getHandle(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_key(other_key);
    cache_profile();
    Result<void> done;
    {
      // Scoped so the destructor joins the releasing thread before the checks below.
      LockAfterFirstCommit lock(handle, db_path(), std::chrono::milliseconds(300));
      done = c.act();
      EXPECT_TRUE(lock.locked());
    }
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_steam_api_key(store()), c.key_after);
    // The cache ends up empty even though the file was locked when it was emptied.
    EXPECT_EQ(count("steam_profiles"), 0);
  }
}

TEST_F(SteamKeyTest, APlainStoredKeyIsSealedWhenTheStoreOpens) {
  // An unsealed key written straight into settings is sealed in place when the store opens.
  store_key_value(key);
  reopen();
  const auto stored = stored_key_value();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("dpapi:"));
  EXPECT_EQ(read_steam_api_key(store()), key);

  // When sealing fails the value stays as it is, still read as the key, with a warn line.
  store_key_value(key);
  reopen(std::make_shared<NoSealing>(platform::SecretProtector::create(dir() / "keys")));
  EXPECT_EQ(stored_key_value(), key);
  EXPECT_EQ(read_steam_api_key(store()), key);
  const std::string log = log_text();
  // The warning is logged without the key's text.
  EXPECT_NE(log.find("[WARN][brimvale_lib] Could not protect the stored Steam API key"), std::string::npos) << log;
  EXPECT_EQ(log.find(key), std::string::npos);
}

TEST(SteamClientOptions, OnlyLoopbackHttpStandsInForSteam) {
  struct Case {
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"", "https://api.steampowered.com"},
      {"https://127.0.0.1:8080", "https://api.steampowered.com"},
      {"http://localhost:8080", "https://api.steampowered.com"},
      {"http://127.0.0.1.evil.example", "https://api.steampowered.com"},
      {"http://127.0.0.1@evil.example", "https://api.steampowered.com"},
      {"http://127.0.0.1:8080/api", "https://api.steampowered.com"},
      {"http://127.0.0.1:0", "https://api.steampowered.com"},
      {"http://127.0.0.1:65536", "https://api.steampowered.com"},
      {"http://10.0.0.1:80", "https://api.steampowered.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(steam_client_options(std::string_view(c.value)).base_address, c.want);
  }
  EXPECT_EQ(steam_client_options(std::nullopt).base_address, "https://api.steampowered.com");
}

}  // namespace
}  // namespace brimvale::steam
