// Builds the application from the configuration and runs the event loop.
#include "shell/application.hpp"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <unistd.h>

#include "base/crash.hpp"
#include "base/error.hpp"
#include "app/startup.hpp"
#include "app_update/app_update.hpp"
#include "desktop/desktop.hpp"
#include "log/log.hpp"
#include "platform/exit_deadline.hpp"
#include "platform/folders.hpp"
#include "platform/single_instance.hpp"
#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/instance_server.hpp"
#include "shell/qt_log.hpp"
#include "shell/scheme.hpp"
#include "shell/shell_app.hpp"
#include "shell/tray.hpp"

namespace brimvale::shell {
namespace {

constexpr std::string_view shell_target = "brimvale";

// How long the end may take once the window is gone: Quit ends the process within 3 s.
constexpr std::chrono::milliseconds exit_deadline{2000};

// A start that found the program running on its data folder but got no answer from it.
constexpr const char* not_answering_text =
    "Brimvale is already running but does not answer. Close it, then start Brimvale again.";
constexpr int not_answering_exit_code = 1;

int signal_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(signal_pipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop like "Quit", so clean-up (the web engine's storage
// flush, the instance socket) still happens.
void quit_on_signals(QCoreApplication& app) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
    char buffer[16];
    while (::read(signal_pipe[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

QtMessageHandler previous_message_handler = nullptr;

// Warnings and errors go to the file log as well as to stderr. Qt ends the process itself on a
// fatal message (no display to open, for instance). Such an end is a failure to build or run the
// application: the crash record, then exit code 101.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    log_qt_message(type, context, message);
    if (previous_message_handler) {
      previous_message_handler(type, context, message);
    } else {
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    return;
  }
  const auto where = std::source_location::current();
  FailureInfo failure{where.file_name(), where.line(), where.column(),
                      "error while running Brimvale: " + message.toStdString()};
  panic_hook(failure);
  std::_Exit(fatal_exit_code);
}

std::string current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : dir.string();
}

// A fatal start-up failure: the crash record (once the log exists) and exit code 101.
int fatal(const std::string& message, std::source_location where = std::source_location::current()) {
  panic_hook(failure_from_exception(std::make_exception_ptr(Error(message, where)), where));
  return fatal_exit_code;
}

// Whether Qt can put a window on a screen here. Without a display Qt ends the process; the
// platforms that draw nowhere would leave a message box nobody can close.
bool can_show_message_box() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty()) return !platform.startsWith("offscreen") && !platform.startsWith("minimal");
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While the message is up Qt's own messages go to the log; a display that cannot be opened after
// all ends the process with the same code, the message being on stderr already.
void on_qt_message_beside_running_copy(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) std::_Exit(not_answering_exit_code);
  log_qt_message(type, context, message);
}

// The end of a start beside a first instance that holds the data folder but took no hand-over
// (stopped or hung): a warn line, the message on stderr and, with a display, in a message box.
int end_beside_silent_instance(int& argc, char** argv, const AppConfig& config,
                               const std::filesystem::path& data_dir) {
  log::warn(shell_target, "Brimvale is already running on {} but does not answer; this start ends.",
            data_dir.string());
  std::fprintf(stderr, "%s\n", not_answering_text);
  std::fflush(stderr);
  if (!can_show_message_box()) return not_answering_exit_code;
  qInstallMessageHandler(on_qt_message_beside_running_copy);
  QApplication app(argc, argv);
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return not_answering_exit_code;
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(config.product_name),
                  QString::fromUtf8(not_answering_text), QMessageBox::Ok);
  box.exec();
  return not_answering_exit_code;
}

// Benches that compare the two ways an answer reaches the page move the size from which answers
// wait under a ticket with this variable (read once, at start); nothing else sets it.
constexpr char bench_large_answer_bytes_env[] = "BRIMVALE_BENCH_LARGE_ANSWER_BYTES";

void apply_bench_large_answer_bytes(PageBridge& bridge) {
  const char* value = std::getenv(bench_large_answer_bytes_env);
  if (value == nullptr) return;
  const std::string_view text(value);
  std::size_t bytes = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    log::warn(shell_target, "Ignoring {}: not a number of bytes.", bench_large_answer_bytes_env);
    return;
  }
  bridge.set_large_answer_bytes(bytes);
  log::info(shell_target, "Answers of {} bytes or more reach the page under a ticket ({}).", bytes,
            bench_large_answer_bytes_env);
}

}  // namespace

void prepare_application() {
  register_app_scheme();
  // The page keeps polling and reconnecting while the window is hidden in the tray; the engine
  // would otherwise slow a hidden page's timers down to about once a minute.
  // (The engine merges the feature list into its own.) A restarted program inherits the flags
  // already added.
  const QByteArray ours =
      "--disable-background-timer-throttling --disable-renderer-backgrounding "
      "--disable-backgrounding-occluded-windows --disable-features=IntensiveWakeUpThrottling";
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.contains(ours)) return;
  if (!flags.isEmpty()) flags += ' ';
  flags += ours;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}

int run_application(int& argc, char** argv, const AppConfig& config,
                    std::shared_ptr<desktop::Desktop> desktop) {
  if (auto err = install_program_log()) return fatal("error while running Brimvale: " + *err);

  // Single instance, settled before any window, tray or database work (and before a display
  // is needed): the holder of the data folder's lock is the first instance, whatever runtime
  // folder each start has; anyone else hands over and leaves, unless the first instance is ending
  // (it no longer takes hand-overs): then this start waits for its lock and starts in its place.
  // A first instance that takes no hand-over at all is stopped or hung: this start says so and ends.
  platform::InstanceCheck instance;
  const auto data_dir = platform::data_dir(config.identifier);
  const auto runtime = platform::runtime_dir();
  platform::InstancePlaces places;
  if (data_dir) {
    places = platform::instance_places(*data_dir, runtime.path, config.identifier);
    instance = platform::acquire_instance(places);
  } else {
    instance.error = "unable to resolve the application data folder: HOME is not set";
  }
  if (instance.role == platform::InstanceRole::second) {
    std::vector<std::string> args(argv + 1, argv + argc);
    instance = platform::hand_over_or_take_over(places, platform::handover_message(current_dir(), args));
    if (instance.role == platform::InstanceRole::second) {
      if (instance.handed_over) return 0;
      return end_beside_silent_instance(argc, argv, config, *data_dir);
    }
  }
  if (instance.role == platform::InstanceRole::failed) {
    log::warn(shell_target, "Single-instance guard unavailable: {}", instance.error);
  } else if (!runtime.path) {
    log::warn(shell_target, "A second launch cannot hand over to this one: {}", runtime.error);
  } else if (!instance.error.empty()) {
    log::warn(shell_target, "A second launch cannot hand over to this one: {}", instance.error);
  }
  // Held until the process has ended, past the clean-up at exit that finishes the store work.
  platform::hold_until_exit(std::move(instance.lock));
  // What a killed install left is swept; another running copy's install under way holds its
  // work folders and keeps them. A start that is only handing over does not sweep.
  if (instance.role == platform::InstanceRole::first) app_update::remove_leftovers_of_running_copy();

  // Without a usable locale the engine reports the language "C" and the page's Intl calls throw.
  if (QLocale::system().name() == QLatin1String("C"))
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

  previous_message_handler = qInstallMessageHandler(on_qt_message);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromStdString(config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(config.version));
  QApplication::setDesktopFileName(QString::fromStdString(config.identifier));
  quit_on_signals(app);

  ShellApp shell(config, std::move(desktop));

  InstanceServer instance_server([&shell](const std::vector<std::string>& args, const std::string& cwd) {
    on_single_instance(shell, args, cwd);
  });
  if (instance.role == platform::InstanceRole::first && !instance.socket_path.empty()) {
    if (auto err = instance_server.listen(QString::fromStdString(instance.socket_path.string()))) {
      log::warn(shell_target, "Could not listen for a second launch: {}", *err);
    }
  }

  PageBridge bridge([&shell](const std::string& command, const std::string& args,
                             CommandReply reply) { invoke_handler(shell, command, args, std::move(reply)); },
                    [&shell](const QUrl& url) { return shell.open_external(url); });
  QObject::connect(&shell, &ShellApp::page_event, &bridge, &PageBridge::emit_event);
  QObject::connect(&shell, &ShellApp::page_events, &bridge, &PageBridge::emit_events);
  apply_bench_large_answer_bytes(bridge);

  int exit_code = 0;
  std::unique_ptr<MainWindow> window;
  QTimer::singleShot(0, &app, [&] {
    for (const auto& window_config : config.windows) {
      if (window_config.label != "main") continue;
      window = std::make_unique<MainWindow>(
          window_config, data_dir.value_or(std::filesystem::path()),
          [&shell](const QUrl& url) { return shell.open_external(url); },
          [&bridge](QWebEnginePage* page) { bridge.attach(page); });
      shell.set_main_window(window.get());
      window->show();
    }
    create_tray(shell);
    auto server_app = app_setup();
    if (!server_app) {
      exit_code = fatal("Failed to setup app: error encountered during setup hook: " + server_app.error());
      QCoreApplication::exit(exit_code);
      return;
    }
    shell.set_server_app(std::move(*server_app));
  });

  int loop_code = app.exec();
  // Ending: a second launch from now on finds nobody listening and waits for the lock, and the
  // store work in flight stops, so the process ends within moments whatever it was doing.
  instance_server.close();
  stop_background_work();
  shell.set_main_window(nullptr);
  window.reset();
  const int code = exit_code != 0 ? exit_code : loop_code;
  // What is left (the runtime's threads) normally ends within moments; a job no one can cut short,
  // such as a host-name lookup hanging in the system, must not keep the process and its instance
  // lock alive, or a start right after the Quit would find the program still there.
  platform::exit_after(exit_deadline, code, [] {
    log::warn(shell_target, "Brimvale took too long to end; ending it now.");
  });
  return code;
}

}  // namespace brimvale::shell
