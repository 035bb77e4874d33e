// The set-up: a first start builds every store in a WAL database; failures carry the cause.
#include "app/setup.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app/machine_name.hpp"
#include "platform/secret.hpp"
#include "support/sandbox.hpp"

namespace brimvale {
namespace {

class Setup : public test::Sandbox {
 protected:
  SetupOptions options(std::filesystem::path data) {
    return SetupOptions{std::move(data), platform::SecretProtector::create(dir() / "keys"), std::nullopt,
                        std::nullopt};
  }
};

TEST_F(Setup, FirstStartCreatesTheFileInWalModeWithEveryTable) {
  auto app = build_server_app(options(dir() / "data" / "dev.tolvanex.client"));
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE((*app)->profiles && (*app)->players && (*app)->stats && (*app)->extra && (*app)->tasks &&
              (*app)->links && (*app)->steam && (*app)->updates);
  EXPECT_FALSE((*app)->host_name.empty());
  EXPECT_GT((*app)->started_at, 0);

  SQLite::Database db((dir() / "data" / "dev.tolvanex.client" / "fenmark.db").string());
  EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  for (const char* table :
       {"servers", "stats_samples", "players", "web_tasks", "settings", "steam_profiles"}) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(db.tableExists(table));
  }
  // A second start on the same file works too.
  app->reset();
  EXPECT_TRUE(build_server_app(options(dir() / "data" / "dev.tolvanex.client")));
}

TEST_F(Setup, FailuresCarryTheirCause) {
  std::ofstream(dir() / "blocker") << "a file";
  auto blocked = build_server_app(options(dir() / "blocker" / "data"));
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());

  std::filesystem::create_directory(dir() / "bad");
  std::ofstream(dir() / "bad" / "fenmark.db") << "this is not a database, just some text that is long enough";
  auto broken = build_server_app(options(dir() / "bad"));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("not a database"), std::string::npos) << broken.error();
}

TEST(ServerApp, MachineName) {
  struct Case {
    const char* name;
    const char* value;
    bool host_fallback;
    const char* want;
  } cases[] = {
      {"trimmed", "  GAMEBOX \t", false, "GAMEBOX"},
      {"blank falls back", "   ", true, nullptr},
      {"unset falls back", nullptr, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env("COMPUTERNAME", c.value);
    const std::string name = machine_name();
    EXPECT_FALSE(name.empty());
    if (c.want) {
      EXPECT_EQ(name, c.want);
    }
    if (c.host_fallback) {
      EXPECT_EQ(name.find_first_of(" \t"), std::string::npos);
    }
  }
}

TEST(ServerApp, NowUnixIsWholeSeconds) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto now = now_unix();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1);
}

}  // namespace
}  // namespace brimvale
