// The saver's entry parsing and its outer window procedure, run in this process with
// a recording stage behind the outer procedure.
#include <gtest/gtest.h>

#include "host/host.h"
#include "support/recording_clip_stage.h"
#include "support/replaced_import.h"

#include <string>
#include <vector>

// Copies at most 63 characters of the title into a buffer that starts empty, so a window whose
// text cannot be read yields an empty string rather than leftover bytes.
static std::string TitleOf(HWND window)
{
    char text[64] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// By these cases, a quoted program name ends at its closing quote even with no blank after it, and
// an unquoted one ends at the first byte up to 0x20. Blanks and control bytes after the name are
// then skipped. For example, "saver.scr \x01\x02/s" stops the name at the space, skips the space,
// 0x01 and 0x02, and returns "/s".
TEST(CommandLine, ProgramNameIsSkipped)
{
    struct Case { const char *commandLine; const char *arguments; };
    const Case cases[] = {
        {"vesperine.scr /s", "/s"},
        {"vesperine.scr", ""},
        {"vesperine.scr    /p 1234", "/p 1234"},
        {"vesperine.scr\t/s", "/s"},                        // any byte up to 0x20 separates
        {"\"C:\\Program Files\\vesperine.scr\" /s", "/s"},
        {"\"C:\\Program Files\\vesperine.scr\"/s", "/s"},   // switch right after the quote
        {"\"C:\\x y\\vesperine.scr /s", ""},                 // missing closing quote swallows it all
        {"\"\" /c", "/c"},
        {" /s", "/s"},                                       // leading blank: no program name
        {"\t\t/c:12", "/c:12"},
        {"", ""},
        {"\xE9t\xE9.scr /s", "/s"},                          // bytes 0x80 and up belong to the name
        {"saver.scr \x01\x02/s", "/s"},                      // control bytes are blanks too
    };
    // The command line is printed between brackets so that leading or trailing blanks show in a
    // failure message.
    for (const Case &c : cases)
        EXPECT_STREQ(SkipProgramName(c.commandLine), c.arguments) << "command line: [" << c.commandLine << "]";
}

// By these cases, ParseWindowHandle reads decimal digits from the very first byte, stops at the
// first byte that is not '0' to '9', and keeps the value in 32 bits. For example, "4294967297" is
// 2^32 + 1 and comes back as 1. A string that starts with a blank, a sign or a letter gives 0.
TEST(CommandLine, WindowHandleIsDecimalAndWrapsAtThirtyTwoBits)
{
    struct Case { const char *text; UINT_PTR handle; };
    const Case cases[] = {
        {"1234", 1234},
        {"0", 0},
        {"", 0},
        {"abc", 0},
        {" 12", 0},                   // no spaces skipped
        {"+12", 0},                   // no sign read
        {"-12", 0},
        {"12ab34", 12},               // the first other byte ends the scan
        {"65548 trailing", 65548},
        {"4294967295", 0xFFFFFFFF},
        {"4294967296", 0},            // 2^32 wraps to 0
        {"4294967297", 1},
        {"99999999999999999999", 1661992959},   // 10^20 - 1 modulo 2^32
        {"12\xB3", 12},               // superscript digits are not digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(reinterpret_cast<UINT_PTR>(ParseWindowHandle(c.text)), c.handle) << "text: [" << c.text << "]";

    // The expected value for 5000 nines is built with the same unsigned 32-bit arithmetic, whose
    // overflow wraps modulo 2^32 by the language's rules, so an arbitrarily long run of digits can
    // be checked without big numbers.
    std::string thousands(5000, '9');
    UINT32 expected = 0;
    for (char digit : thousands)
        expected = expected * 10 + static_cast<UINT32>(digit - '0');
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(ParseWindowHandle(thousands.c_str())), expected);
}

// Holds at most one parent window at a time. Tests that make one parent per loop pass destroy it
// themselves and clear the field, because MakeParent overwrites it and TearDown destroys only the
// last one.
class SaverWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (parent != nullptr)
            DestroyWindow(parent);
    }
    // Registers the holder class on every call. From the second call on, the registration fails,
    // but the class is still registered, so the window is still created.
    HWND MakeParent(int width, int height)
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = ParentProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "PreviewHolder";
        RegisterClassA(&windowClass);
        RECT frame = {0, 0, width, height};
        // Grows the outer frame so that the client area is exactly width by height, which the
        // preview tests compare with the preview's size.
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
        parent = CreateWindowExA(0, "PreviewHolder", "Display settings", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                                 frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                 windowClass.hInstance, nullptr);
        return parent;
    }
    static LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    HWND parent = nullptr;
};

// Inside the callback the saver window still exists, so every property is read there, and the
// expectations are checked after RunSaverWith returns.
TEST_F(SaverWindow, FullScreenCoversTheVirtualDesktopAsATopmostPopup)
{
    RECT rect = {};
    std::string title;
    LONG_PTR style = 0, extended = 0;
    int result = RunSaverWith(nullptr, [&](HWND window) {
        GetWindowRect(window, &rect);
        title = TitleOf(window);
        style = GetWindowLongPtrA(window, GWL_STYLE);
        extended = GetWindowLongPtrA(window, GWL_EXSTYLE);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(title, "Screen Saver");
    // The whole style value is compared, so any added or dropped style bit fails the test.
    EXPECT_EQ(static_cast<DWORD>(style), 0x96000000u);
    EXPECT_TRUE(extended & WS_EX_TOPMOST);
    // The rectangle is compared with the virtual screen, which spans every monitor, not with the
    // primary screen alone.
    EXPECT_EQ(rect.left, GetSystemMetrics(SM_XVIRTUALSCREEN));
    EXPECT_EQ(rect.top, GetSystemMetrics(SM_YVIRTUALSCREEN));
    EXPECT_EQ(rect.right - rect.left, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(rect.bottom - rect.top, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_EQ(host.inPreview, 0u);
    EXPECT_EQ(host.autoPlayCancelMessage, 0u);   // registered on the legacy platform only
}

// The parent is resized while the preview runs, and the preview's client area is read again
// afterwards. The preview must still be 152 x 112, the size it had when it was created.
TEST_F(SaverWindow, PreviewFillsTheParentAsCreatedAndKeepsThatSize)
{
    MakeParent(152, 112);
    RECT client = {}, later = {};
    std::string title;
    LONG_PTR style = 0;
    HWND holder = nullptr;
    RunSaverWith(parent, [&](HWND window) {
        GetClientRect(window, &client);
        title = TitleOf(window);
        style = GetWindowLongPtrA(window, GWL_STYLE);
        holder = GetParent(window);
        // Only the parent's outer size changes: SWP_NOMOVE and SWP_NOZORDER leave its position and
        // stacking alone.
        SetWindowPos(parent, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(window, &later);
    });
    EXPECT_EQ(holder, parent);
    EXPECT_EQ(title, "Preview");
    EXPECT_EQ(static_cast<DWORD>(style), 0x52000000u);
    EXPECT_EQ(client.right, 152);
    EXPECT_EQ(client.bottom, 112);
    EXPECT_EQ(later.right, 152);
    EXPECT_EQ(later.bottom, 112);
    EXPECT_EQ(host.inPreview, 1u);
}

// Runs once in full screen and once as a preview. In both modes the new text must be answered with
// 0, must leave the title unchanged, and must not reach the clip stage.
TEST_F(SaverWindow, TitleChangesAreRefused)
{
    for (bool preview : {false, true}) {
        // Starts at 1 so that a send that never returns its 0 cannot pass for a refusal.
        LRESULT answer = 1;
        std::string title;
        RunSaverWith(preview ? MakeParent(100, 80) : nullptr, [&](HWND window) {
            answer = SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Hijacked"));
            title = TitleOf(window);
        });
        EXPECT_EQ(answer, 0) << (preview ? "preview" : "full screen");
        EXPECT_EQ(title, preview ? "Preview" : "Screen Saver");
        EXPECT_FALSE(ReachedClipStage(WM_SETTEXT, 0));
    }
}

// Only SC_SCREENSAVE, SC_NEXTWINDOW and SC_PREVWINDOW, matched as whole values, are held back, and
// only in full screen. Every other command, and every command in a preview, goes on to the clip
// stage.
TEST_F(SaverWindow, WindowSwitchingIsSwallowedInFullScreenOnly)
{
    struct Case { bool preview; WPARAM command; bool passedOn; };
    const Case cases[] = {
        {false, SC_SCREENSAVE, false},
        {false, SC_NEXTWINDOW, false},
        {false, SC_PREVWINDOW, false},
        {false, SC_SCREENSAVE + 2, true},   // compared whole: low bits are not masked off
        {false, SC_NEXTWINDOW + 1, true},
        {false, SC_KEYMENU, true},
        {true, SC_SCREENSAVE, true},
        {true, SC_NEXTWINDOW, true},
        {true, SC_PREVWINDOW, true},
    };
    for (const Case &c : cases) {
        // Starts at -1 so that the 0 expected for a swallowed command has to come from the window
        // itself.
        LRESULT answer = -1;
        RunSaverWith(c.preview ? MakeParent(100, 80) : nullptr,
                     [&](HWND window) { answer = SendMessageA(window, WM_SYSCOMMAND, c.command, 0); });
        EXPECT_EQ(ReachedClipStage(WM_SYSCOMMAND, c.command), c.passedOn)
            << (c.preview ? "preview" : "full screen") << ", command 0x" << std::hex << c.command;
        if (!c.passedOn) {
            EXPECT_EQ(answer, 0);
        }
        // Each preview case makes its own parent, so it is destroyed here before the next case
        // overwrites the field.
        if (parent != nullptr) {
            DestroyWindow(parent);
            parent = nullptr;
        }
    }
}

TEST_F(SaverWindow, PreviewHandsHelpRequestsToItsParent)
{
    // WM_HELP carries a pointer, and the platform refuses to post such a message, so
    // only WM_CONTEXTMENU can arrive; both are answered 1 and finished here.
    struct Case { UINT message; bool arrives; };
    const Case cases[] = {{WM_CONTEXTMENU, true}, {WM_HELP, false}};
    // A fresh parent for each message, so that a message posted to one parent cannot be found by
    // the next case.
    for (const Case &c : cases) {
        MakeParent(100, 80);
        LRESULT answer = 0;
        MSG posted = {};
        BOOL found = FALSE;
        RunSaverWith(parent, [&](HWND window) {
            // The distinctive wParam 77 and lParam 0x12345 let the posted copy be told apart.
            // PeekMessage runs inside the callback, on this same thread, while both windows still
            // exist, and removes the message from the parent's queue.
            answer = SendMessageA(window, c.message, 77, 0x12345);
            found = PeekMessageA(&posted, parent, c.message, c.message, PM_REMOVE);
        });
        SCOPED_TRACE(c.message == WM_HELP ? "WM_HELP" : "WM_CONTEXTMENU");
        EXPECT_EQ(answer, 1);
        EXPECT_FALSE(ReachedClipStage(c.message, 77));
        // ASSERT ends the whole test on a mismatch, and TearDown then destroys the parent that is
        // still held.
        ASSERT_EQ(found != FALSE, c.arrives);
        if (found) {
            // The posted copy carries the parent's handle in wParam in place of the 77 that was
            // sent, and keeps the original lParam.
            EXPECT_EQ(posted.wParam, reinterpret_cast<WPARAM>(parent));
            EXPECT_EQ(posted.lParam, 0x12345);
        }
        DestroyWindow(parent);
        parent = nullptr;
    }
}

// Without a parent, both help messages reach the clip stage with their own wParam.
TEST_F(SaverWindow, HelpRequestsInFullScreenArePassedOn)
{
    RunSaverWith(nullptr, [&](HWND window) {
        SendMessageA(window, WM_CONTEXTMENU, 77, 0);
        SendMessageA(window, WM_HELP, 78, 0);
    });
    EXPECT_TRUE(ReachedClipStage(WM_CONTEXTMENU, 77));
    EXPECT_TRUE(ReachedClipStage(WM_HELP, 78));
}

// The import slot through which this module calls PostMessageA. ReplacedImport swaps the slot for
// the length of the callback.
extern BOOL(WINAPI *__imp_PostMessageA)(HWND, UINT, WPARAM, LPARAM);
// Read from the slot before it is replaced, so that NotedPostMessageA calls the system function
// rather than itself.
static BOOL(WINAPI *realPostMessageA)(HWND, UINT, WPARAM, LPARAM) = nullptr;
// Records each target handle in the order the posts were made. It is cleared just before the
// message under test is sent.
static std::vector<HWND> postTargets;

// Passes every post on to the system and notes where it went, so that a post the
// system refuses (to a window that is gone) is seen too.
static BOOL WINAPI NotedPostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    postTargets.push_back(window);
    return realPostMessageA(window, message, wParam, lParam);
}

// The display settings' window lives on a thread of its own, as it lives in a process
// of its own for the real saver, and that thread ends, taking its window with it, just
// before the preview handles a help request: the parent's handle names no window any
// more while the preview still exists, and the preview answers 1 without posting.
TEST_F(SaverWindow, PreviewWhoseParentIsGoneAnswersHelpWithoutPosting)
{
    // Shared by this thread and the settings thread. Both events are manual-reset and start
    // unsignalled, so a wait that begins after SetEvent still returns.
    struct Settings {
        HWND window = nullptr;
        HANDLE made = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE destroy = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    } settings;
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID context) -> DWORD {
            Settings &s = *static_cast<Settings *>(context);
            s.window = CreateWindowExA(0, "STATIC", "Display settings", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200,
                                       150, nullptr, nullptr, nullptr, nullptr);
            SetEvent(s.made);
            // Returns WAIT_OBJECT_0 only once destroy is signalled. Any other return means input
            // arrived, which is dispatched so that the window keeps answering while it waits.
            while (MsgWaitForMultipleObjects(1, &s.destroy, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
                MSG message;
                while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                    DispatchMessageA(&message);
            }
            ExitThread(0);   // the thread ends with its window: the system destroys it
        },
        &settings, 0, nullptr);
    // If the window is not made within 5 s, the test stops before any saver runs.
    ASSERT_EQ(WaitForSingleObject(settings.made, 5000), WAIT_OBJECT_0);
    HWND gone = settings.window;
    ASSERT_NE(gone, nullptr);

    LRESULT answer = 0;
    bool parentGone = false, previewAlive = false;
    // The parent is alive when the preview is created. The callback then ends the settings thread,
    // which takes the parent window with it, and only after that asks the preview for help.
    RunSaverWith(gone, [&](HWND window) {
        SetEvent(settings.destroy);
        // The thread's exit is awaited before IsWindow is checked, so the system has destroyed the
        // parent by then.
        WaitForSingleObject(thread, 5000);
        parentGone = !IsWindow(gone);
        previewAlive = IsWindow(window) != FALSE;
        realPostMessageA = __imp_PostMessageA;
        postTargets.clear();
        // Lives until the callback returns, so only the WM_CONTEXTMENU send below runs with posts
        // being recorded.
        ReplacedImport<decltype(__imp_PostMessageA)> noted(&__imp_PostMessageA, NotedPostMessageA);
        answer = SendMessageA(window, WM_CONTEXTMENU, 0, 0x12345);
    });
    // Returns at once if the thread already ended inside the callback, and gives it another 5 s
    // otherwise, before its handle is closed.
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
    for (HANDLE event : {settings.made, settings.destroy})
        CloseHandle(event);
    // These two come first because, without a dead parent and a living preview, the answer and the
    // post record would not show what the test is about.
    ASSERT_TRUE(parentGone) << "the parent was not destroyed";
    ASSERT_TRUE(previewAlive) << "the preview went with its parent before it could be asked";
    EXPECT_EQ(answer, 1);
    EXPECT_FALSE(ReachedClipStage(WM_CONTEXTMENU, 0));
    EXPECT_TRUE(postTargets.empty()) << "a help request was posted to a window that is gone";
}

// IMM32 must already be loaded, so that ImmGetContext has a context to report. The value during
// starts non-null, so the test fails if the callback never runs.
TEST_F(SaverWindow, InputContextIsDetachedForTheWindowsLife)
{
    ASSERT_NE(GetModuleHandleA("IMM32.DLL"), nullptr);
    HIMC during = reinterpret_cast<HIMC>(1);
    RunSaverWith(nullptr, [&](HWND window) {
        during = ImmGetContext(window);
        if (during != nullptr)
            ImmReleaseContext(window, during);
    });
    // The saver keeps the window's original context while it runs: the clip stage sees none at
    // create, the window has none while running, and the saved one is back by teardown, after the
    // quit message was posted.
    ASSERT_NE(host.savedInputContext, nullptr) << "the window had no input context to detach";
    EXPECT_EQ(clipStage.contextAtCreate, nullptr);
    EXPECT_EQ(during, nullptr);
    EXPECT_EQ(clipStage.contextAtTeardown, host.savedInputContext);
    EXPECT_TRUE(clipStage.quitPostedBeforeTeardown);
}

// The arrow is set before each run and again inside the callback, so any null cursor seen after
// the paint comes from the window's own handling. In full screen the cursor must be gone both at
// create and after painting, while a preview leaves the arrow in place.
TEST_F(SaverWindow, CursorIsHiddenInFullScreenOnly)
{
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    for (bool preview : {false, true}) {
        SetCursor(arrow);
        HCURSOR afterPaint = nullptr;
        RunSaverWith(preview ? MakeParent(100, 80) : nullptr, [&](HWND window) {
            SetCursor(arrow);
            InvalidateRect(window, nullptr, TRUE);
            UpdateWindow(window);
            afterPaint = GetCursor();
        });
        EXPECT_EQ(clipStage.cursorAtCreate, preview ? arrow : nullptr) << (preview ? "preview" : "full screen");
        EXPECT_EQ(afterPaint, preview ? arrow : nullptr) << (preview ? "preview" : "full screen");
        EXPECT_TRUE(ReachedClipStage(WM_PAINT, 0));
        if (parent != nullptr) {
            DestroyWindow(parent);
            parent = nullptr;
        }
    }
}

// Before closing is allowed, a timer tick reaches the clip stage and is answered 0.
TEST_F(SaverWindow, TimerTicksGiveWayUntilClosingIsAllowed)
{
    LRESULT answer = -1;
    RunSaverWith(nullptr, [&](HWND window) { answer = SendMessageA(window, WM_TIMER, 50, 0); });
    EXPECT_TRUE(ReachedClipStage(WM_TIMER, 50));
    EXPECT_EQ(answer, 0);
}

// Sets closeAllowed from inside the running window, then clears the recorded messages so that
// anything passed on before the switch is not counted.
TEST_F(SaverWindow, OnceClosingIsAllowedInputPaintAndTimersStopAtTheWindow)
{
    const UINT stopped[] = {WM_KEYDOWN, WM_SYSKEYDOWN, WM_MOUSEMOVE, WM_LBUTTONDOWN,
                            WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_PAINT, WM_TIMER};
    LRESULT timerAnswer = -1;
    RunSaverWith(nullptr, [&](HWND window) {
        host.closeAllowed = 1;
        clipStage.reached.clear();
        // WM_PAINT and WM_TIMER are left out of this loop: the paint comes through invalidation,
        // and the timer's answer is kept.
        for (UINT message : stopped)
            if (message != WM_PAINT && message != WM_TIMER)
                SendMessageA(window, message, 0, 0);
        InvalidateRect(window, nullptr, TRUE);
        UpdateWindow(window);
        timerAnswer = SendMessageA(window, WM_TIMER, 50, 0);
        SendMessageA(window, WM_KEYUP, 0, 0);
        RECT dirty;
        // A window that stopped WM_PAINT without validating would keep a dirty region and be asked
        // to paint again and again.
        EXPECT_FALSE(GetUpdateRect(window, &dirty, FALSE)) << "the paint was not validated";
    });
    // Every message recorded after the clear is compared with the whole stopped list.
    for (const ReachedMessage &reached : clipStage.reached)
        for (UINT message : stopped)
            EXPECT_NE(reached.message, message) << "message 0x" << std::hex << message << " was passed on";
    EXPECT_EQ(timerAnswer, 0);
    EXPECT_TRUE(ReachedClipStage(WM_KEYUP, 0));   // not in the list: still passed on
}

TEST_F(SaverWindow, NoWindowWhenTheClassCannotBeRegistered)
{
    // A class of the same name already registered by this module: RegisterClassA
    // fails, no window is made and no loop runs.
    host = SaverHostState{};
    host.instance = GetModuleHandleA(nullptr);
    WNDCLASSA squatter = {};
    squatter.lpfnWndProc = DefWindowProcA;
    squatter.hInstance = host.instance;
    squatter.lpszClassName = "WindowsScreenSaverClass";
    // Removes any registration left by earlier tests, so the squatter's RegisterClassA succeeds
    // and the saver's own registration is the one that fails.
    UnregisterClassA("WindowsScreenSaverClass", host.instance);
    ASSERT_TRUE(RegisterClassA(&squatter));
    // Reset so that an empty reached list proves that no message came through in this run.
    clipStage = ClipStageRecord{};
    EXPECT_EQ(RunSaver(nullptr), 0);
    EXPECT_EQ(host.saverWindow, nullptr);
    EXPECT_TRUE(clipStage.reached.empty());
    // Unregisters the squatter so that later tests in this process can register the real class.
    UnregisterClassA("WindowsScreenSaverClass", host.instance);
}
