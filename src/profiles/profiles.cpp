// Saved-server operations on the ProfileStore, the server key and the Profile JSON.
#include "profiles/profiles.hpp"

#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/secret.hpp"
#include "platform/unicode.hpp"

namespace brimvale::profiles {
namespace {

// The column order must match the indices that read_profile uses; the password column itself is
// never read here.
constexpr std::string_view select_profiles =
    "SELECT id, name, host, port, has_password, last_used, color FROM servers";

Profile read_profile(SQLite::Statement& row) {
  Profile p;
  p.id = db::read_int64(row, 0);
  p.name = db::read_text(row, 1);
  p.host = db::read_text(row, 2);
  p.port = db::read_integer<std::uint16_t>(row, 3);
  // has_password is any non-zero stored integer; last_used and color may be NULL, which gives an
  // unset optional.
  p.has_password = db::read_int64(row, 4) != 0;
  p.last_used = db::read_optional_int64(row, 5);
  p.color = db::read_optional_text(row, 6);
  return p;
}

std::optional<Profile> select_profile(SQLite::Database& db, std::int64_t id) {
  SQLite::Statement query(db, fmt::format("{} WHERE id = ?1", select_profiles));
  query.bind(1, id);
  // No row gives none; the callers turn that into no_such_server_text.
  if (!query.executeStep()) return std::nullopt;
  return read_profile(query);
}

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Exactly "#" followed by six hex digits in either case: "#2f6fb7" passes, while "#2f6fb" and
// "2f6fb7a" fail.
bool is_color(std::string_view color) noexcept {
  return color.size() == 7 && color[0] == '#' && std::all_of(color.begin() + 1, color.end(), is_hex_digit);
}

// Where a save ended inside the transaction.
enum class Saved { done, missing };

}  // namespace

Result<Profile> get_profile(ProfileStore& store, std::int64_t id) {
  auto found = db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) { return select_profile(db, id); });
  });
  // A database error comes back with access_failed_prefix; a missing row is a separate failure.
  if (!found) return fail(found.error());
  if (!*found) return fail(std::string(no_such_server_text));
  return std::move(**found);
}

Result<std::vector<Profile>> list_profiles(ProfileStore& store) {
  return db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement query(
          db,
          fmt::format("{} ORDER BY last_used IS NULL, last_used DESC, name COLLATE NOCASE", select_profiles));
      std::vector<Profile> profiles;
      while (query.executeStep()) profiles.push_back(read_profile(query));
      return profiles;
    });
  });
}

Result<Profile> save_profile(ProfileStore& store, const ProfileInput& input, bool* committed) {
  // It is reset first so that every early return leaves it false.
  if (committed) *committed = false;
  std::string name = platform::trim_unicode(input.name);
  const std::string host = platform::trim_unicode(input.host);
  if (host.empty()) return fail(std::string(host_required_text));
  if (input.port == 0) return fail(std::string(port_range_text));
  std::optional<std::string> color;
  // An absent or blank color is stored as NULL, which clears an existing color on update.
  if (input.color) {
    std::string trimmed = platform::trim_unicode(*input.color);
    if (!trimmed.empty()) {
      if (!is_color(trimmed)) return fail(fmt::format("\"{}\" is not a color like #2f6fb7.", trimmed));
      color = std::move(trimmed);
    }
  }
  // An empty name falls back to host and port: host "alpha" and port 28016 give "alpha:28016".
  if (name.empty()) name = fmt::format("{}:{}", host, input.port);

  // The password is sealed before anything is written: a secret is never stored in the clear.
  std::optional<std::string> sealed;
  // Unset password: the stored one is left alone. Empty: it is cleared. Anything else: it is
  // sealed.
  if (input.password && !input.password->empty()) {
    sealed = platform::protect_secret(*store.secrets, *input.password);
    if (!sealed) return fail(std::string(password_unprotectable_text));
  }

  auto saved = db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) -> std::optional<Profile> {
      // IMMEDIATE takes the write lock at once. Leaving the lambda without commit(), by return or
      // throw, rolls everything back when the transaction is destroyed.
      SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
      std::int64_t id = 0;
      if (input.id) {
        SQLite::Statement update(
            db, "UPDATE servers SET name = ?1, host = ?2, port = ?3, color = ?4 WHERE id = ?5");
        update.bind(1, name);
        update.bind(2, host);
        update.bind(3, static_cast<std::int32_t>(input.port));
        if (color)
          update.bind(4, *color);
        else
          update.bind(4);
        update.bind(5, *input.id);
        // Zero changed rows means no server has this id; returning without commit undoes the
        // write, and the caller reports no_such_server_text.
        if (update.exec() == 0) return std::nullopt;  // rolled back: nothing was changed
        id = *input.id;
      } else {
        SQLite::Statement insert(db, "INSERT INTO servers (name, host, port, color) VALUES (?1, ?2, ?3, ?4)");
        insert.bind(1, name);
        insert.bind(2, host);
        insert.bind(3, static_cast<std::int32_t>(input.port));
        if (color)
          insert.bind(4, *color);
        else
          insert.bind(4);
        insert.exec();
        id = db.getLastInsertRowid();
      }
      // An empty password writes NULL and has_password 0.
      if (input.password) {
        SQLite::Statement update(db, "UPDATE servers SET password = ?1, has_password = ?2 WHERE id = ?3");
        if (sealed)
          update.bind(1, *sealed);
        else
          update.bind(1);
        update.bind(2, static_cast<std::int32_t>(sealed ? 1 : 0));
        update.bind(3, id);
        update.exec();
      }
      transaction.commit();
      // This is set after the commit, so if the read-back that follows throws, the caller still
      // knows the save took effect.
      if (committed) *committed = true;
      // The row is read back so the result carries the stored last_used and has_password.
      return select_profile(db, id);
    });
  });
  if (!saved) return fail(saved.error());
  if (!*saved) return fail(std::string(no_such_server_text));
  return std::move(**saved);
}

Result<void> delete_profile(ProfileStore& store, std::int64_t id) {
  // Deleting an id that does not exist changes nothing and still succeeds.
  return db::guarded(access_failed_prefix, [&] {
    store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement remove(db, "DELETE FROM servers WHERE id = ?1");
      remove.bind(1, id);
      remove.exec();
    });
  });
}

Result<void> mark_profile_used(ProfileStore& store, std::int64_t id, std::int64_t now) {
  return db::guarded(access_failed_prefix, [&] {
    store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement update(db, "UPDATE servers SET last_used = ?1 WHERE id = ?2");
      update.bind(1, now);
      update.bind(2, id);
      update.exec();
    });
  });
}

Result<std::optional<std::string>> load_saved_password(ProfileStore& store, std::int64_t id) {
  enum class Outcome { found, unreadable };
  struct Read {
    Outcome outcome = Outcome::found;
    std::optional<std::string> password;
  };
  auto read = db::guarded(access_failed_prefix, [&] {
    return store.connection.with([&](SQLite::Database& db) {
      SQLite::Statement query(db, "SELECT password FROM servers WHERE id = ?1");
      query.bind(1, id);
      // A missing server and a server without a password both give success with no password.
      if (!query.executeStep()) return Read{};
      const auto stored = db::read_optional_text(query, 0);
      if (!stored) return Read{};
      auto password = platform::unprotect_secret(*store.secrets, *stored);
      // A stored secret that cannot be unsealed gives password_unreadable_text, not an access
      // failure.
      if (!password) return Read{Outcome::unreadable, std::nullopt};
      return Read{Outcome::found, std::move(password)};
    });
  });
  if (!read) return fail(read.error());
  if (read->outcome == Outcome::unreadable) return fail(std::string(password_unreadable_text));
  return std::move(read->password);
}

std::string server_key(const Profile& profile) {
  // Trimming and lower-casing the host give " Alpha " and "alpha" on port 28015 the same key,
  // "alpha:28015".
  return fmt::format("{}:{}", platform::to_lower_unicode(platform::trim_unicode(profile.host)), profile.port);
}

// The JSON carries only hasPassword, never the password; an unset lastUsed or color becomes null.
nlohmann::json profile_to_json(const Profile& profile) {
  nlohmann::json out = nlohmann::json::object();
  out["id"] = profile.id;
  out["name"] = profile.name;
  out["host"] = profile.host;
  out["port"] = profile.port;
  out["hasPassword"] = profile.has_password;
  out["lastUsed"] = profile.last_used ? nlohmann::json(*profile.last_used) : nlohmann::json(nullptr);
  out["color"] = profile.color ? nlohmann::json(*profile.color) : nlohmann::json(nullptr);
  return out;
}

nlohmann::json profiles_to_json(const std::vector<Profile>& profiles) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& profile : profiles) out.push_back(profile_to_json(profile));
  return out;
}

}  // namespace brimvale::profiles
