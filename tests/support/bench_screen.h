// The bench's screen, checked before a test relies on its size. The bench tells each
// program it runs the size it asked its own display for (VESPERINE_BENCH_SCREEN, as
// "1280x1024x24"); a test that measures or places things by the screen first makes sure
// it is on that screen and not on some other display.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

inline ::testing::AssertionResult ScreenIsTheBenchs()
{
    char asked[64] = "";
    DWORD length = GetEnvironmentVariableA("VESPERINE_BENCH_SCREEN", asked, sizeof asked);
    if (length == 0 || length >= sizeof asked)
        return ::testing::AssertionFailure() << "VESPERINE_BENCH_SCREEN is not set: run this test on the bench";
    int width = 0, height = 0;
    if (sscanf(asked, "%dx%d", &width, &height) != 2)
        return ::testing::AssertionFailure() << "VESPERINE_BENCH_SCREEN is not a size: " << asked;
    const int seenWidth = GetSystemMetrics(SM_CXSCREEN), seenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (seenWidth != width || seenHeight != height)
        return ::testing::AssertionFailure() << "the screen is " << seenWidth << "x" << seenHeight << " but the bench asked for "
                                             << width << "x" << height
                                             << ": this test is not on the bench's own display, and would test something else";
    return ::testing::AssertionSuccess();
}
