// Drives the shipped 32-bit saver through its main behaviours. This program is 64-bit
// and runs natively under Wine; the saver it starts is the 32-bit file itself, which
// Wine runs through its 32-bit loader in the same prefix (WoW64), under emulation on
// machines that cannot execute 32-bit code. Both share one Wine server and one display,
// so the windows, input and registry seen here are the saver's.
//
//   lane32_driver.exe CHECK     CHECK is one of the names in kChecks below
//
// Each check prints "PASS <check>: <what>" or "FAIL <check>: <why>" and the program
// exits with 0 when every line of the check passed. Start-up of an emulated process
// takes tens of seconds, so every wait is long; LANE32_WAIT_SECONDS changes it.
#include "test_paths.h"

#include "support/log_fields.h"
#include "support/mixer_log.h"
#include "support/saver_process.h"
#include "support/screen_picture.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// The copy of the clip the saver plays from. The checks expect it while a clip plays and expect it
// gone once the saver ends or shows its error box.
static const char kClipCopy[] = "C:\\windows\\vidtmp.avi";
static const char kDesktopKey[] = "Control Panel\\Desktop";
static const char kUsePassword[] = "ScreenSaveUsePassword";
static const char kVmr9Server[] = "Software\\Classes\\CLSID\\{51B4ABF3-748F-4E3B-A276-C828330E926A}\\InprocServer32";
// Holds, under the value "VMR9 Wine server", the path Wine had registered for the VMR-9 before the
// first switch, so that it can be put back later.
static const char kLaneKey[] = "Software\\Vesperine\\Lane32";
// The same 152 x 112 size that the in-process preview test uses.
static const int kMonitorWidth = 152, kMonitorHeight = 112;

// 300000 ms is five minutes. main replaces it when LANE32_WAIT_SECONDS is set.
static DWORD waitMs = 300000;   // for a window of a starting emulated process
static const char *checkName = "";
// Read by main to choose the exit code: 0 when no Expect failed in the chosen check.
static int failures = 0;

// Flushes every line at once, so the lines already printed survive if the run is cut short.
// Returns the condition so that callers can skip the steps that depend on it.
static bool Expect(bool condition, const std::string &what)
{
    printf("%s %s: %s\n", condition ? "PASS" : "FAIL", checkName, what.c_str());
    fflush(stdout);
    if (!condition)
        ++failures;
    return condition;
}

// A code of STILL_ACTIVE is reported as a process that had not ended. Every other code is shown as
// a signed number, so 0xFFFFFFFF prints as -1.
static std::string ExitCodeText(DWORD code)
{
    if (code == STILL_ACTIVE)
        return "still running (killed)";
    return std::to_string(static_cast<int>(code));
}

// Any attributes count as existing, so a directory of that name counts too.
static bool FileExists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Decimal, the form that the saver's /p, /c: and /a switches read.
static std::string HandleText(HWND window)
{
    return Decimal(reinterpret_cast<UINT_PTR>(window));
}

// An absent or unreadable file gives an empty list.
static std::vector<std::string> LinesOf(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The text of a message box: its longest static text.
static std::string MessageTextOf(HWND box)
{
    std::string text;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        if (WindowClassOf(child) == "Static" && WindowTextOf(child).size() > text.size())
            text = WindowTextOf(child);
    return text;
}

// The VMR-9's class in the 32-bit registry view, which a 32-bit process reads: the
// 32-bit completion layer (on) or what Wine's own registration wrote there (off). Wine's
// value is kept under kLaneKey the first time it is replaced.
static bool UseCompletionLayer32(bool on)
{
    // KEY_WOW64_32KEY opens the 32-bit view, the one the saver reads. If the key does not exist,
    // nothing is changed and false is returned.
    HKEY server = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVmr9Server, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_32KEY,
                      &server) != ERROR_SUCCESS)
        return false;
    char current[MAX_PATH] = {};
    // One byte less than the buffer, so the value stays terminated by the buffer's zeroing even if
    // it fills the rest. If the query fails, current stays empty.
    DWORD size = sizeof current - 1;
    RegQueryValueExA(server, nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(current), &size);
    char wine[MAX_PATH] = {};
    DWORD wineSize = sizeof wine - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kLaneKey, "VMR9 Wine server", RRF_RT_REG_SZ, nullptr, wine, &wineSize) !=
        ERROR_SUCCESS) {
        // When no path was saved yet and the current value already names the completion layer or
        // is empty, Wine's quartz.dll path is assumed. Otherwise the current value is kept as
        // Wine's. Because it is saved only once, every later call restores the value first seen.
        if (strstr(current, "vmr9_completion") != nullptr || current[0] == '\0')
            strcpy(wine, "C:\\windows\\system32\\quartz.dll");
        else
            strcpy(wine, current);
        RegSetKeyValueA(HKEY_LOCAL_MACHINE, kLaneKey, "VMR9 Wine server", REG_SZ, wine, DWORD(strlen(wine) + 1));
    }
    const char *path = on ? VMR9_COMPLETION_PATH : wine;
    LSTATUS status =
        RegSetValueExA(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path), DWORD(strlen(path) + 1));
    RegCloseKey(server);
    return status == ERROR_SUCCESS;
}

// Closes the About box the way a user does, with Return, and returns the exit code.
static DWORD CloseAboutWithReturn(SaverProcess &saver, HWND dialog)
{
    SetForegroundWindow(dialog);
    PumpMessagesFor(300);
    SendKeyPress(VK_RETURN);
    DWORD code = WaitForExit(saver, 60000);
    return code;
}

// "/c" and the empty command line must both show the About box and end with 1 after Return. Only
// the empty form is checked for having no owner.
static void CheckConfigure()
{
    const char *forms[] = {"/c", ""};
    for (const char *arguments : forms) {
        const std::string name = *arguments ? std::string("\"") + arguments + "\"" : "the empty command line";
        SaverProcess saver = StartSaver(SaverCommand(arguments));
        if (!Expect(saver.process != nullptr, name + " starts"))
            continue;
        // "#32770" is the system's dialog class, which the About box uses.
        HWND dialog = WaitForWindowOfClass(saver, "#32770", waitMs);
        if (!Expect(dialog != nullptr, name + " shows the About box")) {
            WaitForExit(saver, 1);
            continue;
        }
        if (arguments[0] == '\0')
            Expect(GetWindow(dialog, GW_OWNER) == nullptr, name + " shows it without an owner");
        DWORD code = CloseAboutWithReturn(saver, dialog);
        Expect(code == 1, name + " ends with 1 after Return (got " + ExitCodeText(code) + ")");
    }

    // Another window is in the foreground, so a saver that fell back to the foreground
    // window would not pick the given one by chance.
    HWND owner = CreateHostWindow(300, 200);
    HWND foreground = CreateHostWindow(200, 100);
    SetForegroundWindow(foreground);
    PumpMessagesFor(200);
    // The handle is joined to the switch by a colon, "/c:<handle>", not by a space.
    SaverProcess saver = StartSaver(SaverCommand("/c:" + HandleText(owner)));
    HWND dialog = WaitForWindowOfClass(saver, "#32770", waitMs);
    if (Expect(dialog != nullptr, "\"/c:<handle>\" shows the About box")) {
        Expect(GetWindow(dialog, GW_OWNER) == owner, "\"/c:<handle>\" of a live window makes it the box's owner");
        DWORD code = CloseAboutWithReturn(saver, dialog);
        Expect(code == 1, "\"/c:<handle>\" ends with 1 (got " + ExitCodeText(code) + ")");
    }
    DestroyWindow(foreground);
    DestroyWindow(owner);
}

// The monitor is a 152 x 112 child of a larger page. The saver's preview becomes its child, and
// destroying the page takes the monitor, and then the preview, with it.
static void CheckPreview()
{
    HWND page = CreateHostWindow(400, 260);
    HWND monitor = CreateWindowExA(0, "VesperineTestHost", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 124, 40,
                                   kMonitorWidth, kMonitorHeight, page, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!Expect(monitor != nullptr, "the test page has its 152 x 112 monitor picture"))
        return;
    SaverProcess saver = StartSaver(SaverCommand("/p " + HandleText(monitor)));
    HWND preview = WaitForWindowOfClass(saver, "WindowsScreenSaverClass", waitMs);
    if (Expect(preview != nullptr, "\"/p <handle>\" opens the preview window")) {
        Expect(GetParent(preview) == monitor, "the preview is a child of the given window");
        RECT client = {};
        GetClientRect(preview, &client);
        Expect(client.right == kMonitorWidth && client.bottom == kMonitorHeight,
               "the preview fills it: " + std::to_string(client.right) + " x " + std::to_string(client.bottom));
        Expect(WindowTextOf(preview) == "Preview", "the preview's title is \"Preview\"");
    }
    // Lets the preview run for half a second before the page is destroyed.
    PumpMessagesFor(500);
    DestroyWindow(page);
    DWORD code = WaitForExit(saver, 60000);
    Expect(code == 0, "the preview ends with 0 when the page goes (got " + ExitCodeText(code) + ")");
}

// Waits until the layer's log shows the graph built and the first caption drawn.
static bool WaitForCaption(const std::string &mixerLog, SaverProcess &saver, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        std::vector<MixerCall> calls = ReadMixerLog(mixerLog);
        if (!CallsNamed(calls, "Create").empty() && !CallsNamed(calls, "SetAlphaBitmap").empty())
            return true;
        if (WaitForSingleObject(saver.process, 0) == WAIT_OBJECT_0)
            return false;
        PumpMessagesFor(100);
    }
    return false;
}

// Whether the screen changes within the time: the clip plays.
static bool ScreenMoves(const RECT &screen, DWORD timeoutMs, ScreenPicture &last)
{
    ScreenPicture first = CaptureScreen(screen);
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        PumpMessagesFor(500);
        last = CaptureScreen(screen);
        if (!first.pixels.empty() && ChangedPixels(first, last, screen) > screen.right * screen.bottom / 200)
            return true;
    }
    return false;
}

// The first caption's fade-in, computed by the 32-bit file's own floating point: 19
// ticks, each raising the opacity by 0.4 per second over 50 ms, to a peak of 0.38.
static void CheckFadeIn(const std::string &mixerLog)
{
    // Step i, counted from 0, must be 0.02 * (i + 1) within 1e-5. Step 18 gives the peak of 0.38,
    // and the twentieth entry, index 19, must be 0.36. That is why more than 19 steps are awaited.
    const size_t kSteps = 19;
    std::vector<MixerCall> steps;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
        steps = CallsNamed(ReadMixerLog(mixerLog), "UpdateAlphaBitmapParameters");
        if (steps.size() > kSteps)
            break;
        PumpMessagesFor(200);
    }
    if (!Expect(steps.size() > kSteps, "the caption fades in (" + std::to_string(steps.size()) + " opacity steps)"))
        return;
    std::string wrong;
    for (size_t i = 0; i < kSteps && wrong.empty(); ++i) {
        const double alpha = steps[i].Number("alpha");
        if (alpha < 0.02 * (i + 1) - 1e-5 || alpha > 0.02 * (i + 1) + 1e-5)
            wrong = "step " + std::to_string(i + 1) + " is " + steps[i].Value("alpha");
    }
    Expect(wrong.empty(), "its opacities rise by 0.02 a tick to 0.38" + (wrong.empty() ? "" : ": " + wrong));
    const double after = steps[kSteps].Number("alpha");
    Expect(after > 0.36 - 1e-5 && after < 0.36 + 1e-5,
           "it holds there, and the next step begins the fade-out at 0.36 (got " + steps[kSteps].Value("alpha") + ")");
}

static void CheckFullScreen()
{
    // Removes the log and the clip copy left by an earlier run, so that neither can satisfy this
    // run's checks.
    const std::string mixerLog = std::string(LANE_WORK_DIR) + "\\mixer-full-screen.log";
    DeleteFileA(mixerLog.c_str());
    DeleteFileA(kClipCopy);
    if (!Expect(UseCompletionLayer32(true), "the 32-bit completion layer is the VMR-9 of 32-bit processes"))
        return;
    // The window is compared with the primary screen's size, taken from SM_CXSCREEN and
    // SM_CYSCREEN.
    const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // Places the cursor at the centre before the saver starts.
    SetCursorPos(screen.right / 2, screen.bottom / 2);
    SaverProcess saver = StartSaver(SaverCommand("/s"), VESPERINE_SCR_PATH, {"VESPERINE_MIXER_LOG=" + mixerLog});
    HWND window = WaitForWindowOfClass(saver, "WindowsScreenSaverClass", waitMs);
    if (!Expect(window != nullptr, "\"/s\" opens the saver window")) {
        WaitForExit(saver, 1);
        return;
    }
    RECT area = {};
    GetWindowRect(window, &area);
    Expect(EqualRect(&area, &screen), "the window covers the screen: " + std::to_string(area.left) + "," +
                                          std::to_string(area.top) + "," + std::to_string(area.right) + "," +
                                          std::to_string(area.bottom));
    Expect(WindowTextOf(window) == "Screen Saver", "the window's title is \"Screen Saver\"");
    bool captioned = WaitForCaption(mixerLog, saver, 60000);
    Expect(captioned, "the caption is drawn (the layer's log has the graph and SetAlphaBitmap)");
    if (captioned)
        CheckFadeIn(mixerLog);
    ScreenPicture picture;
    Expect(ScreenMoves(screen, 60000, picture), "the clip plays (the screen changes)");
    SavePicture(picture, FULL_SCREEN_SCREENSHOT_PATH);
    Expect(FileExists(kClipCopy), "vidtmp.avi exists while the saver plays");

    // The key press is synthesized input, so the saver window is brought to the foreground first.
    SetForegroundWindow(window);
    PumpMessagesFor(200);
    SendKeyPress(VK_SPACE);
    DWORD code = WaitForExit(saver, 60000);
    Expect(code == 0, "a key press ends it with 0 (got " + ExitCodeText(code) + ")");
    Expect(!FileExists(kClipCopy), "no vidtmp.avi is left");
    std::vector<MixerCall> calls = ReadMixerLog(mixerLog);
    // Destroy must be the very last call the layer logged.
    Expect(!calls.empty() && calls.back().call == "Destroy", "the renderer is released at the end");
}

static void CheckDirectXBox()
{
    // With Wine's own VMR-9 registered, the saver cannot complete its setup and must show its
    // error box instead of playing.
    DeleteFileA(kClipCopy);
    if (!Expect(UseCompletionLayer32(false), "Wine's own VMR-9 is the VMR-9 of 32-bit processes"))
        return;
    SaverProcess saver = StartSaver(SaverCommand("/s"));
    HWND box = WaitForWindowOfClass(saver, "#32770", waitMs);
    if (Expect(box != nullptr, "\"/s\" shows a message box")) {
        std::string text = MessageTextOf(box);
        // rfind with a start of 0 only matches at position 0, so this is a prefix test on the
        // box's text.
        Expect(text.rfind("Failed to initialize DirectX interface.", 0) == 0, "it is the DirectX box: " +
                                                                                 text.substr(0, text.find('\n')));
        Expect(!FileExists(kClipCopy), "the playback is released before the box: no vidtmp.avi while it is up");
        SavePicture(CaptureScreen({0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}),
                    DIRECTX_BOX_SCREENSHOT_PATH);
        // Posting IDOK closes the box without needing the foreground.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
    DWORD code = WaitForExit(saver, 60000);
    Expect(code == 0, "the saver ends with 0 after the box (got " + ExitCodeText(code) + ")");
    Expect(!FileExists(kClipCopy), "no vidtmp.avi is left");
    // Puts the completion layer back for the checks that follow.
    UseCompletionLayer32(true);
}

// Keeps only the log lines that start with "verify ", in file order.
static std::vector<std::string> Verifications(const std::string &passwordLog)
{
    std::vector<std::string> found;
    for (const std::string &line : LinesOf(passwordLog))
        if (line.compare(0, 7, "verify ") == 0)
            found.push_back(line);
    return found;
}

// Polls the log every 20 ms. It returns false only after timeoutMs has passed without count lines.
static bool WaitForVerifications(const std::string &passwordLog, size_t count, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (Verifications(passwordLog).size() < count) {
        if (GetTickCount() - start > timeoutMs)
            return false;
        PumpMessagesFor(20);
    }
    return true;
}

// Joins lines that start with "loaded" or "freed " with '|', for example "loaded|freed running=1",
// so that the whole load and free order is compared as one string.
static std::string LibraryEvents(const std::string &passwordLog)
{
    std::string events;
    for (const std::string &line : LinesOf(passwordLog))
        if (line.compare(0, 6, "loaded") == 0 || line.compare(0, 6, "freed ") == 0)
            events += (events.empty() ? "" : "|") + line;
    return events;
}

// A copy of the shipped saver for which the prefix reports Windows 98, with the 32-bit
// stand-ins for PASSWORD.CPL and MPR.DLL beside it.
static void CheckLegacyPlatform()
{
    const std::string directory = std::string(LANE_WORK_DIR) + "\\legacy";
    const std::string saverPath = directory + "\\legacy-saver.scr";
    const std::string passwordLog = directory + "\\password.txt";
    const std::string mprLog = directory + "\\mpr.txt";
    const std::string mixerLog = directory + "\\mixer.txt";
    // Needs both the prepared copy and the PASSWORD.CPL copy beside it. Otherwise the check stops
    // here.
    if (!Expect(PrepareLegacySaver(directory, "legacy-saver.scr") &&
                    CopyFileA(FAKE_PASSWORD_CPL_PATH, (directory + "\\PASSWORD.CPL").c_str(), FALSE),
                "the copy reported as Windows 98 has the 32-bit PASSWORD.CPL and MPR.DLL stand-ins beside it"))
        return;
    UseCompletionLayer32(true);
    DeleteFileA(passwordLog.c_str());
    DeleteFileA(mprLog.c_str());
    DeleteFileA(mixerLog.c_str());
    const std::vector<std::string> environment = {"VESPERINE_PASSWORD_LOG=" + passwordLog,
                                                  "VESPERINE_PASSWORD_ANSWERS=01", "VESPERINE_MPR_LOG=" + mprLog,
                                                  "VESPERINE_MIXER_LOG=" + mixerLog};

    // The password change: MPR.DLL's PwdChangePasswordA with the given parent.
    HWND parent = CreateHostWindow(100, 80);
    // The saver's path is given both inside the command line and as the program to start.
    SaverProcess change = StartSaver(SaverCommand("/a " + HandleText(parent), saverPath), saverPath, environment);
    DWORD code = WaitForExit(change, waitMs);
    Expect(code == 0, "\"/a <handle>\" ends with 0 (got " + ExitCodeText(code) + ")");
    std::vector<std::string> lines = LinesOf(mprLog);
    // The log must hold exactly two lines: the call with the parent's handle, then "freed".
    Expect(lines.size() == 2 && lines[0] == "SCRSAVE " + HandleText(parent) + " 0 00000000" && lines[1] == "freed",
           "it asks MPR.DLL for the change as \"SCRSAVE <parent> 0 NULL\" and frees it: " +
               (lines.empty() ? std::string("(no call)") : lines[0]));
    DestroyWindow(parent);

    // The password gate: ScreenSaveUsePassword 1; the verifier refuses, then accepts.
    DWORD one = 1;
    // Turns the password on for the current user. It is removed at the end of the check, even when
    // the window never opened.
    RegSetKeyValueA(HKEY_CURRENT_USER, kDesktopKey, kUsePassword, REG_DWORD, &one, sizeof one);
    SaverProcess saver = StartSaver(SaverCommand("/s", saverPath), saverPath, environment);
    HWND window = WaitForWindowOfClass(saver, "WindowsScreenSaverClass", waitMs);
    if (Expect(window != nullptr, "\"/s\" with the password on opens the saver window")) {
        Expect(LibraryEvents(passwordLog) == "loaded", "PASSWORD.CPL is loaded at the start");
        WaitForCaption(mixerLog, saver, 60000);
        // Posted directly to the window, so it arrives without needing the foreground.
        PostMessageA(window, WM_KEYDOWN, 'A', 0);
        if (Expect(WaitForVerifications(passwordLog, 1, 60000), "a key press asks VerifyScreenSavePwd")) {
            std::string first = Verifications(passwordLog)[0];
            Expect(FieldOf(first, "hwnd") == HandleText(window), "it is asked with the saver window");
            Expect(FieldOf(first, "running") == "1", "the screen-saver-running state is on while it asks");
            Expect(FieldOf(first, "nested") == "0" && FieldOf(first, "closeQueued") == "0",
                   "its refusal starts no second check and queues no close");
            // Gives the saver a second after the refusal, then requires that it is still running
            // and its window still exists.
            PumpMessagesFor(1000);
            Expect(WaitForSingleObject(saver.process, 0) == WAIT_TIMEOUT && IsWindow(window),
                   "after the refusal the saver goes on");
            // A close request must lead to a second verification. The verifier accepts this one,
            // which lets the saver exit.
            PostMessageA(window, WM_CLOSE, 0, 0);
            Expect(WaitForVerifications(passwordLog, 2, 60000), "the next close asks again");
        }
        code = WaitForExit(saver, 60000);
        Expect(code == 0, "the acceptance ends the saver with 0 (got " + ExitCodeText(code) + ")");
        Expect(LibraryEvents(passwordLog) == "loaded|freed running=1",
               "PASSWORD.CPL is freed after the loop: " + LibraryEvents(passwordLog));
        Expect(!FileExists(kClipCopy), "no vidtmp.avi is left");
    } else {
        WaitForExit(saver, 1);
    }
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kDesktopKey, kUsePassword);
}

static void CheckRefusedSwitch()
{
    // "/x" is a switch the saver does not know, and "/p 0" gives a handle of 0. Both must end with
    // -1.
    const char *refused[] = {"/x", "/p 0"};
    for (const char *arguments : refused) {
        SaverProcess saver = StartSaver(SaverCommand(arguments));
        DWORD code = WaitForExit(saver, waitMs);
        Expect(code == 0xFFFFFFFF, std::string("\"") + arguments + "\" ends with -1 (got " + ExitCodeText(code) + ")");
    }
    // Off the legacy platform the password change is refused too.
    SaverProcess saver = StartSaver(SaverCommand("/a"));
    DWORD code = WaitForExit(saver, waitMs);
    Expect(code == 0xFFFFFFFF, "\"/a\" off the legacy platform ends with -1 (got " + ExitCodeText(code) + ")");
}

// One entry per command-line name, pairing the name with the function that runs that check.
struct Check {
    const char *name;
    void (*run)();
};
static const Check kChecks[] = {
    {"configure", CheckConfigure}, {"preview", CheckPreview},         {"full-screen", CheckFullScreen},
    {"directx-box", CheckDirectXBox}, {"legacy", CheckLegacyPlatform}, {"refused-switch", CheckRefusedSwitch},
};

int main(int argc, char **argv)
{
    char seconds[32];
    // The value is read as whole seconds, so "600" gives 600000 ms. Text that atoi cannot read
    // gives 0, which makes every wait 0 ms.
    if (GetEnvironmentVariableA("LANE32_WAIT_SECONDS", seconds, sizeof seconds) > 0)
        waitMs = static_cast<DWORD>(atoi(seconds)) * 1000;
    // The call fails when the directory already exists, and its result is not checked.
    CreateDirectoryA(LANE_WORK_DIR, nullptr);
    for (const Check &check : kChecks) {
        // Exactly one argument must name a check. Anything else falls through to the usage text
        // and exit code 2.
        if (argc != 2 || strcmp(argv[1], check.name) != 0)
            continue;
        checkName = check.name;
        check.run();
        // Runs after every check, whether it passed or not, before the exit code is chosen.
        EndLeftoverSavers();
        return failures == 0 ? 0 : 1;
    }
    fprintf(stderr, "usage: lane32_driver.exe CHECK (configure, preview, full-screen, directx-box, legacy, "
                    "refused-switch)\n");
    return 2;
}
