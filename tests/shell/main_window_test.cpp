// The window when its page's process ends: a new page from the start page, the watched server's
// forwarder stopped with the page that asked for it, and after three ends within a minute a plain
// sentence in place of the page.
#include "shell/main_window.hpp"

#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/setup.hpp"
#include "base/server_app.hpp"
#include "links/links.hpp"
#include "log/log.hpp"
#include "platform/secret.hpp"
#include "profiles/profiles.hpp"
#include "shell/shell_app.hpp"
#include "shell/watcher.hpp"
#include "support/qt_application.hpp"
#include "support/qt_event_loop.hpp"

namespace brimvale::shell {
namespace {

using test::eventually;

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("brimvale-main-window-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ASSERT_FALSE(log::install_file_log(dir_ / "logs"));
    auto built = build_server_app(SetupOptions{
        dir_ / "data", platform::SecretProtector::create(dir_ / "keys"), std::nullopt, std::nullopt});
    ASSERT_TRUE(built) << built.error();
    shell_ = std::make_unique<ShellApp>(AppConfig{}, nullptr);
    shell_->set_server_app(*built);
    auto saved = profiles::save_profile(*shell_->server_app()->profiles,
                                        {.name = "A", .host = "127.0.0.1", .port = 28016});
    ASSERT_TRUE(saved) << saved.error();
    id_ = saved->id;

    const WindowConfig config{"main", "Brimvale", "index.html", 1200, 760, 900, 560};
    window_ = std::make_unique<MainWindow>(
        config, dir_ / "data", [](const QUrl&) { return false; }, [this](QWebEnginePage*) { ++prepared_; });
    shell_->set_main_window(window_.get());
    window_->show();
  }

  void TearDown() override {
    if (shell_) shell_->set_main_window(nullptr);
    window_.reset();
    shell_.reset();
    log::uninstall();
    std::filesystem::remove_all(dir_);
  }

  // The engine's report that the shown page's process ended.
  void end_page(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
    ASSERT_TRUE(window_->view());
    emit window_->view()->page()->renderProcessTerminated(status, exit_code);
  }

  std::string log_text() const {
    std::ifstream in(dir_ / "logs" / "brimvale.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  std::unique_ptr<ShellApp> shell_;
  std::unique_ptr<MainWindow> window_;
  std::int64_t id_ = 0;
  int prepared_ = 0;
};

TEST_F(MainWindowTest, AnEndedPageIsReplacedUntilTheThirdEndWithinAMinuteLeavesTheSentence) {
  ASSERT_EQ(prepared_, 1);
  const QUrl start = window_->view()->page()->requestedUrl();
  ASSERT_EQ(start.toString().toStdString(), "brimvale://app/index.html");

  const std::pair<QWebEnginePage::RenderProcessTerminationStatus, int> ends[] = {
      {QWebEnginePage::CrashedTerminationStatus, 11}, {QWebEnginePage::KilledTerminationStatus, 9}};
  for (const auto& [status, code] : ends) {
    QPointer<QWebEnginePage> dead = window_->view()->page();
    end_page(status, code);
    ASSERT_TRUE(eventually([&] { return !dead; })) << "the dead page stays";
    // A page of its own, prepared like the first one and loading the start page.
    ASSERT_TRUE(window_->view());
    EXPECT_EQ(window_->view()->page()->requestedUrl(), start);
    EXPECT_TRUE(window_->view()->isVisible());
  }
  EXPECT_EQ(prepared_, 3);

  end_page(QWebEnginePage::AbnormalTerminationStatus, 1);
  ASSERT_TRUE(eventually([&] { return window_->view() == nullptr; }));
  const auto labels = window_->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels.front()->text().toStdString(), page_keeps_stopping_text);
  EXPECT_TRUE(labels.front()->isVisible());
  EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
  EXPECT_EQ(prepared_, 3) << "no page is loaded after the third end";

  const std::string log = log_text();
  const auto first =
      log.find("[WARN][brimvale] The window's page stopped (crashed, exit code 11); loading it again.\n");
  const auto second =
      log.find("[WARN][brimvale] The window's page stopped (killed, exit code 9); loading it again.\n");
  const auto third = log.find("[WARN][brimvale] " + page_given_up_text(PageEnd::abnormal, 1) + "\n");
  ASSERT_NE(first, std::string::npos) << log;
  ASSERT_NE(second, std::string::npos) << log;
  ASSERT_NE(third, std::string::npos) << log;
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

// The page that watched a server is gone; its forwarder must not go on feeding the page that
// replaces it (which starts watching nothing) or, after the sentence, no page at all.
TEST_F(MainWindowTest, TheWatchedServersForwarderStopsWithThePage) {
  for (int end = 0; end < PageReloadRule::ends_allowed; ++end) {
    SCOPED_TRACE(end);
    watcher_of(*shell_).watch(id_);
    auto link = links::find_link(*shell_->server_app()->links, id_);
    ASSERT_TRUE(link);
    ASSERT_EQ(link->events.receiver_count(), 1u);
    end_page(QWebEnginePage::CrashedTerminationStatus, 11);
    EXPECT_TRUE(eventually([&] { return link->events.receiver_count() == 0; }));
  }
  EXPECT_EQ(window_->view(), nullptr);
}

}  // namespace
}  // namespace brimvale::shell
