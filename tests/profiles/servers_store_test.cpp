// Tests of the servers table's start-up: creation, column migrations, password protection, sharing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "extra/extra.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "support/sandbox.hpp"

namespace brimvale::profiles {
namespace {

namespace fs = std::filesystem;

// A protector whose seal and open always fail, used to make protection of stored passwords fail
// during a start.
class FailingProtector final : public platform::SecretProtector {
 public:
  std::optional<std::string> seal(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> open(std::string_view) const override { return std::nullopt; }
};

// The servers table as the first releases made it: no password, color or record column.
constexpr const char* first_release_schema =
    "CREATE TABLE servers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, host TEXT NOT NULL, "
    "port INTEGER NOT NULL, has_password INTEGER NOT NULL DEFAULT 0, last_used INTEGER);"
    "INSERT INTO servers (name, host, port, has_password, last_used) VALUES "
    "('Main', 'play.example', 28016, 1, 1700000000), ('Test', '10.0.0.5', 28017, 1, NULL);";

// Opens nothing in SetUp, so each test can write an old schema or rows into the file before
// calling start().
class ServersStore : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    secrets_ = platform::SecretProtector::create(dir() / "keys");
  }

  fs::path db_path() const { return dir() / "fenmark.db"; }
  std::shared_ptr<const platform::SecretProtector> secrets() const { return secrets_; }
  // OPEN_CREATE lets tests write the old schema before any store has made the file; 5000 is the
  // busy timeout in milliseconds.
  SQLite::Database raw() const {
    return SQLite::Database(db_path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  }

  // The start-up's order: journal mode, servers store, recording-switch store.
  struct Stores {
    std::unique_ptr<ProfileStore> profiles;
    std::unique_ptr<extra::ExtraStore> extra;
  };
  // A null argument means the fixture's own protector. Failures are recorded but not fatal, and a
  // failed step returns empty Stores, so callers check the pointers before using them.
  Stores start(std::shared_ptr<const platform::SecretProtector> secrets = nullptr) {
    EXPECT_TRUE(db::enable_wal(db_path()));
    auto profiles = open_servers_store(db_path(), secrets ? secrets : secrets_);
    EXPECT_TRUE(profiles) << profiles.error();
    if (!profiles) return {};
    // Opened after the servers store, on its own connection to the same file.
    auto extra = extra::open_extra_store(db_path());
    EXPECT_TRUE(extra) << extra.error();
    if (!extra) return {};
    return {std::move(*profiles), std::move(*extra)};
  }

  // Column names in table order, by cid, for comparing with final_columns.
  std::vector<std::string> columns() const {
    auto db = raw();
    SQLite::Statement query(db, "SELECT name FROM pragma_table_info('servers') ORDER BY cid");
    std::vector<std::string> names;
    while (query.executeStep()) names.push_back(query.getColumn(0).getString());
    return names;
  }

 private:
  std::shared_ptr<const platform::SecretProtector> secrets_;
};

// The first-release columns come first, then password, color and record in the order the
// migrations append them.
const std::vector<std::string> final_columns = {"id",        "name",     "host",  "port",  "has_password",
                                                "last_used", "password", "color", "record"};

TEST_F(ServersStore, NewFileGetsTheWholeTable) {
  Stores stores = start();
  ASSERT_TRUE(stores.extra);
  EXPECT_EQ(columns(), final_columns);
  auto saved = save_profile(*stores.profiles, {.name = "Main", .host = "h", .port = 1});
  ASSERT_TRUE(saved);
  // A row saved through the profiles store reads as recorded in the other store with no set call.
  EXPECT_TRUE(extra::is_recorded(*stores.extra, saved->id)) << "new servers start recorded";
}

TEST_F(ServersStore, OldDatabaseIsMigrated) {
  raw().exec(first_release_schema);
  Stores stores = start();
  ASSERT_TRUE(stores.extra);
  EXPECT_EQ(columns(), final_columns);

  // Rows from before the password column have no password, whatever they claimed.
  auto listed = list_profiles(*stores.profiles);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  // The old row claimed a password, but with no column to hold one it is migrated to has_password
  // false.
  EXPECT_EQ((*listed)[0], (Profile{.id = 1,
                                   .name = "Main",
                                   .host = "play.example",
                                   .port = 28016,
                                   .has_password = false,
                                   .last_used = 1700000000}));
  EXPECT_EQ((*listed)[1].name, "Test");
  EXPECT_FALSE((*listed)[1].has_password);
  for (const auto& p : *listed) {
    EXPECT_EQ(load_saved_password(*stores.profiles, p.id).value(), std::nullopt);
    EXPECT_TRUE(extra::is_recorded(*stores.extra, p.id)) << "existing rows start recorded";
  }
}

TEST_F(ServersStore, SecondStartRunsNoMigration) {
  raw().exec(first_release_schema);
  { Stores first = start(); }
  // Had the password migration run again, it would clear this flag.
  raw().exec("UPDATE servers SET has_password = 1, password = 'plain' WHERE id = 1");
  // The flag and plain password set between the two starts survive, so the migration ran only
  // once.
  Stores second = start();
  ASSERT_TRUE(second.profiles);
  EXPECT_TRUE(get_profile(*second.profiles, 1).value().has_password);
  EXPECT_EQ(load_saved_password(*second.profiles, 1).value(), "plain");
  EXPECT_EQ(columns(), final_columns);
}

// The trigger blocks the has_password reset; the open must then fail with the trigger's text and
// leave six columns, so adding the password column and clearing the flags commit together or not
// at all.
TEST_F(ServersStore, PasswordMigrationIsAllOrNothing) {
  raw().exec(first_release_schema);
  raw().exec(
      "CREATE TRIGGER refuse_reset BEFORE UPDATE OF has_password ON servers "
      "BEGIN SELECT RAISE(ABORT, 'reset refused'); END;");
  ASSERT_TRUE(db::enable_wal(db_path()));
  auto failed = open_servers_store(db_path(), secrets());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "reset refused");
  EXPECT_EQ(columns().size(), 6u) << "the column is not added without the reset";

  raw().exec("DROP TRIGGER refuse_reset");
  Stores stores = start();
  ASSERT_TRUE(stores.profiles);
  // Once the trigger is gone, the migration runs and clears the old claim.
  EXPECT_FALSE(get_profile(*stores.profiles, 1).value().has_password);
}

TEST_F(ServersStore, PlainPasswordsAreProtectedAtStart) {
  raw().exec(first_release_schema);
  { Stores first = start(); }
  // Protected under the fixture's key before this start, to check that values already protected
  // are left as stored.
  const std::string already = *platform::protect_secret(*secrets(), "already");
  struct Row {
    std::int64_t id;
    std::string stored;
    std::string password;
  };
  // Three stored forms: a plain password, one already protected, and an empty string, which is
  // protected too and reads back empty.
  const Row rows[] = {{1, "hunter2", "hunter2"}, {2, already, "already"}, {3, "", ""}};
  // Inserted by hand so the empty value has its own row; the two first-release rows hold ids 1 and
  // 2.
  raw().exec("INSERT INTO servers (id, name, host, port) VALUES (3, 'Third', 'h', 1)");
  for (const auto& row : rows) {
    auto db = raw();
    SQLite::Statement update(db, "UPDATE servers SET password = ?1, has_password = 1 WHERE id = ?2");
    update.bind(1, row.stored);
    update.bind(2, row.id);
    update.exec();
  }
  auto stored = [&](std::int64_t id) {
    auto db = raw();
    SQLite::Statement query(db, "SELECT password FROM servers WHERE id = ?1");
    query.bind(1, id);
    EXPECT_TRUE(query.executeStep());
    return query.getColumn(0).getString();
  };

  // Where protection fails, the values stay as they are and the start goes on.
  {
    // The start still succeeds with the failing protector, and the plain value stays unchanged.
    Stores failing = start(std::make_shared<FailingProtector>());
    ASSERT_TRUE(failing.profiles);
    EXPECT_EQ(stored(1), "hunter2");
  }

  // A start with a working protector then seals the values that were left plain.
  Stores stores = start();
  ASSERT_TRUE(stores.profiles);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(stored(row.id).starts_with("dpapi:"));
    EXPECT_EQ(load_saved_password(*stores.profiles, row.id).value(), row.password);
  }
  EXPECT_EQ(stored(2), already) << "protected values are not touched";
}

TEST_F(ServersStore, UnreadableStoredPasswordStopsTheStart) {
  { Stores first = start(); }
  raw().exec("INSERT INTO servers (name, host, port, password) VALUES ('Bad', 'h', 1, x'00ff')");
  ASSERT_TRUE(db::enable_wal(db_path()));
  auto failed = open_servers_store(db_path(), secrets());
  ASSERT_FALSE(failed);
  // The open itself fails, and its error is the library's text without the prefix that profile
  // reads add.
  EXPECT_EQ(failed.error(), "Invalid column type Blob at index: 1, name: password");
}

// Four writers each save 20 profiles with passwords while a fifth thread lists them; the two
// stores write the same table through separate connections.
TEST_F(ServersStore, StoresShareTheFileAcrossThreads) {
  Stores stores = start();
  ASSERT_TRUE(stores.extra);
  constexpr int writers = 4, saves = 20;
  // One vector per writer, each touched only by its own thread.
  std::vector<std::int64_t> ids[writers];
  {
    // jthread joins when destroyed, so leaving this block waits for every thread.
    std::vector<std::jthread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < saves; ++i) {
          auto saved =
              save_profile(*stores.profiles,
                           {.name = fmt::format("s{}-{}", w, i), .host = "h", .port = 1, .password = "pw"});
          // An ASSERT inside the lambda only returns from the lambda, ending that thread's loop.
          ASSERT_TRUE(saved) << saved.error();
          ids[w].push_back(saved->id);
          // The other connection writes the same table meanwhile.
          ASSERT_TRUE(extra::set_recorded(*stores.extra, saved->id, i % 2 == 0));
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(list_profiles(*stores.profiles));
        ASSERT_TRUE(extra::load_recording_flags(*stores.extra));
      }
    });
  }
  // 4 × 20 = 80 rows, so no save was lost.
  EXPECT_EQ(list_profiles(*stores.profiles).value().size(), static_cast<std::size_t>(writers * saves));
  auto flags = extra::load_recording_flags(*stores.extra);
  ASSERT_TRUE(flags);
  for (int w = 0; w < writers; ++w) {
    // Each flag matches what its writer last set, alternating true and false with i.
    for (int i = 0; i < saves; ++i) EXPECT_EQ(flags->at(ids[w][i]), i % 2 == 0);
  }
}

}  // namespace
}  // namespace brimvale::profiles
