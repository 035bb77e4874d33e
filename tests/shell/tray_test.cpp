// The tray as Qt builds it: the menu's entries and states, the tooltip, the picture, and where the
// menu's entries lead.
#include "shell/tray.hpp"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.hpp"
#include "platform/power_request.hpp"
#include "shell/commands.hpp"
#include "shell/shell_app.hpp"
#include "support/qt_application.hpp"
#include "support/qt_event_loop.hpp"

namespace brimvale::shell {
namespace {

class GrantedPower final : public platform::PowerRequest {
 public:
  Result<void> hold() override { return {}; }
  void release() override {}
};

// What a tooltip shows: Qt reads some texts as markup.
std::string shown_text(const QString& tooltip) {
  if (!Qt::mightBeRichText(tooltip)) return tooltip.toStdString();
  return QTextDocumentFragment::fromHtml(tooltip).toPlainText().replace(QChar::Nbsp, u' ').toStdString();
}

using test::eventually;

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QObject::connect(&shell, &ShellApp::page_event, [this](const QString& event, const QString& payload) {
      events.emplace_back(event.toStdString(), payload.toStdString());
    });
    create_tray(shell);
    tray = shell.tray();
    ASSERT_NE(tray, nullptr);
  }

  std::shared_ptr<desktop::Desktop> record = std::make_shared<desktop::Desktop>(std::make_shared<GrantedPower>());
  ShellApp shell{AppConfig{}, record};
  Tray* tray = nullptr;
  std::vector<std::pair<std::string, std::string>> events;
};

TEST_F(TrayTest, SixEntriesInOrderWithTheirStartingStates) {
  struct Entry {
    const char* id;  // empty for a separator
    const char* text;
    bool enabled;
  };
  const Entry want[] = {
      {"status", "Offline", false},        {"", "", true}, {"show", "Show Brimvale", true},
      {"disconnect", "Disconnect", false}, {"", "", true}, {"quit", "Quit", true},
  };
  const auto actions = tray->menu().actions();
  ASSERT_EQ(actions.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const QAction* action = actions[static_cast<int>(i)];
    EXPECT_EQ(action->isSeparator(), *want[i].id == '\0');
    if (action->isSeparator()) continue;
    EXPECT_EQ(action->objectName().toStdString(), want[i].id);
    EXPECT_EQ(action->text().toStdString(), want[i].text);
    EXPECT_EQ(action->isEnabled(), want[i].enabled);
    EXPECT_TRUE(action->shortcut().isEmpty());
  }
  EXPECT_EQ(shown_text(tray->icon().toolTip()), "Brimvale \u00B7 Offline");
  EXPECT_EQ(tray->icon().contextMenu(), &tray->menu());
  EXPECT_FALSE(tray->icon().icon().isNull());
}

TEST_F(TrayTest, ReportsReachTheTooltipAndTheMenu) {
  desktop::Settings settings;
  settings.keep_awake = true;
  record->set_settings(settings);
  record->set_status({true, "Main", 12});
  // Once the keep-awake thread holds the request, the tray says so without another report.
  const std::string awake = "Brimvale \u00B7 Main \u00B7 Online \u00B7 12 players \u00B7 Keeping PC awake";
  EXPECT_TRUE(eventually([&] { return shown_text(tray->icon().toolTip()) == awake; }))
      << shown_text(tray->icon().toolTip());
  EXPECT_EQ(tray->entry("status")->text().toStdString(), "Online \u00B7 keeping PC awake");
  EXPECT_TRUE(tray->entry("disconnect")->isEnabled());

  record->set_status({false, "Main", 12});
  EXPECT_EQ(shown_text(tray->icon().toolTip()), "Brimvale \u00B7 Main \u00B7 Offline");
  EXPECT_EQ(tray->entry("status")->text().toStdString(), "Offline");
  EXPECT_FALSE(tray->entry("disconnect")->isEnabled());
}

TEST_F(TrayTest, ServerNamesShowAsTheyAreWritten) {
  const std::string dot = " \u00B7 ";
  // `markup`: Qt would read the text as markup. Any other text goes to the tray as it is, for tray
  // hosts that show tooltips as plain text.
  struct Case {
    std::string_view name;
    std::string server;
    bool markup;
  };
  const Case cases[] = {
      {"tags", "Main <b>bold</b>", true},
      {"a tag first", "<i>Main</i>", true},
      {"an entity", "A &amp; B &lt;", true},
      {"an ampersand", "Rust & Co", false},
      {"a doctype", "<!DOCTYPE html>", true},
      {"two blanks", "EU  Main", false},
      {"plain", "Main", false},
      {"a lone angle bracket", "Main <3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record->set_status({false, c.server, std::nullopt});
    const std::string text = "Brimvale" + dot + c.server + dot + "Offline";
    EXPECT_EQ(shown_text(tray->icon().toolTip()), text);
    if (!c.markup) EXPECT_EQ(tray->icon().toolTip().toStdString(), text);
  }
}

TEST_F(TrayTest, DisconnectEntryAsksThePageAndTheDisabledOnesSendNothing) {
  tray->entry("disconnect")->trigger();
  tray->entry("status")->trigger();
  EXPECT_TRUE(events.empty()) << "disabled entries cannot be chosen";

  record->set_status({true, "Main", 1});
  tray->entry("disconnect")->trigger();
  const std::vector<std::pair<std::string, std::string>> want = {{"tray://disconnect", "null"}};
  EXPECT_EQ(events, want);
}

// The page learns what the tray and keep-awake really do: after each settings report, and when the
// keep-awake thread has answered, without another report.
TEST_F(TrayTest, ThePageIsToldWhatTheDesktopDoes) {
  std::vector<std::pair<bool, std::string>> answers;
  invoke_handler(shell, "desktop_settings",
                 R"({"settings":{"closeToTray":true,"minimizeToTray":false,"keepAwake":true,"trayNoticeShown":false}})",
                 CommandReply([&](bool ok, std::string payload) { answers.emplace_back(ok, std::move(payload)); }));
  EXPECT_EQ(answers, (std::vector<std::pair<bool, std::string>>{{true, "null"}}));
  const std::string tray_part = std::string(R"("tray":)") + (shell.tray_available() ? "true" : "false") + "}";
  using Events = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(events, (Events{{"desktop://state", R"({"keepAwake":"off","keepAwakeError":null,)" + tray_part}}));

  events.clear();
  record->set_status({true, "Main", 12});
  EXPECT_TRUE(eventually([&] { return !events.empty(); }));
  EXPECT_EQ(events, (Events{{"desktop://state", R"({"keepAwake":"held","keepAwakeError":null,)" + tray_part}}));
}

TEST(TrayPicture, BothSizesAreEmbeddedAndDecode) {
  const QIcon icon = tray_icon_image();
  const auto sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

}  // namespace
}  // namespace brimvale::shell
