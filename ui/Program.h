#pragma once
// The program: the start-up of its units in their order, the main block and
// the shut-down in reverse order.
#include <functional>
#include <string>

namespace tonaria {

struct TProgramOptions {
  // The program's own path in device form; empty for the running executable.
  std::string ProgramFileName;
  // Runs on the user-interface thread once the main window is shown.
  std::function<void()> Started;
};

// The main block: makes the main window, shows it and runs the message loop
// until the window has closed.
int ProgramMain(const TProgramOptions& Options);

// The whole program; returns its exit code. A second start ends inside it
// with exit code 0.
int TonariaMain(int& Argc, char** Argv, const TProgramOptions& Options = {});

} // namespace tonaria
