// Test fixture: a whole ServerApp in a fresh sandbox, with the file log, for routed-command tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "support/sandbox.hpp"
#include "updates/updates.hpp"

namespace brimvale {
struct ServerApp;
}

namespace brimvale::test {

// The acting user's name that AppFixture::call passes to every command.
inline constexpr const char* fixture_actor = "tester";

// Builds the app as the set-up does (data in dir()/"data", the log in dir()/"logs") before each
// test and lets it go after; subclasses that add members call these first and last.
class AppFixture : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs one routed command on the default runtime and waits for its result.
  Result<nlohmann::json> call(std::string cmd, nlohmann::json args = nlohmann::json(),
                              std::optional<std::int64_t> server = std::nullopt);

  // The log file's text so far.
  std::string log_text() const;

  std::filesystem::path db_path() const { return dir() / "data" / "fenmark.db"; }

  std::shared_ptr<ServerApp> app_;
  // Where the plugin-update lookups go; set before SetUp to point them at a fake (none: the sites).
  std::optional<updates::UpdateSites> update_sites_;
};

}  // namespace brimvale::test
