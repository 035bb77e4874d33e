// Tests of Steam profile lookups: the cached form, freshness, id filtering and batches.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "steam/steam_fixture.hpp"
#include "support/long_texts.hpp"

namespace brimvale::steam {
namespace {

using namespace std::chrono_literals;
using test::FakeSteamEndpoint;

// A 32-character hex key with letters in both cases, stored with store_key before the lookups;
// each summaries request is expected to carry it unchanged.
constexpr const char* key = "0123456789abcdef0123456789ABCDEF";
// The fixed lookup time in Unix seconds. full_info stamps checked with it, and every freshness
// check below is measured from it.
constexpr std::int64_t now = 1'700'000'000;

// Builds a profile with every optional field set, nonzero ban counts and an avatar holding quotes,
// so each round trip exercises each field and JSON escaping.
SteamInfo full_info() {
  SteamInfo i;
  i.steam_id = "76561197960287930";
  i.profile_url = "https://steamcommunity.com/id/x/";
  i.avatar = "https://a/\"q\".jpg";
  i.is_private = false;
  i.account_created = 1063407589;
  i.vac_bans = 1;
  i.game_bans = 2;
  i.days_since_last_ban = 30;
  i.community_banned = true;
  i.economy_banned = true;
  // 0.1 has no exact binary form, so the writer must print it as 0.1 and the reader must give back
  // the same double.
  i.rust_hours = 0.1;
  i.checked = now;
  return i;
}

// Pins the object form of the cached text: a fixed key order, escaped quotes and null for each
// unset optional.
TEST(SteamInfoText, CachedTextKeepsFieldOrderAndReadsBack) {
  EXPECT_EQ(steam_info_text(full_info()),
            R"({"steamId":"76561197960287930","profileUrl":"https://steamcommunity.com/id/x/",)"
            R"("avatar":"https://a/\"q\".jpg","private":false,"accountCreated":1063407589,"vacBans":1,"gameBans":2,)"
            R"("daysSinceLastBan":30,"communityBanned":true,"economyBanned":true,"rustHours":0.1,"checked":1700000000})");
  // A default SteamInfo with only an id: the expected text shows the defaults private true, zero
  // bans, false flags, checked 0 and null for every optional.
  SteamInfo bare;
  bare.steam_id = "76561197960287931";
  EXPECT_EQ(steam_info_text(bare),
            R"({"steamId":"76561197960287931","profileUrl":null,"avatar":null,"private":true,"accountCreated":null,)"
            R"("vacBans":0,"gameBans":0,"daysSinceLastBan":null,"communityBanned":false,"economyBanned":false,)"
            R"("rustHours":null,"checked":0})");

  // Each finite value must survive the text and back exactly, including a value near the top of
  // the double range and the smallest subnormal, so the writer has to print enough digits.
  for (double hours : {0.0, 1.5, 2.0, 1.0 / 3.0, 1e300, 5e-324}) {
    SteamInfo i = full_info();
    i.rust_hours = hours;
    EXPECT_EQ(read_steam_info(steam_info_text(i)), i) << hours;
  }
  // NaN and infinity have no JSON number form, so both the cached text and the JSON answer must
  // write rustHours as null.
  for (double hours : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    SteamInfo i = full_info();
    i.rust_hours = hours;
    const std::string text = steam_info_text(i);
    EXPECT_NE(text.find(R"("rustHours":null)"), std::string::npos) << text;
    EXPECT_EQ(steam_infos_json({i})[0]["rustHours"], nullptr);
  }
}

TEST(SteamInfoText, ReadingCachedText) {
  SteamInfo minimal;
  minimal.steam_id = "7";
  minimal.is_private = false;
  minimal.vac_bans = 1;
  minimal.checked = 5;
  // The keys a cached object must have. The optional ones (profileUrl, avatar, accountCreated,
  // daysSinceLastBan, rustHours) may be left out or null, as the minimal cases show.
  const std::string required =
      R"("steamId":"7","private":false,"vacBans":1,"gameBans":0,"communityBanned":false,"economyBanned":false,"checked":5)";
  struct Case {
    const char* name;
    std::string text;
    std::optional<SteamInfo> want;
  };
  // A nullopt in want means the whole text is refused. The array form is positional in the
  // object's key order and needs all twelve entries. A repeated key, trailing non-blank text, a
  // wrongly typed optional or a fractional count is refused, while unknown keys and trailing white
  // space are allowed.
  const Case cases[] = {
      {"required keys only, other keys ignored", "{" + required + R"(,"extra":[1,{}]})", minimal},
      {"keys in another order, nulls, white space after",
       R"({"checked":5,"rustHours":null,"avatar":null,"economyBanned":false,"communityBanned":false,"gameBans":0,)"
       R"("vacBans":1,"private":false,"steamId":"7"}  )"
       "\n",
       minimal},
      {"integer hours", "{" + required + R"(,"rustHours":3})", [&] {
         // An integer rustHours of 3 is read as the double 3.0.
         SteamInfo i = minimal;
         i.rust_hours = 3.0;
         return i;
       }()},
      {"array form", R"(["7",null,null,false,null,1,0,null,false,false,null,5])", minimal},
      {"array form, full", R"(["76561197960287930","https://steamcommunity.com/id/x/","https://a/\"q\".jpg",false,)"
                           R"(1063407589,1,2,30,true,true,0.1,1700000000])",
       full_info()},
      {"array of eleven", R"(["7",null,null,false,null,1,0,null,false,false,null])", std::nullopt},
      {"missing required key", R"({"steamId":"7","private":false,"vacBans":1,"gameBans":0,"communityBanned":false,"economyBanned":false})",
       std::nullopt},
      {"key given twice", "{" + required + R"(,"vacBans":1})", std::nullopt},
      {"trailing text", "{" + required + "} x", std::nullopt},
      {"wrong type of an optional", "{" + required + R"(,"avatar":5})", std::nullopt},
      {"integer with a fraction", R"({"steamId":"7","private":false,"vacBans":1.5,"gameBans":0,"communityBanned":false,"economyBanned":false,"checked":5})",
       std::nullopt},
      {"not JSON", "{}garbage", std::nullopt},
      {"a text", R"("x")", std::nullopt},
  };
  // The trace names the failing case, since every case shares the one EXPECT line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_steam_info(c.text), c.want);
  }
}

// Only 17-digit decimal strings are kept. Ids of 16 or 18 digits, one with a letter, one with a
// leading or trailing blank (dropped, not trimmed), the empty string and one starting 7655 instead
// of 7656 are all dropped. Duplicates collapse, and the result is ascending.
TEST(SteamLookupIds, OnlySeventeenDigitIdsSortedOnce) {
  EXPECT_EQ(lookup_ids({"76561197960287932", "76561197960287930", "76561197960287932", "7656119796028793",
                        "765611979602879300", "76551197960287930", "7656119796028793a", " 76561197960287931",
                        "76561197960287931 ", "", "76561197960287930"}),
            (std::vector<std::string>{"76561197960287930", "76561197960287932"}));
}

class SteamLookupTest : public test::SteamFixture {
 protected:
  // Runs lookup_steam_infos on the shared runtime and waits for it. The time defaults to now, so
  // freshness does not depend on the clock.
  Result<SteamLookup> lookup(std::vector<std::string> ids, std::int64_t at = now) {
    return block_on(lookup_steam_infos(store(), std::move(ids), at));
  }
  // The fake records requests to every endpoint. Keeping only the summaries ones lets batch counts
  // ignore the other endpoints' requests.
  std::vector<test::FakeSteamRequest> summaries_requests() {
    auto all = fake().requests();
    std::erase_if(all, [](const auto& r) { return r.endpoint != FakeSteamEndpoint::summaries; });
    return all;
  }
  static std::vector<std::string> ids_of(const std::vector<SteamInfo>& infos) {
    std::vector<std::string> ids;
    for (const auto& i : infos) ids.push_back(i.steam_id);
    return ids;
  }
  // `n` private accounts (no owned-games requests), ids ascending from 76561190000000000.
  std::vector<std::string> private_accounts(int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      // Consecutive 17-digit ids keep their length, so they all pass lookup_ids, and their string
      // order matches numeric order.
      ids.push_back(std::to_string(76561190000000000LL + i));
      auto account = test::fake_steam_account(ids.back());
      account.visibility = 1;
      fake().add_account(account);
    }
    return ids;
  }
};

// With no key row, or a stored value the protector cannot open, the lookup still succeeds. It
// reports enabled false and no players, even for an id with a cached row, and sends nothing.
TEST_F(SteamLookupTest, WithoutAKeyNothingHappens) {
  put_profile("76561197960287930", now, steam_info_text(full_info()));
  for (const auto* stored : {"none", "unreadable"}) {
    SCOPED_TRACE(stored);
    // The second pass stores a value that does not open as a key; the first pass has no key row at
    // all.
    if (std::string(stored) == "unreadable") store_key_value("dpapi:00ff");
    auto got = lookup({"76561197960287930", "junk"});
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->enabled);
    EXPECT_TRUE(got->players.empty());
  }
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(SteamLookupTest, AnswersInAscendingOrderOnePerAccount) {
  store_key(key);
  for (const char* id : {"76561197960287930", "76561197960287931", "76561197960287932"})
    fake().add_account(test::fake_steam_account(id));
  // The input holds duplicates, a too-short id and an id the fake has no account for. One
  // summaries request carries the four valid ids in ascending order.
  auto got = lookup({"76561197960287932", "76561197960287931", "76561197960287930", "76561197960287932",
                     "76561197960287932", "7655", "76561197960287933"});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->enabled);
  // The id Steam does not know still gets a (private) record.
  EXPECT_EQ(ids_of(got->players), (std::vector<std::string>{"76561197960287930", "76561197960287931",
                                                             "76561197960287932", "76561197960287933"}));
  ASSERT_EQ(summaries_requests().size(), 1u);
  // The one request lists exactly the answered ids, so the id Steam does not know was asked for
  // too.
  EXPECT_EQ(summaries_requests()[0].ids, ids_of(got->players));
  EXPECT_EQ(summaries_requests()[0].key, key);

  // Clearing the recorded requests lets the checks below see only what the second lookup sends.
  fake().clear_requests();
  // When filtering leaves no id, the lookup is still enabled, returns an empty list and makes no
  // request.
  auto nothing_valid = lookup({"1", "abc"});
  ASSERT_TRUE(nothing_valid) << nothing_valid.error();
  EXPECT_TRUE(nothing_valid->enabled);
  EXPECT_TRUE(nothing_valid->players.empty());
  EXPECT_TRUE(fake().requests().empty());
}

TEST_F(SteamLookupTest, FreshProfilesComeFromTheCache) {
  store_key(key);
  SteamInfo cached = full_info();
  // Writes a copy of full_info under another id, with checked set both in the row's column and in
  // the text, and returns it for comparison.
  auto row = [&](const std::string& id, std::int64_t checked) {
    SteamInfo i = cached;
    i.steam_id = id;
    i.checked = checked;
    put_profile(id, checked, steam_info_text(i));
    return i;
  };
  // One second younger than profile_lifetime_seconds is still fresh, so this row is answered from
  // the cache unchanged.
  const SteamInfo fresh = row("76561197960287930", now - profile_lifetime_seconds + 1);
  row("76561197960287931", now - profile_lifetime_seconds);  // exactly a day old: stale
  // This object lacks the required keys, so the row is unreadable and the id is fetched as if it
  // had no row.
  put_profile("76561197960287932", now, R"({"steamId":"76561197960287932"})");  // unreadable
  // A readable array-form row stamped at now, so it is fresh and private, and it is answered
  // without a request.
  put_profile("76561197960287933", now, R"(["76561197960287933",null,null,true,null,0,0,null,false,false,null,1700000000])");
  // Only the stale and unreadable ids get fake accounts. The 120 given to each is expected back as
  // rust_hours 2.0 below.
  for (const char* id : {"76561197960287931", "76561197960287932"}) fake().add_account(test::fake_steam_account(id, 120));

  auto got = lookup({"76561197960287930", "76561197960287931", "76561197960287932", "76561197960287933"});
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->players.size(), 4u);
  // A cache hit keeps its stored checked time, one second past the stale edge, rather than now.
  EXPECT_EQ(got->players[0], fresh);  // with the time of its earlier fetch
  // Both refetched ids are stamped now, carry the fake's hours, and have their rows rewritten with
  // the new text.
  for (int i : {1, 2}) {
    EXPECT_EQ(got->players[i].checked, now);
    EXPECT_EQ(got->players[i].rust_hours, 2.0);
    EXPECT_EQ(profile_data(got->players[i].steam_id), steam_info_text(got->players[i]));
  }
  EXPECT_EQ(got->players[3].checked, now);
  EXPECT_TRUE(got->players[3].is_private);
  ASSERT_EQ(summaries_requests().size(), 1u);
  // Only the stale and unreadable ids went to Steam, in one batch.
  EXPECT_EQ(summaries_requests()[0].ids, (std::vector<std::string>{"76561197960287931", "76561197960287932"}));

  // Within the day nothing is asked again; a day after the fetch it is.
  fake().clear_requests();
  // Rows written at now are still fresh one second before now plus the lifetime.
  ASSERT_TRUE(lookup({"76561197960287931", "76561197960287932"}, now + profile_lifetime_seconds - 1));
  EXPECT_TRUE(fake().requests().empty());
  // At exactly now plus the lifetime the rows are stale again, so one summaries request goes out.
  ASSERT_TRUE(lookup({"76561197960287931"}, now + profile_lifetime_seconds));
  ASSERT_EQ(summaries_requests().size(), 1u);
}

TEST_F(SteamLookupTest, ACacheReadThatMeetsTheLockedFileStartsOverFromNothing) {
  // A file outside write-ahead logging, where a writer holding it shuts readers out: the second
  // profile's read finds it locked by another connection that meanwhile deletes the first
  // profile, so the read is run again once the lock is gone.
  const std::string first = "76561197960287930", second = "76561197960287931";
  // Both profiles are cached fresh, so without interference both would be read back.
  for (const auto& id : {first, second}) {
    SteamInfo info = full_info();
    info.steam_id = id;
    put_profile(id, now, steam_info_text(info));
  }
  // State shared with the trace callback: a second connection on the same file, the id it deletes,
  // a count of traced statements and the thread that later ends its transaction.
  struct Interleave {
    SQLite::Database outside;
    std::string deleted;
    int statements = 0;
    std::thread release;
  } interleave{test::open_raw(db_path()), first};
  // Traced before each statement on the store's connection. On the second statement it takes an
  // exclusive lock from outside, deletes the first profile and schedules the commit 100 ms later.
  auto on_statement = [](unsigned, void* self, void*, void*) {
    auto& it = *static_cast<Interleave*>(self);
    if (++it.statements != 2) return 0;
    it.outside.exec("BEGIN EXCLUSIVE");
    SQLite::Statement erase(it.outside, "DELETE FROM steam_profiles WHERE steam_id = ?1");
    erase.bind(1, it.deleted);
    erase.exec();
    // The commit must come from another thread, because the store's read blocks this one until the
    // lock is gone. The thread refers to interleave, which outlives the join below.
    it.release = std::thread([&it] {
      std::this_thread::sleep_for(100ms);
      it.outside.exec("COMMIT");
    });
    return 0;
  };
  // Takes the raw handle through the connection's guard so the trace can be set on it directly.
  sqlite3* handle = store().connection.with([](SQLite::Database& db) { return db.getHandle(); });
  sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, on_statement, &interleave);
  // Calls the cache read directly, so no key or request is involved. The trace is removed right
  // after, so later statements are not counted.
  const auto cached = load_cached_profiles(store(), {first, second}, now);
  sqlite3_trace_v2(handle, 0, nullptr, nullptr);
  // If the callback never fired there is no thread. Joining also makes sure the outside connection
  // has committed before it is destroyed.
  ASSERT_TRUE(interleave.release.joinable());
  interleave.release.join();
  // More than two traced statements shows the read was run again after meeting the lock.
  EXPECT_GT(interleave.statements, 2) << "the read was not run again";
  std::vector<std::string> ids;
  for (const auto& [id, info] : cached) ids.push_back(id);
  // The rerun no longer sees the deleted profile, and nothing from the first attempt is kept, so
  // only the second id comes back.
  EXPECT_EQ(ids, std::vector<std::string>{second});
}

TEST_F(SteamLookupTest, BatchesOfAHundredAndAFailedBatch) {
  store_key(key);
  // 250 private ids make batches of 100, 100 and 50, each in ascending order even though they are
  // passed in descending.
  auto ids = private_accounts(250);
  std::vector<std::string> descending(ids.rbegin(), ids.rend());
  fake().add_fault(FakeSteamEndpoint::summaries, {}, 2);  // two normal answers, then a failure
  fake().add_fault(FakeSteamEndpoint::summaries, {500});

  auto failed = lookup(descending);
  // One failed batch fails the whole lookup, with an error naming Steam's status.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Steam answered with an error (500).");
  auto batches = summaries_requests();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].ids, std::vector<std::string>(ids.begin(), ids.begin() + 100));
  EXPECT_EQ(batches[1].ids, std::vector<std::string>(ids.begin() + 100, ids.begin() + 200));
  EXPECT_EQ(batches[2].ids, std::vector<std::string>(ids.begin() + 200, ids.end()));
  // The two batches answered before the failure were already stored: 200 rows.
  EXPECT_EQ(count("steam_profiles"), 200);

  fake().clear_requests();
  // On the second run the 200 cached ids are fresh, so only the last 50 are asked for, and the
  // answer still lists all 250 in ascending order.
  auto again = lookup(descending);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ids_of(again->players), ids);
  batches = summaries_requests();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].ids, std::vector<std::string>(ids.begin() + 200, ids.end()));
}

TEST_F(SteamLookupTest, ARowThatCannotBeWrittenIsStillAnswered) {
  store_key(key);
  auto ids = private_accounts(3);
  // The trigger aborts the insert of the middle id only.
  run("CREATE TRIGGER refuse BEFORE INSERT ON steam_profiles WHEN NEW.steam_id = '" + ids[1] +
      "' BEGIN SELECT RAISE(ABORT, 'no'); END;");
  // The batch's rows land in one transaction: one commit on the store's connection, not one a row.
  int commits = 0;
  // Counts commits on the store's own connection. The hook is removed right after the lookup, so
  // the counter is not touched after it leaves scope.
  store().connection.with([&](SQLite::Database& db) {
    ::sqlite3_commit_hook(db.getHandle(), [](void* n) {
      ++*static_cast<int*>(n);
      return 0;  // 0 lets the commit go ahead
    }, &commits);
  });
  auto got = lookup(ids);
  store().connection.with([](SQLite::Database& db) { ::sqlite3_commit_hook(db.getHandle(), nullptr, nullptr); });
  ASSERT_TRUE(got) << got.error();
  // One commit for the batch, even though one row's insert was aborted: the other rows still land.
  EXPECT_EQ(commits, 1);
  // The id whose row could not be written is still in the answer.
  EXPECT_EQ(ids_of(got->players), ids);
  EXPECT_TRUE(profile_data(ids[0]));
  EXPECT_FALSE(profile_data(ids[1]));
  EXPECT_TRUE(profile_data(ids[2]));

  // A cache that cannot be read at all: every id is fetched, and the lookup still answers.
  run("DROP TRIGGER refuse");
  // With the table renamed, every cache read fails. The lookup treats this as no cached rows and
  // fetches all three ids in one request.
  run("ALTER TABLE steam_profiles RENAME TO gone");
  fake().clear_requests();
  got = lookup(ids);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(ids_of(got->players), ids);
  EXPECT_EQ(summaries_requests().size(), 1u);
}

// A profile's texts are cut before the profile is kept, so the cache and every answer from it hold
// at most page_text_bytes of each; a profile kept whole by an older version is fetched again.
TEST_F(SteamLookupTest, ProfileTextsAreCutBeforeTheyAreKept) {
  store_key(key);
  // Each case pairs a text with shown, the form the profile is expected to hold once the text is
  // cut.
  const auto cases = test::long_texts("https://");
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // One consecutive id per case, so ids stay 17 digits and answers come back in case order.
    ids.push_back(std::to_string(76561197960287930LL + static_cast<long long>(i)));
    auto account = test::fake_steam_account(ids.back());
    account.profile_url = cases[i].text;
    account.avatar = cases[i].text;
    fake().add_account(account);
  }
  // The first pass fetches and stores; the second must be answered from the cache. Both must give
  // the cut texts in the record, in the JSON answer and in the stored row.
  for (const bool from_cache : {false, true}) {
    SCOPED_TRACE(from_cache ? "from the cache" : "fetched");
    fake().clear_requests();
    auto got = lookup(ids);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->players.size(), cases.size());
    EXPECT_EQ(summaries_requests().size(), from_cache ? 0u : 1u);
    const auto answer = steam_infos_json(got->players);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      // The printed size shows where the cut fell when the texts differ.
      EXPECT_TRUE(got->players[i].profile_url == cases[i].shown) << got->players[i].profile_url->size();
      EXPECT_TRUE(got->players[i].avatar == cases[i].shown);
      EXPECT_TRUE(answer[i]["profileUrl"] == cases[i].shown && answer[i]["avatar"] == cases[i].shown);
      const auto kept = read_steam_info(profile_data(ids[i]).value_or(""));
      ASSERT_TRUE(kept);
      EXPECT_TRUE(kept->profile_url == cases[i].shown && kept->avatar == cases[i].shown);
    }
  }

  // A row an older version kept whole (still fresh) is fetched again and kept cut.
  SteamInfo whole = full_info();
  whole.steam_id = ids[2];
  // Appends one MiB (1 << 20 bytes), so the stored text is far over the limit.
  whole.profile_url = cases[2].text + std::string(std::size_t{1} << 20, 'z');
  put_profile(ids[2], now, steam_info_text(whole));
  // read_steam_info refuses the over-long text, so this row counts as unreadable even though its
  // checked time is now.
  EXPECT_EQ(read_steam_info(steam_info_text(whole)), std::nullopt);
  fake().clear_requests();
  auto again = lookup({ids[2]});
  ASSERT_TRUE(again) << again.error();
  // The fresh but unreadable row is fetched again, and the row written in its place reads back.
  ASSERT_EQ(summaries_requests().size(), 1u);
  EXPECT_TRUE(again->players.at(0).profile_url == cases[2].shown);
  EXPECT_TRUE(read_steam_info(profile_data(ids[2]).value_or("")));
}

}  // namespace
}  // namespace brimvale::steam
