// Qt's warnings and errors, the web page's console among them, reach the file log under their own target.
#include "shell/qt_log.hpp"

#include <QLoggingCategory>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "log/log.hpp"

namespace brimvale::shell {
namespace {

Q_LOGGING_CATEGORY(page_console, "js")

void to_file_log(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  log_qt_message(type, context, message);
}

class QtLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("brimvale-qt-log-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_EQ(log::install_file_log(dir_), std::nullopt);
    previous_ = qInstallMessageHandler(to_file_log);
  }

  void TearDown() override {
    qInstallMessageHandler(previous_);
    log::uninstall();
    std::filesystem::remove_all(dir_);
  }

  std::string log_text() const {
    std::ifstream in(dir_ / "brimvale.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
  QtMessageHandler previous_ = nullptr;
};

TEST_F(QtLog, WarningsAndErrorsAreWrittenAndTheRestIsNot) {
  qDebug("a debug message");
  qInfo("an info message");
  qWarning("QWindow: no such screen");
  qCritical("Render process ended");
  qCWarning(page_console) << "deprecated call";
  qCCritical(page_console) << "Uncaught TypeError: x is undefined";
  QMessageLogger("assets/index-abc.js", 12, nullptr, "js").critical() << "with a place";
  qWarning("opening wss://user:secret@example.com/x?key=hidden-value");

  const std::string text = log_text();
  EXPECT_EQ(text.find("a debug message"), std::string::npos) << text;
  EXPECT_EQ(text.find("an info message"), std::string::npos) << text;
  const char* wanted[] = {
      "[WARN][qt] QWindow: no such screen",
      "[ERROR][qt] Render process ended",
      "[WARN][qt] js: deprecated call",
      "[ERROR][qt] js: Uncaught TypeError: x is undefined",
      "[ERROR][qt] js: with a place (index-abc.js:12)",
  };
  for (const char* line : wanted) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("hidden-value"), std::string::npos) << text;
}

TEST_F(QtLog, LongMessagesAreCut) {
  // 2,000 units end inside a surrogate pair: the pair is left out whole.
  QString message = QString(qt_message_limit - 1, QChar('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail";
  qWarning().noquote() << message;
  const std::string text = log_text();
  EXPECT_NE(text.find(std::string(qt_message_limit - 1, 'a') + "\xE2\x80\xA6\n"), std::string::npos) << text.size();
  EXPECT_EQ(text.find("tail"), std::string::npos);
}

}  // namespace
}  // namespace brimvale::shell
