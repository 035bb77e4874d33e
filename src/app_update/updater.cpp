// The updater: checks the feed, downloads the package into a private file, verifies it, unpacks
// it beside the running version, switches current and hands over to the new version.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "app_update/app_update.hpp"
#include "base/config.hpp"
#include "platform/folders.hpp"
#include "platform/http_client.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"

namespace brimvale::app_update {
namespace {

namespace fs = std::filesystem;
using platform::HttpError;

constexpr std::chrono::milliseconds feed_timeout{30000};
constexpr std::size_t max_feed_bytes = std::size_t{1} << 20;
constexpr std::string_view set_up_wrong_prefix = "Updates are not set up correctly in this build: ";

// One switch at a time in this process. Once one has gone through, current names the new
// version, which is how a later install sees that the program is already restarting.
std::mutex& switch_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::string transport_text(const HttpError& error) {
  return fmt::format("{}: {}", platform::http_error_description(error.kind), error.cause);
}

// The downloaded package: a private file with a unique name, removed when this goes.
struct DownloadFile {
  fs::path path;
  platform::UniqueFd fd;
  DownloadFile() = default;
  DownloadFile(DownloadFile&& other) noexcept : path(std::exchange(other.path, {})), fd(std::move(other.fd)) {}
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Result<DownloadFile> make_download_file(const fs::path& data_dir) {
  const fs::path dir = data_dir / "updates";
  if (auto problem = platform::ensure_private_dir(dir)) return fail(*problem);
  if (auto problem = platform::check_private_dir(dir)) return fail(*problem);
  std::string name = (dir / "package-XXXXXX.tar.gz").string();
  const int fd = ::mkostemps(name.data(), 7, O_CLOEXEC);  // mode 0600, a name nobody else has
  if (fd < 0) return fail(fmt::format("the download file could not be made: {}", std::strerror(errno)));
  DownloadFile file;
  file.path = name;
  file.fd.reset(fd);
  return file;
}

// Folders to put back as they were unless the install goes through.
class Rollback {
 public:
  ~Rollback() {
    if (done_) return;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }
  void add(std::function<void()> undo) { steps_.push_back(std::move(undo)); }
  void commit() { done_ = true; }

 private:
  std::vector<std::function<void()>> steps_;
  bool done_ = false;
};

class FeedUpdater final : public Updater {
 public:
  FeedUpdater(UpdaterSettings settings, MinisignKey key, bool allow_loopback,
              std::shared_ptr<platform::HttpClient> client)
      : settings_(std::move(settings)), key_(key), allow_loopback_(allow_loopback), client_(std::move(client)) {}

  boost::asio::awaitable<Result<std::optional<AvailableUpdate>>> check() const override {
    std::string failure = "no update feed";
    for (const auto& endpoint : settings_.endpoints) {
      std::string target = endpoint;
      const platform::HttpResult got = co_await client_->get(std::move(target));
      if (!got) {
        failure = "the update feed could not be reached: " + transport_text(got.error());
        continue;
      }
      if (got->status == 204) co_return std::optional<AvailableUpdate>();
      if (got->status < 200 || got->status > 299) {
        failure = fmt::format("the update feed answered with status {}", got->status);
        continue;
      }
      if (got->body_error) {
        failure = "the update feed could not be read: " + transport_text(*got->body_error);
        continue;
      }
      co_return read_feed(got->body, settings_.current_version, allow_loopback_);
    }
    co_return fail(failure);
  }

  boost::asio::awaitable<Result<void>> download_and_install(AvailableUpdate update) const override {
    std::optional<fs::path> program = settings_.program;
    if (program->empty()) program = running_program();
    if (!program) co_return fail(std::string(not_installed_text));
    auto copy = find_installed_copy(*program);
    if (!copy) co_return fail(copy.error());
    if (!allowed_address(update.url, allow_loopback_)) co_return fail("the package address is not HTTPS");
    if (!parse_semver(update.version)) co_return fail("the offered version is not a semantic version");
    auto signature = read_minisign_signature(update.signature);
    if (!signature) co_return fail(signature.error());
    if (settings_.data_dir.empty()) co_return fail("the data folder of this user cannot be found");
    auto file = make_download_file(settings_.data_dir);
    if (!file) co_return fail(file.error());

    platform::HttpDownload sink;
    sink.fd = file->fd.get();
    sink.accept = "application/octet-stream";
    sink.max_bytes = settings_.max_package_bytes;
    sink.low_speed_window = settings_.low_speed_window;
    std::string url = update.url;
    const platform::HttpResult got = co_await client_->download(std::move(url), std::move(sink));
    if (!got) co_return fail("the package could not be downloaded: " + transport_text(got.error()));
    if (got->status < 200 || got->status > 299)
      co_return fail(fmt::format("Download request failed with status: {}", got->status));
    if (got->body_error) co_return fail("the package download did not complete: " + transport_text(*got->body_error));

    // Verifying, unpacking and switching read and write files: off the task threads.
    const FeedUpdater* self = this;
    const int fd = file->fd.get();
    auto job = [self, fd, installed = std::move(*copy), verified = std::move(*signature), update]() {
      return self->install_verified(fd, installed, verified, update);
    };
    co_return co_await platform::default_runtime().run_blocking(std::move(job));
  }

 private:
  Result<void> install_verified(int fd, const InstalledCopy& copy, const MinisignSignature& signature,
                                const AvailableUpdate& update) const {
    // Nothing of the package is unpacked before its signature holds.
    if (auto verified = verify_minisign(key_, signature, fd, settings_.max_package_bytes); !verified)
      return verified;

    const fs::path versions = copy.root / "versions";
    remove_install_leftovers(copy.root);
    auto incoming = WorkFolder::make_incoming(versions);
    if (!incoming) return fail(incoming.error());
    const fs::path& staging = incoming->path();
    // Declared after the work folder: undone while it is still held.
    Rollback rollback;
    rollback.add([dir = staging] {
      std::error_code ec;
      fs::remove_all(dir, ec);
    });
    if (auto unpacked = unpack_package(fd, staging); !unpacked) return unpacked;
    auto manifest = read_manifest(staging);
    if (!manifest) return fail(manifest.error());
    const auto packaged = parse_semver(manifest->version);
    if (!packaged || packaged->text != update.version)
      return fail(fmt::format("the package holds version {} instead of {}", manifest->version, update.version));
    // Made private by mkdtemp; the new version is to be as readable as the one it follows.
    struct stat old_folder {};
    if (::stat(copy.version_dir.c_str(), &old_folder) != 0 || ::chmod(staging.c_str(), old_folder.st_mode & 07777) != 0)
      return fail(fmt::format("{} could not be given the mode of {}: {}", staging.string(),
                              copy.version_dir.string(), std::strerror(errno)));

    if (auto switched = switch_to(copy, staging, update.version, manifest->entry); !switched) return switched;
    rollback.commit();
    if (settings_.end_program) settings_.end_program();
    return {};
  }

  // Puts the unpacked `staging` in place as versions/<version>, points current at it and starts
  // it, or leaves all as it was. One switch at a time, in this process and among all copies of
  // the program; what it moves is put back before the next one may look.
  Result<void> switch_to(const InstalledCopy& copy, const fs::path& staging, const std::string& version,
                         const std::string& entry) const {
    std::lock_guard lock(switch_mutex());
    auto held = hold_switch(copy.root);
    if (!held) return fail(held.error());
    const std::string link_target = "versions/" + version;
    std::error_code ec;
    if (fs::read_symlink(copy.root / "current", ec) == link_target)
      return fail(fmt::format("Brimvale {} is already installed and starting", version));

    const fs::path target = copy.root / link_target;
    std::optional<WorkFolder> displaced;
    Rollback rollback;  // after `displaced`: undone while it is still held
    if (fs::exists(fs::symlink_status(target, ec))) {
      // What an earlier, unfinished attempt left there: kept until the switch has gone through.
      auto aside = WorkFolder::move_aside(target);
      if (!aside) return fail(aside.error());
      displaced.emplace(std::move(*aside));
      rollback.add([target, moved = displaced->path()] { ::rename(moved.c_str(), target.c_str()); });
    }
    if (::rename(staging.c_str(), target.c_str()) != 0)
      return fail(fmt::format("{} could not be made: {}", target.string(), std::strerror(errno)));
    rollback.add([target, staging] { ::rename(target.c_str(), staging.c_str()); });

    auto previous = switch_current(copy.root, link_target);
    if (!previous) return fail(previous.error());
    const auto launch = settings_.launch ? settings_.launch : launch_after_exit;
    if (auto started = launch(target / entry); !started) {
      (void)switch_current(copy.root, *previous);
      return started;
    }
    rollback.commit();
    if (displaced) fs::remove_all(displaced->path(), ec);
    return {};
  }

  UpdaterSettings settings_;
  MinisignKey key_;
  bool allow_loopback_;
  std::shared_ptr<platform::HttpClient> client_;
};

}  // namespace

Result<std::unique_ptr<Updater>> Updater::create(UpdaterSettings settings) {
  if (settings.endpoints.empty() || settings.pubkey.empty()) return fail(std::string(not_set_up_text));
  auto key = read_minisign_key(settings.pubkey);
  if (!key) return fail(std::string(set_up_wrong_prefix) + key.error());
  bool loopback = false;
  for (const auto& endpoint : settings.endpoints) {
    if (is_loopback_http(endpoint)) {
      loopback = true;
    } else if (!allowed_address(endpoint, false)) {
      return fail(std::string(set_up_wrong_prefix) + "the update feed address is not HTTPS");
    }
  }
  platform::HttpClientOptions options;
  options.timeout = feed_timeout;
  options.accept = "application/json";
  options.protocols = loopback ? "http,https" : "https";
  options.max_body_bytes = max_feed_bytes;
  auto client = platform::HttpClient::create(std::move(options));
  if (!client) return fail(client.error());
  return std::unique_ptr<Updater>(
      std::make_unique<FeedUpdater>(std::move(settings), *key, loopback, std::move(*client)));
}

}  // namespace brimvale::app_update
