// Builds the application from the configuration and runs the event loop.
#pragma once

#include <memory>

#include "base/config.hpp"

namespace brimvale::desktop {
class Desktop;
}

namespace brimvale::shell {

// Registers what must exist before the Qt application (the app scheme).
void prepare_application();

// Installs the file log, settles the single-instance question (a second launch hands over and
// returns 0 here, before any window), then runs the event loop: creates the window "main" and
// runs the set-up hook. Returns the process's exit code (0, or 101 after a fatal error).
int run_application(int& argc, char** argv, const AppConfig& config,
                    std::shared_ptr<desktop::Desktop> desktop);

}  // namespace brimvale::shell
