// Test fixture: a whole ServerApp in a fresh sandbox, with the file log.
#include "support/app_fixture.hpp"

#include <fstream>
#include <sstream>

#include "api/dispatch.hpp"
#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "log/log.hpp"
#include "platform/runtime.hpp"
#include "platform/secret.hpp"
#include "platform/strict_json.hpp"

namespace brimvale::test {

void AppFixture::SetUp() {
  Sandbox::SetUp();
  ASSERT_EQ(log::install_file_log(dir() / "logs"), std::nullopt);
  auto built = build_server_app(SetupOptions{
      dir() / "data", platform::SecretProtector::create(dir() / "keys"), std::nullopt, update_sites_});
  ASSERT_TRUE(built) << built.error();
  app_ = std::move(*built);
}

void AppFixture::TearDown() {
  app_.reset();
  log::uninstall();
  Sandbox::TearDown();
}

Result<nlohmann::json> AppFixture::call(std::string cmd, nlohmann::json args, std::optional<std::int64_t> server) {
  auto result = platform::default_runtime().block_on(
      api::api_dispatch(app_, std::move(cmd), std::move(args), server, fixture_actor));
  // An answer written as text is looked at as the page reads it.
  if (result && is_raw_json(*result)) return raw_json_value(*result);
  return result;
}

std::string AppFixture::log_text() const {
  std::ifstream in(dir() / "logs" / "brimvale.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace brimvale::test
