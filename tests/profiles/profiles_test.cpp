// Tests of saved servers: checks, saving and passwords, ordering, bad rows, the server key and JSON.
#include "profiles/profiles.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/secret.hpp"
#include "support/sandbox.hpp"

namespace brimvale::profiles {
namespace {

namespace fs = std::filesystem;

// Seals nothing and opens nothing, like a computer where protection is unavailable.
class FailingProtector final : public platform::SecretProtector {
 public:
  std::optional<std::string> seal(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> open(std::string_view) const override { return std::nullopt; }
};

class Profiles : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Keys live inside this test's sandbox directory, so each test has its own key, and a value
    // protected with a protector made elsewhere can't be opened by this one.
    secrets_ = platform::SecretProtector::create(dir() / "keys");
    // Journal mode is set before the store opens, in the same order the start-up uses.
    ASSERT_TRUE(db::enable_wal(db_path()));
    auto opened = open_servers_store(db_path(), secrets_);
    // The error text is streamed so a failing open shows why; an ASSERT in SetUp stops the test
    // before store_ is ever used.
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(*opened);
  }

  fs::path db_path() const { return dir() / "fenmark.db"; }
  // Valid only after SetUp succeeded; store_ stays null if the open failed.
  ProfileStore& store() { return *store_; }
  const platform::SecretProtector& secrets() const { return *secrets_; }

  // A connection of its own, as another tool would have; also to look at rows directly.
  SQLite::Database raw() const { return SQLite::Database(db_path(), SQLite::OPEN_READWRITE, 5000); }

  // Records a failed save without stopping the test and returns a default Profile, so later checks
  // still run and report their own mismatches.
  Profile save(const ProfileInput& input) {
    auto saved = save_profile(store(), input);
    EXPECT_TRUE(saved) << saved.error();
    return saved ? *saved : Profile{};
  }

  // Counts through a fresh connection, so it sees what was committed to the file rather than
  // anything held by the store's own connection.
  int row_count() const { return raw().execAndGet("SELECT count(*) FROM servers").getInt(); }

  // The password column of `id` as stored: none for NULL.
  std::optional<std::string> stored_password(std::int64_t id) const {
    // Reads around the store to see the column's stored form, such as the protected "dpapi:" value
    // rather than the password itself.
    auto db = raw();
    SQLite::Statement query(db, "SELECT password FROM servers WHERE id = ?1");
    query.bind(1, id);
    // A missing row and a NULL column both give nullopt.
    if (!query.executeStep() || query.isColumnNull(0)) return std::nullopt;
    return query.getColumn(0).getString();
  }

 private:
  // Held as shared_ptr because the store is opened with this same pointer.
  std::shared_ptr<const platform::SecretProtector> secrets_;
  std::unique_ptr<ProfileStore> store_;
};

TEST_F(Profiles, ChecksAndTrimsInput) {
  // Each case gives an input and then either the exact error text or the name, host and color
  // expected after trimming.
  struct Case {
    std::string name;
    ProfileInput input;
    std::optional<std::string> error;  // none: saved
    std::string want_name, want_host;
    // None means the profile is saved with no color.
    std::optional<std::string> want_color;
  };
  const Case cases[] = {
      {"blank name takes the address",
       {.name = "  ", .host = " 10.0.0.5 ", .port = 27},
       {},
       "10.0.0.5:27",
       "10.0.0.5",
       {}},
      {"empty name takes the address",
       {.name = "", .host = "play.example", .port = 28016},
       {},
       "play.example:28016",
       "play.example",
       {}},
      {"Unicode white space trimmed",
       {.name = "\xC2\xA0Main\xE3\x80\x80", .host = "\thost\n", .port = 1},
       {},
       "Main",
       "host",
       {}},
      {"inner blanks kept", {.name = " My  Server ", .host = "h", .port = 65535}, {}, "My  Server", "h", {}},
      {"color trimmed, case kept",
       {.name = "a", .host = "h", .port = 1, .color = " #ABCDEF "},
       {},
       "a",
       "h",
       "#ABCDEF"},
      {"lower-case color",
       {.name = "a", .host = "h", .port = 1, .color = "#2f6fb7"},
       {},
       "a",
       "h",
       "#2f6fb7"},
      {"empty color is no color", {.name = "a", .host = "h", .port = 1, .color = ""}, {}, "a", "h", {}},
      {"blank color is no color", {.name = "a", .host = "h", .port = 1, .color = " \t"}, {}, "a", "h", {}},
      {"short color",
       {.name = "a", .host = "h", .port = 1, .color = "#abc"},
       "\"#abc\" is not a color like #2f6fb7.",
       "",
       "",
       {}},
      {"color quoted trimmed",
       {.name = "a", .host = "h", .port = 1, .color = " #12345G "},
       "\"#12345G\" is not a color like #2f6fb7.",
       "",
       "",
       {}},
      {"color without hash",
       {.name = "a", .host = "h", .port = 1, .color = "2f6fb7a"},
       "\"2f6fb7a\" is not a color like #2f6fb7.",
       "",
       "",
       {}},
      {"full-width digits",
       {.name = "a",
        .host = "h",
        .port = 1,
        .color = "#\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96"},
       "\"#\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96\" is not a color like "
       "#2f6fb7.",
       "",
       "",
       {}},
      {"blank host", {.name = "a", .host = " \xC2\xA0 ", .port = 1}, "Host is required.", "", "", {}},
      {"host before port", {.name = "a", .host = "", .port = 0}, "Host is required.", "", "", {}},
      {"port 0", {.name = "a", .host = "h", .port = 0}, "Port must be between 1 and 65535.", "", "", {}},
      {"port before color",
       {.name = "a", .host = "h", .port = 0, .color = "red"},
       "Port must be between 1 and 65535.",
       "",
       "",
       {}},
      {"checks before the password",
       {.name = "a", .host = "", .port = 1, .password = "pw"},
       "Host is required.",
       "",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken per case because successful cases add rows, so each refused save is compared with the
    // count just before it.
    const int rows_before = row_count();
    auto saved = save_profile(store(), c.input);
    if (c.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), *c.error);
      EXPECT_EQ(row_count(), rows_before) << "a refused save writes nothing";
      continue;
    }
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->name, c.want_name);
    EXPECT_EQ(saved->host, c.want_host);
    EXPECT_EQ(saved->color, c.want_color);
    // The port is passed through as given; only text fields are trimmed.
    EXPECT_EQ(saved->port, c.input.port);
    // Input without a password never marks one, and a fresh save has never been used.
    EXPECT_FALSE(saved->has_password);
    EXPECT_EQ(saved->last_used, std::nullopt);
    // Reading the row back must give the profile the save returned, so the returned value is what
    // was written.
    EXPECT_EQ(get_profile(store(), saved->id).value(), *saved);
  }
}

// Walks one row through the meanings of the password field: absent keeps it, non-empty replaces
// it, even a single blank, and empty forgets it.
TEST_F(Profiles, PasswordArgumentKeepsForgetsOrReplaces) {
  const Profile first =
      save({.name = "Main", .host = "h", .port = 1, .password = "hunter2", .color = "#2f6fb7"});
  EXPECT_TRUE(first.has_password);
  ASSERT_TRUE(stored_password(first.id));
  EXPECT_TRUE(stored_password(first.id)->starts_with("dpapi:")) << "never stored in the clear";
  // The protected value opens back to the original text.
  EXPECT_EQ(load_saved_password(store(), first.id).value(), "hunter2");

  // No password argument: the saved one stays. No color argument: the color goes.
  Profile kept = save({.id = first.id, .name = "Renamed", .host = "h2", .port = 2});
  EXPECT_TRUE(kept.has_password);
  EXPECT_EQ(kept.color, std::nullopt);
  EXPECT_EQ(kept.name, "Renamed");
  EXPECT_EQ(kept.host, "h2");
  EXPECT_EQ(kept.port, 2);
  // The rename and the dropped color left the saved password as it was.
  EXPECT_EQ(load_saved_password(store(), first.id).value(), "hunter2");

  // A password of one blank is a password, saved exactly as given.
  Profile blank = save({.id = first.id, .name = "Renamed", .host = "h2", .port = 2, .password = " "});
  EXPECT_TRUE(blank.has_password);
  EXPECT_EQ(load_saved_password(store(), first.id).value(), " ");

  // The empty password forgets it.
  Profile forgot = save({.id = first.id, .name = "Renamed", .host = "h2", .port = 2, .password = ""});
  EXPECT_FALSE(forgot.has_password);
  // Forgetting sets the column to NULL rather than storing a protected empty value.
  EXPECT_EQ(stored_password(first.id), std::nullopt);
  EXPECT_EQ(load_saved_password(store(), first.id).value(), std::nullopt);
  // Every update found the one row by its id; none inserted a new row.
  EXPECT_EQ(row_count(), 1);
}

TEST_F(Profiles, UpdatingADeletedServerWritesNothing) {
  const Profile gone = save({.name = "Gone", .host = "h", .port = 1});
  ASSERT_TRUE(delete_profile(store(), gone.id));
  auto saved =
      save_profile(store(), {.id = gone.id, .name = "Back", .host = "h", .port = 1, .password = "pw"});
  // An update by id never turns into an insert: the missing row is reported and nothing is
  // created, even with a password to protect.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "That saved server no longer exists.");
  EXPECT_EQ(row_count(), 0);
  EXPECT_EQ(get_profile(store(), gone.id).error(), "That saved server no longer exists.");
  // Deleting again, or marking a missing server used, succeeds and changes nothing.
  EXPECT_TRUE(delete_profile(store(), gone.id));
  // The timestamp is only a value to record; no row exists to take it.
  EXPECT_TRUE(mark_profile_used(store(), gone.id, 1700000000));
  EXPECT_EQ(row_count(), 0);
  // Ids are never reused.
  EXPECT_GT(save({.name = "New", .host = "h", .port = 1}).id, gone.id);
}

TEST_F(Profiles, UnprotectablePasswordSavesNothing) {
  // A second store on the same file whose protector always fails; the fixture's working store
  // stays usable to create and read rows.
  auto opened = open_servers_store(db_path(), std::make_shared<FailingProtector>());
  ASSERT_TRUE(opened) << opened.error();
  // This reference stays valid while opened lives, to the end of the test.
  ProfileStore& failing = **opened;

  auto fresh = save_profile(failing, {.name = "New", .host = "h", .port = 1, .password = "hunter2"});
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error(), "The password couldn't be protected on this computer, so nothing was saved.");
  // Seen through a separate connection: the refused save left no row.
  EXPECT_EQ(row_count(), 0);

  // Created through the working store so the failing store has an existing row to update.
  const Profile existing = save({.name = "Old", .host = "h", .port = 1});
  auto update =
      save_profile(failing, {.id = existing.id, .name = "Changed", .host = "h", .port = 1, .password = "pw"});
  ASSERT_FALSE(update);
  // The whole row is unchanged, name and host included, so the update was refused before any
  // column changed, not just the password.
  EXPECT_EQ(get_profile(store(), existing.id).value(), existing) << "the row stays as it was";

  // Without a password to protect, and when forgetting one, saving works as usual.
  EXPECT_TRUE(save_profile(failing, {.id = existing.id, .name = "Changed", .host = "h", .port = 1}));
  // An empty password means forget, which needs nothing sealed, so the failing protector is never
  // asked.
  EXPECT_TRUE(
      save_profile(failing, {.id = existing.id, .name = "Changed", .host = "h", .port = 1, .password = ""}));
}

TEST_F(Profiles, FailedPasswordWriteLeavesNoHalfSavedRow) {
  // The trigger makes only writes to the password column fail. A fresh save still fails, so the
  // password reaches a new row by an UPDATE, and a row count of zero shows the row's insert is
  // undone along with it.
  raw().exec(
      "CREATE TRIGGER refuse_password BEFORE UPDATE OF password ON servers "
      "BEGIN SELECT RAISE(ABORT, 'password write refused'); END;");
  auto failed = save_profile(store(), {.name = "Main", .host = "h", .port = 1, .password = "hunter2"});
  ASSERT_FALSE(failed);
  // The library's message follows the store's own prefix.
  EXPECT_EQ(failed.error(), "Could not access saved servers: password write refused");
  EXPECT_EQ(row_count(), 0);

  const Profile existing = save({.name = "Old", .host = "h", .port = 1});
  EXPECT_FALSE(
      save_profile(store(), {.id = existing.id, .name = "New", .host = "h2", .port = 2, .password = "pw"}));
  // The existing row keeps every old field, not only its old password.
  EXPECT_EQ(get_profile(store(), existing.id).value(), existing);

  // A retry once the fault is gone saves exactly one new row.
  raw().exec("DROP TRIGGER refuse_password");
  EXPECT_TRUE(save_profile(store(), {.name = "Main", .host = "h", .port = 1, .password = "hunter2"}));
  // The earlier "Old" row plus this one; the failed attempts left nothing behind.
  EXPECT_EQ(row_count(), 2);
}

TEST_F(Profiles, ListOrder) {
  // A fixed timestamp; entries used at now - 60, now - 120 and twice at now - 600 test both
  // recency order and the tie-break by name.
  const std::int64_t now = 1700000000;
  struct Entry {
    std::string name;
    std::optional<std::int64_t> last_used;
  };
  // Saved in mixed order, so the listed order can't come from insertion order.
  const Entry entries[] = {
      {"beta", {}},       {"Alpha", {}},      {"older", now - 120}, {"recent", now - 60},
      {"Zed", now - 600}, {"yak", now - 600}, {"_under", {}},       {"\xC3\x84rger", {}},
  };
  for (const auto& e : entries) {
    const Profile p = save({.name = e.name, .host = "h", .port = 1});
    if (e.last_used) {
      ASSERT_TRUE(mark_profile_used(store(), p.id, *e.last_used));
    }
  }
  // Connected servers first, most recent first; then by name, folding ASCII letters only.
  const std::vector<std::string> want = {"recent", "older", "yak",  "Zed",
                                         "_under", "Alpha", "beta", "\xC3\x84rger"};
  auto listed = list_profiles(store());
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& p : *listed) names.push_back(p.name);
  // yak and Zed share a time and fall back to name order with ASCII case folded to lower case,
  // which is also why "_under" sorts before "Alpha"; the name beginning with a non-ASCII byte is
  // not folded and sorts after all the ASCII names.
  EXPECT_EQ(names, want);
  // The first entry is "recent", and its time comes back through the list unchanged.
  EXPECT_EQ(listed->front().last_used, now - 60);
}

// Each case corrupts one saved row through a raw connection, and every read must fail with the
// database library's message instead of returning a guessed value.
TEST_F(Profiles, RowsOtherToolsBrokeFailWithTheLibrarysText) {
  struct Case {
    std::string_view name;
    std::string_view change;  // SQL applied to the saved row
    std::string_view text;    // the library's part of the sentence
  };
  // The index in each message is the column's position in the store's read, e.g. port at 3 and
  // color at 6; 70000 and -1 don't fit the profile's 16-bit port.
  const Case cases[] = {
      {"port above 65535", "port = 70000", "Integer 70000 is out of range at index: 3, name: port"},
      {"negative port", "port = -1", "Integer -1 is out of range at index: 3, name: port"},
      {"port as text", "port = 'abc'", "Invalid column type Text at index: 3, name: port"},
      {"name as blob", "name = x'00ff'", "Invalid column type Blob at index: 1, name: name"},
      {"host not UTF-8", "host = CAST(x'ff' AS TEXT)", "Invalid UTF-8 text at index: 2, name: host"},
      {"last_used as real", "last_used = 1.5", "Invalid column type Real at index: 5, name: last_used"},
      {"color as blob", "color = x'07'", "Invalid column type Blob at index: 6, name: color"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Profile p = save({.name = "Main", .host = "h", .port = 1});
    // fmt builds the SQL here only from the fixed fragments in the table above.
    raw().exec(fmt::format("UPDATE servers SET {} WHERE id = {}", c.change, p.id));
    const std::string want = "Could not access saved servers: " + std::string(c.text);
    EXPECT_EQ(get_profile(store(), p.id).error(), want);
    // One bad row makes the whole list fail, not just that entry.
    EXPECT_EQ(list_profiles(store()).error(), want);
    // Removed so the next case starts with only its own row; the delete works even though the
    // row's columns are invalid.
    ASSERT_TRUE(delete_profile(store(), p.id));
  }
}

TEST_F(Profiles, LoadSavedPassword) {
  const Profile p = save({.name = "Main", .host = "h", .port = 1, .password = "hunter2"});
  // The protected form of hunter2 under this test's key, used to restore a readable value.
  const std::string good = *stored_password(p.id);
  // A value protected under another key directory, which this store's protector can't open.
  const std::string other_key =
      *platform::protect_secret(*platform::SecretProtector::create(dir() / "other"), "x");

  struct Case {
    std::string name;
    std::string stored_sql;  // value written to the password column
    std::optional<std::string> want;
    std::optional<std::string> error;
  };
  // Unprotected text comes back as written, NULL reads as no password, and a protected value cut
  // by one character counts as damaged.
  const Case cases[] = {
      {"protected", fmt::format("'{}'", good), "hunter2", {}},
      {"plain text stays plain", "'plain pw'", "plain pw", {}},
      {"no password", "NULL", std::nullopt, {}},
      {"another computer's value",
       fmt::format("'{}'", other_key),
       {},
       "The saved password can't be read on this computer. Edit the server and enter it again."},
      {"damaged value",
       fmt::format("'{}'", good.substr(0, good.size() - 1)),
       {},
       "The saved password can't be read on this computer. Edit the server and enter it again."},
      {"not text",
       "x'2a'",
       {},
       "Could not access saved servers: Invalid column type Blob at index: 0, name: password"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same row's password column, so no case depends on what an earlier
    // one left behind.
    raw().exec(fmt::format("UPDATE servers SET password = {} WHERE id = {}", c.stored_sql, p.id));
    auto loaded = load_saved_password(store(), p.id);
    if (c.error) {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), *c.error);
    } else {
      ASSERT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(*loaded, c.want);
    }
  }
  // p.id + 1 was never saved; a missing server reads as having no password, not as an error.
  EXPECT_EQ(load_saved_password(store(), p.id + 1).value(), std::nullopt) << "no such server";
}

// Text shaped like SQL must come back byte for byte, and the list still holding exactly one row
// shows none of it ran against the table.
TEST_F(Profiles, UserTextIsStoredLiterally) {
  const std::string name = "x'); DROP TABLE servers; --";
  const std::string host = "a' OR '1'='1";
  const std::string password = "'; UPDATE servers SET has_password = 0; --";
  const Profile p = save({.name = name, .host = host, .port = 1, .password = password});
  EXPECT_EQ(p.name, name);
  EXPECT_EQ(p.host, host);
  EXPECT_EQ(load_saved_password(store(), p.id).value(), password);
  EXPECT_EQ(list_profiles(store()).value().size(), 1u);
}

// The key is built from host and port only: the host trimmed and lower-cased, joined to the port
// with a colon.
TEST_F(Profiles, ServerKey) {
  struct Case {
    std::string_view name, host;
    std::uint16_t port;
    std::string_view key;
  };
  const Case cases[] = {
      {"trimmed and lower-cased", " GameBox ", 27, "gamebox:27"},
      {"Unicode lower-casing", "\xC3\x84RGER.example", 28016, "\xC3\xA4rger.example:28016"},
      {"Unicode white space", "\xE3\x80\x80Host\xC2\xA0", 1, "host:1"},
      {"IPv6 kept as written", "[::1]", 28016, "[::1]:28016"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(server_key(Profile{.host = std::string(c.host), .port = c.port}), c.key);
  }
}

// nlohmann::json sorts object keys by default, so the expected strings list the keys
// alphabetically; an absent last_used or color becomes null.
TEST_F(Profiles, Json) {
  const Profile full{.id = 3,
                     .name = "Main",
                     .host = "h",
                     .port = 28016,
                     .has_password = true,
                     .last_used = 1700000000,
                     .color = "#2f6fb7"};
  const Profile bare{.id = 4, .name = "B", .host = "b", .port = 1};
  EXPECT_EQ(
      profile_to_json(full).dump(),
      R"({"color":"#2f6fb7","hasPassword":true,"host":"h","id":3,"lastUsed":1700000000,"name":"Main","port":28016})");
  EXPECT_EQ(profile_to_json(bare).dump(),
            R"({"color":null,"hasPassword":false,"host":"b","id":4,"lastUsed":null,"name":"B","port":1})");
  // The array keeps the order it was given, not id order.
  const auto list = profiles_to_json({bare, full});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 4);
  EXPECT_EQ(list[1]["id"], 3);
  EXPECT_EQ(profiles_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace brimvale::profiles
