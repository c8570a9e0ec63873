// The built saver as a process: which mode each command line runs, what it shows
// and the exit code it ends with.
#include <gtest/gtest.h>

#include "support/test_paths.h"
#include "support/saver_process.h"

#include <fstream>
#include <random>
#include <sstream>

// The refusal rows of the case table expect this value and not -1, because WaitForExit gives the
// exit code back as an unsigned DWORD.
static const DWORD kRefused = 0xFFFFFFFF;   // -1 as the parent sees it

// These are the outcomes RunAndObserve can tell apart by window class. Nothing also covers a
// process that was refused and ended before any window appeared.
enum class Shows { Nothing, FullScreen, Preview, AboutBox };

// What a run showed and how it ended. The windows it opens are closed as soon as
// they have been looked at.
struct RunResult {
    Shows shows = Shows::Nothing;
    // This holds the first window recognised in the run. Later windows never replace it.
    HWND window = nullptr;     // the saver window or the About box
    // This stays nullptr for a full-screen run, which has neither a parent nor an owner to report.
    HWND relative = nullptr;   // the preview's parent, or the About box's owner
    // The value stays STILL_ACTIVE when the process could not be started, because of the early
    // return, and also when WaitForExit gave up and killed the process.
    DWORD exitCode = STILL_ACTIVE;
};

// The loop polls about every 20 ms, for up to 10 s, while the process is alive. It records the
// first About box or saver window it sees and from then on closes the saver's windows on every
// round, so the process is driven to its exit. The exit code is then collected with a further 5 s
// allowance.
static RunResult RunAndObserve(const std::string &commandLine, const std::string &application = VESPERINE_SCR_PATH,
                               const std::vector<std::string> &environment = {})
{
    RunResult result;
    SaverProcess saver = StartSaver(commandLine, application, environment);
    // A failed start is reported here. It still returns a result that fails the case on the exit
    // code, because that code stays STILL_ACTIVE.
    if (saver.process == nullptr) {
        ADD_FAILURE() << "could not start: " << commandLine;
        return result;
    }
    DWORD start = GetTickCount();
    // GetTickCount differences are unsigned, so the 10 s limit still holds across a tick-count
    // wrap.
    while (WaitForSingleObject(saver.process, 0) == WAIT_TIMEOUT && GetTickCount() - start < 10000) {
        for (HWND window : WindowsOfProcess(saver.id)) {
            std::string className = WindowClassOf(window);
            // "#32770" is the dialog class. Only a visible dialog counts, and the check on
            // result.shows keeps the first recognised window from being overwritten.
            if (className == "#32770" && IsWindowVisible(window) && result.shows == Shows::Nothing) {
                result = {Shows::AboutBox, window, GetWindow(window, GW_OWNER)};
            } else if (className == "WindowsScreenSaverClass" && result.shows == Shows::Nothing) {
                // A preview is created as a child of the window named on the command line, and a
                // full-screen window is not. The WS_CHILD style bit is therefore what separates
                // the two outcomes.
                bool child = (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD) != 0;
                result = {child ? Shows::Preview : Shows::FullScreen, window, child ? GetParent(window) : nullptr};
            }
        }
        // The window's class, parent and owner are read in the loop above before anything is
        // closed. Closing again on each later round also catches windows that appear after the
        // first one.
        if (result.shows != Shows::Nothing)
            CloseSaverWindows(saver.id);
        // Pumping is needed because the preview's parent `holder` belongs to this thread. Messages
        // the saver's child window sends to it are handled only while this thread pumps.
        PumpMessagesFor(20);
    }
    // WaitForExit kills a process that is still running after 5 s and returns STILL_ACTIVE, which
    // no row of the table expects.
    result.exitCode = WaitForExit(saver, 5000);
    return result;
}

// This gives readable names for failure messages. "?" can come back only for a value outside the
// enum.
static const char *Describe(Shows shows)
{
    switch (shows) {
    case Shows::Nothing: return "nothing";
    case Shows::FullScreen: return "full screen";
    case Shows::Preview: return "preview";
    case Shows::AboutBox: return "About box";
    }
    return "?";
}

// The fixture's `holder` stands for the display settings' window: it is the preview parent and the
// foreground window for each test. TearDown ends leftover savers before destroying it.
class SaverProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 152 by 112 client size is what the preview test expects the saver's child window to
        // fill.
        holder = CreateHostWindow(152, 112);
        SetForegroundWindow(holder);
        // The short pump lets the new window be shown and activated before a test starts a saver.
        PumpMessagesFor(50);
    }
    void TearDown() override
    {
        EndLeftoverSavers();
        DestroyWindow(holder);
    }
    HWND holder = nullptr;
};

TEST_F(SaverProcessTest, CommandLineChoosesTheMode)
{
    // The About box's owner is told apart from the foreground window only when the
    // window named is not the foreground one: `other` is live but behind `holder`.
    HWND otherWindow = CreateHostWindow(60, 40);
    ASSERT_NE(otherWindow, nullptr);
    // Window handles are passed on the command line as decimal numbers.
    const std::string live = Decimal(reinterpret_cast<UINT_PTR>(holder));
    const std::string other = Decimal(reinterpret_cast<UINT_PTR>(otherWindow));
    // This value is exactly 2^32 above holder's handle. The row using it expects the preview on
    // `holder`, so only the handle's low 32 bits may decide which window is meant.
    const std::string wrapped = Decimal(reinterpret_cast<UINT_PTR>(holder) + 0x100000000ull);
    // This handle named a real window once, so it is well formed but refers to nothing. With /p it
    // must be refused; with /c: the About box falls back to the foreground window.
    const std::string dead = Decimal(reinterpret_cast<UINT_PTR>(DeadWindowHandle()));
    const std::string exe = VESPERINE_SCR_PATH;
    // Owner names which window a row expects. Foreground is resolved per row, after `holder` has
    // been brought to the front.
    enum Owner { NoOwner, Holder, Other, Foreground };
    struct Case { std::string commandLine; Shows shows; Owner relative; DWORD exitCode; };
    // Each row gives the expected outcome and exit code: 0 for a saver window, 1 for a closed
    // About box, and kRefused when nothing is shown.
    const Case cases[] = {
        // separators and the switch letter in both cases
        {"\"" + exe + "\" /s", Shows::FullScreen, NoOwner, 0},
        {"\"" + exe + "\" -s", Shows::FullScreen, NoOwner, 0},
        {"\"" + exe + "\" s", Shows::FullScreen, NoOwner, 0},
        {"\"" + exe + "\" /S", Shows::FullScreen, NoOwner, 0},
        {"\"" + exe + "\" - -/s", Shows::FullScreen, NoOwner, 0},
        {"\"" + exe + "\" /s " + live, Shows::FullScreen, NoOwner, 0},
        // the preview forms
        {"\"" + exe + "\" /p " + live, Shows::Preview, Holder, 0},
        {"\"" + exe + "\" /p" + live, Shows::Preview, Holder, 0},
        {"\"" + exe + "\" /P    " + live, Shows::Preview, Holder, 0},
        {"\"" + exe + "\" /l " + live, Shows::Preview, Holder, 0},
        {"\"" + exe + "\" -L " + live, Shows::Preview, Holder, 0},
        {"\"" + exe + "\" /p " + wrapped, Shows::Preview, Holder, 0},   // 32-bit wrap-around
        {"\"" + exe + "\" /p", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /p 0", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /p abc", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /p:" + live, Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /p " + dead, Shows::Nothing, NoOwner, kRefused},
        // configure and the empty argument string
        {"\"" + exe + "\"", Shows::AboutBox, NoOwner, 1},
        {"\"" + exe + "\" /", Shows::AboutBox, NoOwner, 1},
        {"\"" + exe + "\" - /", Shows::AboutBox, NoOwner, 1},
        {"\"" + exe + "\" /c:" + other, Shows::AboutBox, Other, 1},
        {"\"" + exe + "\" /C:" + other, Shows::AboutBox, Other, 1},
        {"\"" + exe + "\" /c", Shows::AboutBox, Foreground, 1},
        {"\"" + exe + "\" /c:", Shows::AboutBox, Foreground, 1},
        {"\"" + exe + "\" /c:xyz", Shows::AboutBox, Foreground, 1},
        {"\"" + exe + "\" /c " + other, Shows::AboutBox, Foreground, 1},   // a space, not a colon
        {"\"" + exe + "\" /c:" + dead, Shows::AboutBox, Foreground, 1},     // names no window
        // password change off the legacy platform, and refused switches
        {"\"" + exe + "\" /a " + live, Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" -A", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /x", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /?", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /\t/s", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" 1234", Shows::Nothing, NoOwner, kRefused},
        {"\"" + exe + "\" /\xE9", Shows::Nothing, NoOwner, kRefused},
        // program-name forms
        {"\"" + exe + "\"/s", Shows::FullScreen, NoOwner, 0},
        {"\"C:\\Program Files\\Saver Folder\\vesperine.scr\" /s", Shows::FullScreen, NoOwner, 0},
        {"vesperine.scr /s", Shows::FullScreen, NoOwner, 0},
        {"\"C:\\Program Files\\vesperine.scr /s", Shows::AboutBox, NoOwner, 1},   // unclosed quote
        {" /s", Shows::FullScreen, NoOwner, 0},                                  // leading blank
        {" /x", Shows::Nothing, NoOwner, kRefused},
        {"\t/p " + live, Shows::Preview, Holder, 0},
    };
    for (const Case &c : cases) {
        // A previous row's windows may have taken the foreground, so `holder` is brought back to
        // the front before every row.
        SetForegroundWindow(holder);
        PumpMessagesFor(20);
        HWND foreground = GetForegroundWindow();
        // If `otherWindow` were in the foreground, the Other rows could pass through the
        // foreground fallback without the saver reading the handle at all.
        ASSERT_NE(foreground, otherWindow) << "the window named must not be the foreground window";
        RunResult run = RunAndObserve(c.commandLine);
        SCOPED_TRACE("command line: [" + c.commandLine + "]");
        EXPECT_EQ(run.shows, c.shows) << "showed " << Describe(run.shows) << ", expected " << Describe(c.shows);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // Owner values are mapped to the windows of this run. NoOwner maps to nullptr.
        HWND expected = c.relative == Holder       ? holder
                        : c.relative == Other      ? otherWindow
                        : c.relative == Foreground ? foreground
                                                   : nullptr;
        // The relative window is checked only when the outcome matched, so a wrong outcome is not
        // reported twice. Full-screen rows are skipped because RunAndObserve never records a
        // relative window for them.
        if (run.shows == c.shows && c.shows != Shows::FullScreen) {
            EXPECT_EQ(run.relative, expected);
        }
    }
    DestroyWindow(otherWindow);
}

TEST_F(SaverProcessTest, FullScreenWindowCoversTheDesktop)
{
    // SaverCommand builds the quoted program path followed by the arguments, the way the system
    // starts a saver.
    SaverProcess saver = StartSaver(SaverCommand("/s"));
    HWND window = WaitForWindowOfClass(saver, "WindowsScreenSaverClass");
    ASSERT_NE(window, nullptr);
    RECT rect = {};
    GetWindowRect(window, &rect);
    EXPECT_EQ(WindowTextOf(window), "Screen Saver");
    // The full style word is compared as one exact value, so any extra or missing style bit fails.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)), 0x96000000u);
    EXPECT_TRUE(GetWindowLongPtrA(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // The window must cover the whole virtual screen, that is, every monitor, and not only the
    // primary one.
    EXPECT_EQ(rect.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(rect.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
    EXPECT_EQ(rect.right, GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(rect.bottom, GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN));
    PostMessageA(window, WM_CLOSE, 0, 0);
    // Closing the full-screen window with WM_CLOSE must end the process with exit code 0.
    EXPECT_EQ(WaitForExit(saver), 0u);
}

TEST_F(SaverProcessTest, SecondFullScreenStartEndsAtOnce)
{
    SaverProcess first = StartSaver(SaverCommand("/s"));
    HWND window = WaitForWindowOfClass(first, "WindowsScreenSaverClass");
    ASSERT_NE(window, nullptr);

    DWORD start = GetTickCount();
    // The second start is timed from before it is created. It must end on its own with code 0
    // within 3 s while the first saver's window stays open.
    SaverProcess second = StartSaver(SaverCommand("/s"));
    EXPECT_EQ(WaitForExit(second, 5000), 0u);
    EXPECT_LT(GetTickCount() - start, 3000u);
    EXPECT_TRUE(IsWindow(window));

    PostMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(first), 0u);
}

TEST_F(SaverProcessTest, FullScreenStartBringsAnExistingSaverWindowToTheFront)
{
    // A full-screen saver window of this class and title, here in the test process,
    // behind the display settings' window.
    WNDCLASSA windowClass = {};
    // DefWindowProcA is enough here: the window only has to exist with the saver's class and title
    // for the started saver to find it.
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "WindowsScreenSaverClass";
    RegisterClassA(&windowClass);
    HWND running = CreateWindowExA(0, "WindowsScreenSaverClass", "Screen Saver", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64,
                                   nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(running, nullptr);
    SetForegroundWindow(holder);
    PumpMessagesFor(100);
    // Without this check the final foreground comparison could pass with the window already in
    // front, without the saver having done anything.
    ASSERT_EQ(GetForegroundWindow(), holder);

    SaverProcess saver = StartSaver(SaverCommand("/s"));
    EXPECT_EQ(WaitForExit(saver, 5000), 0u);
    // The pump lets the activation that the saver requested take effect in this thread before the
    // foreground window is read.
    PumpMessagesFor(100);
    EXPECT_EQ(GetForegroundWindow(), running);
    DestroyWindow(running);
    // The class is unregistered so that it does not stay registered in this test process after the
    // test.
    UnregisterClassA("WindowsScreenSaverClass", windowClass.hInstance);
}

TEST_F(SaverProcessTest, PreviewHandsHelpRequestsToTheDisplaySettings)
{
    // The preview is given `holder`'s handle in decimal.
    SaverProcess saver = StartSaver(SaverCommand("/p " + Decimal(reinterpret_cast<UINT_PTR>(holder))));
    HWND preview = WaitForWindowOfClass(saver, "WindowsScreenSaverClass");
    ASSERT_NE(preview, nullptr);
    RECT client = {};
    GetClientRect(preview, &client);
    EXPECT_EQ(GetParent(preview), holder);
    EXPECT_EQ(WindowTextOf(preview), "Preview");
    // The preview's client area must equal the host's client area of 152 by 112.
    EXPECT_EQ(client.right, 152);
    EXPECT_EQ(client.bottom, 112);

    // `postedToHost` collects every message posted to the host window, so it is cleared just
    // before the call whose effect is counted.
    postedToHost.clear();
    // The message goes to the window in the saver's process and returns that window's result; 1
    // means the saver handled it.
    EXPECT_EQ(SendMessageA(preview, WM_CONTEXTMENU, 0, MAKELPARAM(30, 40)), 1);
    // The saver posts rather than sends, so `holder` receives the message only once this thread
    // pumps.
    PumpMessagesFor(100);
    ASSERT_EQ(postedToHost.size(), 1u);
    EXPECT_EQ(postedToHost[0].message, static_cast<UINT>(WM_CONTEXTMENU));
    // The forwarded message carries the host's own handle in wParam, and the click point is passed
    // on unchanged.
    EXPECT_EQ(postedToHost[0].wParam, reinterpret_cast<WPARAM>(holder));
    EXPECT_EQ(postedToHost[0].lParam, MAKELPARAM(30, 40));

    PostMessageA(preview, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForExit(saver), 0u);
}
