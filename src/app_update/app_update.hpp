// Program self-update, Linux form: a signed feed, a package verified with minisign before it is
// unpacked, an installed copy laid out as <root>/versions/<version> with the link <root>/current,
// and a restart into the new version once the old one has ended.
#pragma once

#include <array>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace brimvale {
struct AppConfig;
}

namespace brimvale::app_update {

// Target of the install record "Installing Brimvale {}".
inline constexpr std::string_view log_target = "brimvale_lib::app_update::imp";
// The feed's platform entry for this build.
inline constexpr std::string_view platform_key = "linux-x86_64";
// The manifest at the top of every package and installed version folder.
inline constexpr std::string_view manifest_name = "manifest.json";
// Set by the program that restarts into a new version: the process id to wait for.
inline constexpr const char* restart_env = "BRIMVALE_RESTART_AFTER";

inline constexpr std::string_view not_set_up_text = "Updates are not set up in this build.";
inline constexpr std::string_view up_to_date_text = "Brimvale is already up to date.";
inline constexpr std::string_view check_failed_prefix = "Couldn't check for updates: ";
inline constexpr std::string_view install_failed_prefix = "The update didn't install: ";
inline constexpr std::string_view not_installed_text =
    "this copy of Brimvale runs from a build folder, not from an installed package, so it can only be "
    "updated by rebuilding it";
// A whole answer of its own, not put after install_failed_prefix.
inline constexpr std::string_view no_manifest_text =
    "This installed copy has no manifest.json in its version folder, so it can't update itself. Reinstall it.";

// ---------------------------------------------------------------------------------------------
// Semantic versions (2.0.0), with one leading "v" tolerated.

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
  std::string text;              // as written, without the leading "v"
};

// None when `text` is not a semantic version (numbers above 64 bits included).
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence order: negative, 0 or positive. Build metadata never counts.
int compare_semver(const SemVer& a, const SemVer& b);

// ---------------------------------------------------------------------------------------------
// Minisign keys and signatures, each held as the Base64 text of its whole file.

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature covers the BLAKE2b-512 hash; "Ed": the bytes
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without its "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};  // over signature and trusted comment
};

// Reads the Base64 text of a minisign public-key file (comment line and key line). Pure.
Result<MinisignKey> read_minisign_key(std::string_view base64_file);
// Reads the Base64 text of a minisign signature file (untrusted comment, signature, trusted
// comment, global signature). Pure.
Result<MinisignSignature> read_minisign_signature(std::string_view base64_file);
// Checks the bytes of `fd`, from offset 0 to its end (at most `max_bytes`), against the
// signature: key id, signature and the global signature over the trusted comment. Blocking.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, int fd,
                             std::uint64_t max_bytes);

// ---------------------------------------------------------------------------------------------
// The feed.

// https://..., or, only when `allow_loopback_http`, http://127.0.0.1[:port]/... (tests).
bool allowed_address(std::string_view url, bool allow_loopback_http);

// An update the feed offers.
struct AvailableUpdate {
  std::string version;    // offered, without a leading "v"
  std::string current;    // the running version
  std::string url;        // the package
  std::string signature;  // Base64 text of its minisign signature file
};

// Reads the feed document. None when its version is not newer than `current_version`. Failure
// texts are the updater's own (they follow "Couldn't check for updates: "). Pure.
Result<std::optional<AvailableUpdate>> read_feed(std::string_view body, std::string_view current_version,
                                                 bool allow_loopback_http);

// ---------------------------------------------------------------------------------------------
// Packages: a .tar.gz of the program's files with manifest.json at the top.

struct PackageManifest {
  std::string version;
  std::string entry;  // the program, relative to the version folder
};

// Reads and checks `dir`/manifest.json: a version, and an entry that is a relative path inside
// `dir` naming an executable regular file. Blocking.
Result<PackageManifest> read_manifest(const std::filesystem::path& dir);

struct UnpackLimits {
  std::uint64_t max_bytes = std::uint64_t{1} << 30;  // all file contents together
  std::size_t max_entries = 20000;
};

// Unpacks the archive in `fd` (read from offset 0) into the existing empty folder `into`.
// Refused, with what was unpacked left for the caller to remove: absolute names, "..", links
// leading out of `into` or through a link, device files, FIFOs and sockets, more than the
// limits. Permissions keep at most rwxr-xr-x. Blocking.
Result<void> unpack_package(int fd, const std::filesystem::path& into, UnpackLimits limits = {});

// ---------------------------------------------------------------------------------------------
// The installed layout and the restart.

struct InstalledCopy {
  std::filesystem::path root;         // holds versions/ and the link current
  std::filesystem::path version_dir;  // root/versions/<version> of the running program
  PackageManifest manifest;
};

// The installed copy that `program` (links resolved) belongs to; not_installed_text when it
// is not in that layout, no_manifest_text when it is but its version folder has no manifest,
// another sentence when the layout cannot be changed by this user.
Result<InstalledCopy> find_installed_copy(const std::filesystem::path& program);

// A work folder of an install in root/versions: ".incoming-*", which a package is unpacked into,
// or ".replaced-*", which holds what an earlier, unfinished attempt left where the new version
// goes. It is locked (flock on the folder itself, which a rename keeps) for as long as this
// lives and the process runs, so that no leftover sweep, of this process or of another copy of
// the program, removes it; a killed install lets go with its process. Where the file system
// cannot lock a folder, the folder is made or moved all the same, unlocked, and no sweep removes
// it. Blocking; any thread.
class WorkFolder {
 public:
  // An empty ".incoming-*" folder of mode 0700, locked before anything can be put into it.
  static Result<WorkFolder> make_incoming(const std::filesystem::path& versions);
  // Locks `folder` and moves it to a free ".replaced-*" name beside it. Fails when another
  // install holds it. Call while holding the switch (hold_switch): nothing else moves it then.
  static Result<WorkFolder> move_aside(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }

 private:
  WorkFolder(std::filesystem::path path, platform::UniqueFd lock) : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  platform::UniqueFd lock_;
};

// The switch of root/current (versions moved and renamed, the link changed, the new version
// started) by one install at a time among all processes: a lock on root/versions, held until the
// returned descriptor closes (an invalid one where the file system cannot lock a folder). Does
// not wait: fails with another_switch_text while another process switches. Blocking.
Result<platform::UniqueFd> hold_switch(const std::filesystem::path& root);
inline constexpr std::string_view another_switch_text =
    "another copy of Brimvale is switching to a new version right now";

// Removes the ".incoming-*" and ".replaced-*" folders in root/versions that no install holds:
// what installs ended part-way (a killed process, an older version of the program) left. A
// folder is removed only while the sweep holds its lock; one it cannot open or lock is left.
// Entries of those names that are not folders are removed (a link, never what it leads to).
// Failures are ignored. Blocking; any thread.
void remove_install_leftovers(const std::filesystem::path& root);

// At start: remove_install_leftovers for the installed copy that the running program belongs
// to, if it is one. Blocking.
void remove_leftovers_of_running_copy();

// Sixteen random hexadecimal digits, for the names of an install's temporary entries beside the
// installed versions. Any thread.
std::string random_suffix();

// Points root/current at versions/<version> in one rename. Returns the link's previous target.
Result<std::string> switch_current(const std::filesystem::path& root, const std::string& target);

// The running program (/proc/self/exe), links resolved; none when it cannot be read.
std::optional<std::filesystem::path> running_program();

// Starts `program` without arguments in a session of its own, with this environment and
// restart_env naming this process, so it waits for us to end. Fails when it cannot be started.
Result<void> launch_after_exit(const std::filesystem::path& program);

// Start-up of a restarted program: when restart_env names the process that started us and it
// is still running, waits up to `limit` for it to end. Clears restart_env. Call before any
// thread is started.
void wait_for_replaced_program(std::chrono::milliseconds limit = std::chrono::seconds(60));

// Waits up to `limit` for process `pid` to end; true when it has (or never existed).
bool wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// ---------------------------------------------------------------------------------------------
// The updater.

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the feed
  std::string pubkey;                  // Base64 of the minisign public-key file; empty: not set up
  std::string current_version;
  std::filesystem::path data_dir;  // downloads go to a private folder "updates" inside it
  std::filesystem::path program;   // the running program; empty: running_program()
  std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
  std::chrono::seconds low_speed_window{30};  // a download slower than 1 KiB/s this long fails
  // Starts the new version; empty: launch_after_exit.
  std::function<Result<void>(const std::filesystem::path& program)> launch;
  // Asks the shell to end the program with exit code 0 after its clean-up. Any thread.
  std::function<void()> end_program;
};

// The updater settings of the compiled configuration, with the data folder of this user.
UpdaterSettings updater_settings(const AppConfig& config);

class Updater {
 public:
  // Fails with not_set_up_text without a feed or key, or with a sentence when the key cannot be
  // read, the feed is not HTTPS (plain HTTP only on 127.0.0.1) or no HTTP client can be built.
  static Result<std::unique_ptr<Updater>> create(UpdaterSettings settings);
  virtual ~Updater() = default;

  // One GET of the feed asking for JSON. None for 204 or a version that is not newer.
  virtual boost::asio::awaitable<Result<std::optional<AvailableUpdate>>> check() const = 0;

  // Downloads the package into a private file, verifies it, unpacks it beside the running
  // version, switches current, starts the new version and asks the shell to end the program.
  // A failure leaves the running program and current as they were. Installs that overlap, in
  // this process or in other running copies of the program, never share a file, and only one
  // switches.
  virtual boost::asio::awaitable<Result<void>> download_and_install(AvailableUpdate update) const = 0;
};

// The command app_update_check: null, or {"version","current","canInstall":true} as JSON text in
// that order, or the failure sentence; the offered version and every failure sentence as
// platform::page_text cuts them (they may quote the feed).
boost::asio::awaitable<Result<std::string>> app_update_check(UpdaterSettings settings);

// The command app_update_install: a failure sentence (cut as app_update_check's are), or success
// once the program has been asked to end (no answer is due to the window then).
boost::asio::awaitable<Result<void>> app_update_install(UpdaterSettings settings);

}  // namespace brimvale::app_update
