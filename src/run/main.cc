/*
 * Hands the arguments to runKorvane, whose result is the exit status.
 */
#include "run/run_sequence.h"

int main(int argc, char** argv) { return korvane::runKorvane(argc, argv); }
