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

// Installs the file log, settles the single-instance question for the data folder (a second
// launch hands over and returns 0 here, before any window; one whose first instance does not
// answer logs it, shows why and returns 1), then runs the event loop: creates the window "main"
// and runs the set-up hook. Returns the process's exit code (0, 1 as above, or 101 after a fatal
// error).
int run_application(int& argc, char** argv, const AppConfig& config,
                    std::shared_ptr<desktop::Desktop> desktop);

}  // namespace brimvale::shell
