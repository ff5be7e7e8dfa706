// The program's entry point and conductor.
#pragma once

namespace korvane {

// Runs the whole program; returns the exit status (the errorlevel).
int runKorvane(int argc, const char* const* argv);

}  // namespace korvane
