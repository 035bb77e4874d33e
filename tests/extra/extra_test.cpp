// Tests of the recording switch: defaults, switching, unreadable values and the library's texts.
#include "extra/extra.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "support/sandbox.hpp"

namespace brimvale::extra {
namespace {

namespace fs = std::filesystem;

// Both stores and raw() use fenmark.db. The profiles store is opened first because
// open_extra_store needs the servers table, as NeedsTheServersTable shows.
class Recording : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    ASSERT_TRUE(db::enable_wal(db_path()));
    auto profiles =
        profiles::open_servers_store(db_path(), platform::SecretProtector::create(dir() / "keys"));
    ASSERT_TRUE(profiles) << profiles.error();
    profiles_ = std::move(*profiles);
    auto extra = open_extra_store(db_path());
    ASSERT_TRUE(extra) << extra.error();
    extra_ = std::move(*extra);
  }

  fs::path db_path() const { return dir() / "fenmark.db"; }
  ExtraStore& store() { return *extra_; }
  // A separate read-write connection with a 5000 ms busy timeout, used to read and change rows
  // behind the stores.
  SQLite::Database raw() const { return SQLite::Database(db_path(), SQLite::OPEN_READWRITE, 5000); }

  // Returns the new id, or 0 after a failed save has already been reported.
  std::int64_t add_server(std::string name) {
    auto saved = profiles::save_profile(*profiles_, {.name = std::move(name), .host = "h", .port = 1});
    EXPECT_TRUE(saved) << saved.error();
    return saved ? saved->id : 0;
  }
  void remove_server(std::int64_t id) { ASSERT_TRUE(profiles::delete_profile(*profiles_, id)); }

 private:
  std::unique_ptr<profiles::ProfileStore> profiles_;
  std::unique_ptr<ExtraStore> extra_;
};

// A new server is recorded until switched off. load_recording_flags maps each server id to its
// switch, and switching back on stores 1.
TEST_F(Recording, NewServersAreRecordedUntilSwitchedOff) {
  EXPECT_EQ(load_recording_flags(store()).value(), RecordingFlags{}) << "no servers, no flags";
  const auto a = add_server("a");
  const auto b = add_server("b");
  EXPECT_TRUE(is_recorded(store(), a));
  ASSERT_TRUE(set_recorded(store(), a, false));
  EXPECT_FALSE(is_recorded(store(), a));
  EXPECT_EQ(load_recording_flags(store()).value(), (RecordingFlags{{a, false}, {b, true}}));
  ASSERT_TRUE(set_recorded(store(), a, true));
  EXPECT_TRUE(is_recorded(store(), a));
  EXPECT_EQ(raw().execAndGet(fmt::format("SELECT record FROM servers WHERE id = {}", a)).getInt(), 1);
}

// A server whose row is gone reads as not recorded, and switching it succeeds without creating a
// row.
TEST_F(Recording, DeletedServers) {
  const auto gone = add_server("gone");
  remove_server(gone);
  EXPECT_FALSE(is_recorded(store(), gone));
  EXPECT_TRUE(set_recorded(store(), gone, true)) << "a missing row is no failure";
  EXPECT_EQ(raw().execAndGet("SELECT count(*) FROM servers").getInt(), 0);
  EXPECT_TRUE(load_recording_flags(store()).value().empty());
}

// Each value is written into the record column as an SQL literal. is_recorded treats any non-zero
// integer as on and all else as off. load_recording_flags fails on text or real values with the
// library's message.
TEST_F(Recording, ValuesOtherToolsWrote) {
  struct Case {
    std::string_view name;
    std::string_view value;
    bool recorded;
    std::optional<std::string_view> flags_error;
  };
  const Case cases[] = {
      {"two is on", "2", true, {}},
      {"negative is on", "-1", true, {}},
      {"zero is off", "0", false, {}},
      {"text is off and unreadable", "'yes'", false, "Invalid column type Text at index: 1, name: record"},
      {"real is off and unreadable", "0.5", false, "Invalid column type Real at index: 1, name: record"},
  };
  const auto id = add_server("a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw().exec(fmt::format("UPDATE servers SET record = {} WHERE id = {}", c.value, id));
    EXPECT_EQ(is_recorded(store(), id), c.recorded);
    auto flags = load_recording_flags(store());
    if (c.flags_error) {
      ASSERT_FALSE(flags);
      EXPECT_EQ(flags.error(), *c.flags_error) << "the library's text alone";
    } else {
      ASSERT_TRUE(flags) << flags.error();
      EXPECT_EQ(flags->at(id), c.recorded);
    }
  }
}

// The trigger aborts the update, so set_recorded fails with the trigger's text and the switch
// keeps its old value.
TEST_F(Recording, WriteFailureIsTheLibrarysTextAlone) {
  const auto id = add_server("a");
  raw().exec(
      "CREATE TRIGGER refuse_switch BEFORE UPDATE OF record ON servers "
      "BEGIN SELECT RAISE(ABORT, 'switch refused'); END;");
  auto switched = set_recorded(store(), id, false);
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), "switch refused");
  EXPECT_TRUE(is_recorded(store(), id));
}

TEST_F(Recording, NeedsTheServersTable) {
  auto opened = open_extra_store(dir() / "empty.db");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "no such table: servers");
}

}  // namespace
}  // namespace brimvale::extra
