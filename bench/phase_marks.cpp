// Start-up marks for the benchmark's phase table (see phase_marks.h).
#include "bench/phase_marks.h"

#include <windows.h>

#include <cstdio>

void MarkPhase(const char *name)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    MarkPhaseAt(name, now);
}

void MarkPhaseAt(const char *name, LARGE_INTEGER counter)
{
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("VESPERINE_PHASE_LOG", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    char line[128];
    const int used = snprintf(line, sizeof line, "%.3f %s\n",
                              1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart), name);
    if (used <= 0 || used >= static_cast<int>(sizeof line))
        return;
    // Opened, appended to and closed for each mark: the start-up timer and the player
    // append to one file in turn, and a player that is ended keeps what it wrote.
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(used), &written, nullptr);
    CloseHandle(file);
}
