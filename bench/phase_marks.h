// Moments of a player's start-up for tools/benchmark.sh's phase table. Benchmark
// programs only: the shipped saver never carries these marks.
#pragma once

#include <windows.h>

// Appends "<milliseconds> <name>" to the file that VESPERINE_PHASE_LOG names, and does
// nothing when it names none. The time is QueryPerformanceCounter's, which Wine takes
// from the machine's monotonic clock like Windows from its own, so the marks of the
// start-up timer and of the player it started read on one clock.
void MarkPhase(const char *name);

// The same for a moment taken earlier with QueryPerformanceCounter.
void MarkPhaseAt(const char *name, LARGE_INTEGER counter);
