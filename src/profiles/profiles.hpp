// Saved servers: the servers table, its store and migrations, and the server key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/database.hpp"

namespace brimvale::platform {
class SecretProtector;
}

namespace brimvale::profiles {

// Sentences shown to the user as they are.
inline constexpr std::string_view host_required_text = "Host is required.";
inline constexpr std::string_view port_range_text = "Port must be between 1 and 65535.";
inline constexpr std::string_view no_such_server_text = "That saved server no longer exists.";
inline constexpr std::string_view access_failed_prefix = "Could not access saved servers: ";
inline constexpr std::string_view password_unreadable_text =
    "The saved password can't be read on this computer. Edit the server and enter it again.";
inline constexpr std::string_view password_unprotectable_text =
    "The password couldn't be protected on this computer, so nothing was saved.";

// One saved server: a row of `servers` without its password text and recording switch.
// JSON (profile_to_json): {"color", "hasPassword", "host", "id", "lastUsed", "name", "port"}.
struct Profile {
  std::int64_t id = 0;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  bool has_password = false;
  std::optional<std::int64_t> last_used;  // Unix seconds of the last connect
  std::optional<std::string> color;       // "#" and six hexadecimal digits

  friend bool operator==(const Profile&, const Profile&) = default;
};

// What the user asks save_profile to store.
struct ProfileInput {
  std::optional<std::int64_t> id;  // none: a new server
  std::string name;                // blank: "<host>:<port>"
  std::string host;
  std::uint16_t port = 0;
  // None: keep the saved password. Empty: forget it. Any other text: protect and save it
  // exactly as given (not trimmed).
  std::optional<std::string> password;
  std::optional<std::string> color;  // none or blank: no color
};

// The saved-servers store: its own connection to the database behind its own mutex, and the
// protector that seals passwords. Built by open_servers_store; kept for the run.
struct ProfileStore {
  ProfileStore(SQLite::Database db, std::shared_ptr<const platform::SecretProtector> secrets)
      : connection(std::move(db)), secrets(std::move(secrets)) {}

  db::LockedConnection connection;
  std::shared_ptr<const platform::SecretProtector> secrets;
};

// Opens the store on the database file at `path`: creates the servers table when missing, adds the
// password column (and clears has_password on every row, in the same transaction) and the color
// column when missing, then runs protect_stored_passwords. Failure: the database library's text
// (the set-up treats it as fatal). Main thread at set-up.
Result<std::unique_ptr<ProfileStore>> open_servers_store(
    const std::filesystem::path& path, std::shared_ptr<const platform::SecretProtector> secrets);

// Replaces every stored plain password (one without the "dpapi:" prefix) by its protected form.
// A password that cannot be protected now stays as it is, for the next start. Failure: the
// library's text for the first failing statement or unreadable row; rows converted before it stay
// converted. The caller holds the connection alone.
Result<void> protect_stored_passwords(SQLite::Database& db, const platform::SecretProtector& secrets);

// Every operation below may be called from any thread; each takes the store's lock only for its
// own statements and never holds it across a wait.

// The saved server `id`. Failure: no_such_server_text, or access_failed_prefix + the library's
// text (also for a row whose values do not fit a Profile). Locks the store for one statement.
Result<Profile> get_profile(ProfileStore& store, std::int64_t id);

// Every saved server: those connected before first, most recent first, then by name ignoring
// ASCII case. Failure: access_failed_prefix + the library's text, and no list. Locks the store
// for one statement.
Result<std::vector<Profile>> list_profiles(ProfileStore& store);

// Checks and stores `input` and returns the stored server. Name, host and color are trimmed; the
// first failing check answers host_required_text, port_range_text or the color sentence ('"#abc"
// is not a color like #2f6fb7.'), then a password that cannot be protected answers
// password_unprotectable_text; none of these writes anything. The row and its password are then
// written in one transaction: an update of a missing id answers no_such_server_text, a database
// error access_failed_prefix + its text, and either leaves the table as it was. Locks the store
// once, for the transaction and the reload. `committed`, when given, tells whether the write was
// committed, which a failure to reload it afterwards does not undo.
Result<Profile> save_profile(ProfileStore& store, const ProfileInput& input, bool* committed = nullptr);

// Deletes the saved server `id`; a missing id succeeds. Failure: access_failed_prefix + text.
Result<void> delete_profile(ProfileStore& store, std::int64_t id);

// Records `now` (Unix seconds) as the last connect of `id`; a missing id succeeds.
// Failure: access_failed_prefix + text.
Result<void> mark_profile_used(ProfileStore& store, std::int64_t id, std::int64_t now);

// The saved password of `id`, or none when the server or its password is missing. A plain stored
// value is returned as it is. Failure: password_unreadable_text when the protected value cannot be
// opened here; access_failed_prefix + text on database errors (a value that is not text too).
// Locks the store for the statement and the unprotecting. Never logs the password.
Result<std::optional<std::string>> load_saved_password(ProfileStore& store, std::int64_t id);

// The host trimmed of white space and lower-cased (full Unicode mapping), ":" and the port, e.g.
// "gamebox:28016". Names a server's address in history tables. Pure.
std::string server_key(const Profile& profile);

// The seven-key JSON object of a Profile (keys in ascending order) and an array of them in list
// order. Pure.
nlohmann::json profile_to_json(const Profile& profile);
nlohmann::json profiles_to_json(const std::vector<Profile>& profiles);

}  // namespace brimvale::profiles
