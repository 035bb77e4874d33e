// Brimvale's entry point: installs the crash hook, describes the application and runs it.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "app_update/app_update.hpp"
#include "base/config.hpp"
#include "base/crash.hpp"
#include "base/error.hpp"
#include "desktop/desktop.hpp"
#include "platform/memory_release.hpp"
#include "platform/power_request.hpp"
#include "shell/application.hpp"

namespace {

// The configuration record is assembled on its own short-lived thread with an 8 MiB stack.
std::optional<brimvale::AppConfig> assemble_on_large_stack() {
  struct Job {
    std::optional<brimvale::AppConfig> config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* job = static_cast<Job*>(arg);
        try {
          job->config = brimvale::assemble_config();
        } catch (...) {
          std::fputs("Failed to assemble the application configuration\n", stderr);
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    throw brimvale::Error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

}  // namespace

int main(int argc, char** argv) {
  brimvale::platform::share_one_heap();
  brimvale::install_crash_hook();
  // A restart into a new version waits here until the old process has let go of the
  // single-instance guard and the web profile.
  brimvale::app_update::wait_for_replaced_program();
  try {
    brimvale::shell::prepare_application();
    auto desktop =
        std::make_shared<brimvale::desktop::Desktop>(brimvale::platform::create_logind_power_request());
    auto config = assemble_on_large_stack();
    if (!config) return brimvale::fatal_exit_code;
    return brimvale::shell::run_application(argc, argv, *config, std::move(desktop));
  } catch (...) {
    // Building or running the application failed: the shell's error, worded as such.
    auto failure =
        brimvale::failure_from_exception(std::current_exception(), std::source_location::current());
    failure.message = "error while running Brimvale: " + failure.message.value_or("unknown error");
    brimvale::panic_hook(failure);
    return brimvale::fatal_exit_code;
  }
}
