// The one application of the shell tests: a widgets application (the tray's menus and the web view
// are widgets), with the app scheme registered before it, made before any suite runs. Every test
// file that needs the application includes this header; the environment is registered once for the
// whole binary however many do.
#pragma once

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/scheme.hpp"

namespace brimvale::shell::test {

class ShellTestApplication final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Tests may run as root, where the engine refuses its sandbox.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    static int argc = 1;
    static char name[] = "brimvale_shell_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance()) return;
    register_app_scheme();  // before the application, or the page cannot load
    new QApplication(argc, argv);
  }
};

inline ::testing::Environment* const shell_test_application =
    ::testing::AddGlobalTestEnvironment(new ShellTestApplication);

}  // namespace brimvale::shell::test
