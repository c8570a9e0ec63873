// The built saver as the system runs it, full screen on the bench's virtual screen,
// with the renderer's missing features completed by the bench's layer. What the screen
// shows is read back from the display; what the mixer was asked to do is read from the
// layer's log.
#include <gtest/gtest.h>

#include "support/bench_screen.h"
#include "support/test_paths.h"
#include "support/saver_process.h"
#include "support/screen_picture.h"
#include "support/mixer_log.h"

#include "caption/caption_state.h"
#include "playback/ui_font.h"

#include <d3d9.h>
#include <strmif.h>
#include <vmr9.h>

#include <cmath>
#include <cstdio>

static const char kClipCopy[] = "C:\\windows\\vidtmp.avi";
static const int kClipWidth = 1024, kClipHeight = 768;

static bool FileExists(const char *path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// A caption's bitmap drawn as the saver draws it: the text in the caption font, light
// blue on white, in a bitmap of the screen's format exactly as large as the text.
struct CaptionBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;   // 0x00RRGGBB, top row first

    bool IsText(int x, int y) const { return pixels[size_t(y) * width + x] != 0xFFFFFF; }
};

static CaptionBitmap DrawCaption(const char *text)
{
    HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HFONT font = CreateUiFont(window, "Arial", 8, true, false, false, false);
    HDC windowDc = GetDC(window);
    HDC dc = CreateCompatibleDC(windowDc);
    HGDIOBJ previousFont = SelectObject(dc, font);
    SIZE size = {};
    GetTextExtentPoint32A(dc, text, lstrlenA(text), &size);
    HBITMAP bitmap = CreateCompatibleBitmap(windowDc, size.cx, size.cy);
    HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
    SetBkColor(dc, 0xFFFFFF);
    SetTextColor(dc, 0xFFD7AD);
    TextOutA(dc, 0, 0, text, lstrlenA(text));
    SelectObject(dc, previousBitmap);

    CaptionBitmap caption;
    caption.width = size.cx;
    caption.height = size.cy;
    caption.pixels.resize(size_t(size.cx) * size.cy);
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = size.cx;
    format.bmiHeader.biHeight = -size.cy;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    GetDIBits(dc, bitmap, 0, UINT(size.cy), caption.pixels.data(), &format, DIB_RGB_COLORS);
    for (uint32_t &pixel : caption.pixels)
        pixel &= 0x00FFFFFF;

    SelectObject(dc, previousFont);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(window, windowDc);
    DeleteObject(font);
    DestroyWindow(window);
    return caption;
}

// What the completion layer logs of a bitmap: FNV-1a over the pixels as 32-bit DIB
// pixels with the fourth byte 0, and the count of pixels in the text colour.
static std::string PixelChecksum(const CaptionBitmap &caption)
{
    uint32_t hash = 2166136261u;
    for (uint32_t pixel : caption.pixels)
        for (int shift = 0; shift < 32; shift += 8)
            hash = (hash ^ ((pixel >> shift) & 0xFF)) * 16777619u;
    char text[16];
    snprintf(text, sizeof text, "%08X", hash);
    return text;
}

static int TextPixels(const CaptionBitmap &caption)
{
    int count = 0;
    for (uint32_t pixel : caption.pixels)
        count += pixel == 0xADD7FF;
    return count;
}

// The caption's rDest as the saver computes it for a clip of kClipWidth x kClipHeight,
// formatted as the layer logs it.
static std::string CaptionDestination(const CaptionBitmap &caption, VMR9NormalizedRect &dest)
{
    const float margin = 0.05f;
    dest.left = static_cast<float>(kClipWidth - caption.width) / kClipWidth - margin;
    dest.top = static_cast<float>(kClipHeight - caption.height) / kClipHeight - margin;
    dest.right = 1.0f - margin;
    dest.bottom = 1.0f - margin;
    char text[64];
    snprintf(text, sizeof text, "%.6f,%.6f,%.6f,%.6f", double(dest.left), double(dest.top), double(dest.right),
             double(dest.bottom));
    return text;
}

class RunningSaver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ScreenIsTheBenchs());
        CreateDirectoryA(TEST_WORK_DIR, nullptr);
        logPath = std::string(TEST_WORK_DIR) + "\\mixer-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                  ".log";
        DeleteFileA(logPath.c_str());
        screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    void TearDown() override
    {
        EndLeftoverSavers();
        UseCompletionLayer(true);
        DeleteFileA(kClipCopy);
    }

    HWND StartFullScreen()
    {
        saver = StartSaver(SaverCommand("/s"), VESPERINE_SCR_PATH, {"VESPERINE_MIXER_LOG=" + logPath});
        return WaitForWindowOfClass(saver, "WindowsScreenSaverClass");
    }

    // The error box the saver shows, once it is up, and its text.
    HWND WaitForErrorBox(std::string &text)
    {
        HWND box = WaitForWindowOfClass(saver, "#32770");
        if (box == nullptr)
            return nullptr;
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
            if (WindowClassOf(child) == "Static" && !WindowTextOf(child).empty())
                text = WindowTextOf(child);
        return box;
    }

    std::string logPath;
    RECT screen = {};
    SaverProcess saver;
};

// Slot 1 first, then slot 0, alternating; one draw per loop, each the whole record as
// the saver fills it, with that caption's own pixels (text and key colours only); each
// caption fades in 19 steps from about 1 s after its draw to a peak of 0.38 and out in
// 19 steps ending about 10 s after it, every opacity one the mixer takes.
//
// The captions are told apart by the saver's own events, not by a loop's length: a
// caption begins with a draw while none runs and ends with its 38th opacity step. On a
// busy machine late timer ticks can stretch a caption past the end of its loop; the
// draw at that loop's end then shows the same caption again at its current opacity
// and the caption goes on, as the saver is meant to.
static void ExpectCaptionsFadeOnEveryLoop(const std::vector<MixerCall> &calls)
{
    const CaptionBitmap captions[2] = {DrawCaption(captionTexts[0]), DrawCaption(captionTexts[1])};
    EXPECT_NE(PixelChecksum(captions[0]), PixelChecksum(captions[1]));
    auto expectRecord = [&](const MixerCall &draw, int slot, const std::string &alpha, size_t number) {
        const CaptionBitmap &expected = captions[slot];
        const std::string width = std::to_string(expected.width), height = std::to_string(expected.height);
        VMR9NormalizedRect dest;
        struct Field {
            const char *name;
            std::string value;
        };
        const Field fields[] = {
            {"flags", "10"},                  // VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey
            {"hdc", "1"},                     // a DC was given
            {"src", "0,0," + width + "," + height},
            {"dest", CaptionDestination(expected, dest)},
            {"alpha", alpha},
            {"key", "0xFFFFFF"},
            {"filter", "0"},
            {"bitmap", width + "x" + height},
            {"checksum", PixelChecksum(expected)},   // this caption's pixels, not the other's
            {"textPixels", std::to_string(TextPixels(expected))},
            {"otherPixels", "0"},             // nothing but text and key colours
            {"hr", "0x00000000"},
        };
        for (const Field &field : fields)
            EXPECT_EQ(draw.Value(field.name), field.value) << "draw " << number << ", " << field.name;
    };

    const std::vector<MixerCall> draws = CallsNamed(calls, "SetAlphaBitmap");
    for (size_t i = 0; i + 1 < draws.size(); ++i)
        EXPECT_GT(draws[i + 1].ms - draws[i].ms, 11000u) << "two draws within one loop";

    struct Caption {
        int slot;
        DWORD drawn;
        std::vector<double> alphas;
        std::vector<DWORD> times;   // after the caption's first draw
    };
    std::vector<Caption> shown;
    bool running = false;
    int nextSlot = 1;
    size_t drawNumber = 0;
    std::string lastAlpha = "0";
    for (const MixerCall &call : calls) {
        if (call.call == "SetAlphaBitmap") {
            if (!running) {
                expectRecord(call, nextSlot, "0", drawNumber);
                shown.push_back({nextSlot, call.ms, {}, {}});
                running = true;
            } else {
                expectRecord(call, shown.back().slot, lastAlpha, drawNumber);   // drawn again, fade goes on
            }
            ++drawNumber;
        } else if (call.call == "UpdateAlphaBitmapParameters") {
            ASSERT_TRUE(running) << "an opacity step with no caption running: " << call.line;
            EXPECT_EQ(call.Value("hr"), "0x00000000") << call.line;
            Caption &caption = shown.back();
            caption.alphas.push_back(call.Number("alpha"));
            caption.times.push_back(call.ms - caption.drawn);
            lastAlpha = call.Value("alpha");
            if (caption.alphas.size() == 38) {
                running = false;
                nextSlot = caption.slot == 1 ? 0 : 1;
                lastAlpha = "0";
            }
        }
    }
    ASSERT_GE(shown.size(), 2u) << "fewer than two captions were shown";
    for (size_t i = 0; i < shown.size(); ++i) {
        const Caption &caption = shown[i];
        const std::vector<double> &alphas = caption.alphas;
        const bool whole = alphas.size() == 38;
        if (!whole && i + 1 < shown.size())
            ADD_FAILURE() << "caption " << i << " ended after " << alphas.size() << " steps";
        for (size_t step = 0; step < alphas.size(); ++step) {
            if (step > 0 && step < 19) {
                EXPECT_GT(alphas[step], alphas[step - 1]) << "caption " << i << " step " << step;
            } else if (step > 0) {
                EXPECT_LT(alphas[step], alphas[step - 1]) << "caption " << i << " step " << step;
            }
            EXPECT_GE(alphas[step], 0.0) << "caption " << i << " step " << step;
            EXPECT_LE(alphas[step], 0.38 + 1e-7) << "caption " << i << " step " << step;
        }
        if (!alphas.empty()) {
            EXPECT_GE(caption.times.front(), 900u) << "caption " << i << " fades in too early";
            EXPECT_LE(caption.times.front(), 3000u) << "caption " << i << " fades in too late";
        }
        if (!whole)
            continue;   // the last caption, still running when the saver was ended
        EXPECT_NEAR(alphas[18], 0.38, 1e-6);
        EXPECT_GT(alphas[37], 0.0) << "caption " << i << " ends at an opacity the mixer refuses";
        EXPECT_LT(alphas[37], 1e-6) << "caption " << i;
        EXPECT_GE(caption.times.back(), 9000u) << "caption " << i << " ends too early";
        EXPECT_LE(caption.times.back(), 16000u) << "caption " << i << " ends too late";
    }
    EXPECT_EQ(shown[0].alphas.size(), 38u) << "the first caption did not end";
}

// Where the platform's mixer puts a bitmap on the screen: rDest over the rectangle the
// video is shown in, the pixels whose centres lie inside it.
static RECT CaptionOnScreen(const VMR9NormalizedRect &dest, const RECT &video)
{
    const LONG width = video.right - video.left, height = video.bottom - video.top;
    return {video.left + LONG(std::lround(dest.left * width)), video.top + LONG(std::lround(dest.top * height)),
            video.left + LONG(std::lround(dest.right * width)), video.top + LONG(std::lround(dest.bottom * height))};
}

// How far the screen around a caption is from the clip with the caption blended over it
// at `alpha`: the caption's text pixels against the text colour blended over the clip,
// its key pixels and the pixels around it against the clip. The clip's own pixel under
// each is taken as the mean of the pixels within 2 (or 3) of it that show the clip alone.
// Differences are the largest of the three channels, in 1/255.
struct CaptionComparison {
    int worstText = 0;     // over the text's pixels
    int worstKey = 0;      // over the caption's key pixels
    int worstAround = 0;   // over the 4 pixels around the caption's rectangle
    int textSeen = 0;      // text pixels nearer the blended colour than the clip's
};

static CaptionComparison CompareCaption(const ScreenPicture &screen, const CaptionBitmap &caption, const RECT &where,
                                        double alpha)
{
    auto isText = [&](int x, int y) {
        return x >= where.left && x < where.right && y >= where.top && y < where.bottom &&
               caption.IsText(x - where.left, y - where.top);
    };
    const uint32_t text = 0xADD7FF;
    CaptionComparison result;
    for (int y = where.top - 4; y < where.bottom + 4; ++y)
        for (int x = where.left - 4; x < where.right + 4; ++x) {
            double sum[3] = {}, count = 0;
            for (int radius = 2; radius <= 3 && count == 0; ++radius)
                for (int v = y - radius; v <= y + radius; ++v)
                    for (int u = x - radius; u <= x + radius; ++u) {
                        if ((u == x && v == y) || isText(u, v))
                            continue;
                        for (int c = 0; c < 3; ++c)
                            sum[c] += (screen.At(u, v) >> (8 * c)) & 0xFF;
                        ++count;
                    }
            int difference = 0, fromClip = 0, fromBlend = 0;
            for (int c = 0; c < 3; ++c) {
                const double clip = sum[c] / count;
                const double blended = alpha * ((text >> (8 * c)) & 0xFF) + (1.0 - alpha) * clip;
                const int shown = (screen.At(x, y) >> (8 * c)) & 0xFF;
                const double expected = isText(x, y) ? blended : clip;
                difference = std::max(difference, int(std::lround(std::fabs(shown - expected))));
                fromClip += int(std::fabs(shown - clip));
                fromBlend += int(std::fabs(shown - blended));
            }
            const bool inside = x >= where.left && x < where.right && y >= where.top && y < where.bottom;
            if (isText(x, y)) {
                result.worstText = std::max(result.worstText, difference);
                result.textSeen += fromBlend < fromClip;
            } else if (inside) {
                result.worstKey = std::max(result.worstKey, difference);
            } else {
                result.worstAround = std::max(result.worstAround, difference);
            }
        }
    return result;
}

// Pumps messages until the log holds at least `count` calls named `call` at or after
// `since`, or `timeoutMs` passes; returns the last of them (ms 0 when none came).
static MixerCall WaitForCalls(const std::string &logPath, const char *call, size_t count, DWORD since,
                              DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<MixerCall> found;
        for (const MixerCall &logged : CallsNamed(ReadMixerLog(logPath), call))
            if (logged.ms >= since)
                found.push_back(logged);
        if (found.size() >= count)
            return found[count - 1];
        if (GetTickCount() - start > timeoutMs)
            return MixerCall();
        PumpMessagesFor(50);
    }
}

// The folder of the tests' screenshots, with `name` in it.
static std::string ScreenshotPath(const char *name)
{
    std::string path = FULL_SCREEN_SCREENSHOT_PATH;
    return path.substr(0, path.find_last_of('\\') + 1) + name;
}

// One long run: the clip shows and moves, loops at least twice with a caption on each
// loop, and a key press ends it with nothing left behind.
TEST_F(RunningSaver, ClipPlaysLoopsWithCaptionsAndEndsCleanly)
{
    HWND window = StartFullScreen();
    ASSERT_NE(window, nullptr);
    const DWORD started = GetTickCount();
    PumpMessagesFor(3000);
    EXPECT_TRUE(FileExists(kClipCopy));

    ScreenPicture first = CaptureScreen(screen);
    PumpMessagesFor(1000);
    ScreenPicture second = CaptureScreen(screen);
    ASSERT_FALSE(first.pixels.empty());
    SavePicture(second, FULL_SCREEN_SCREENSHOT_PATH);

    // Centred at native size when the screen is large enough, stretched otherwise.
    RECT video = screen;
    if (screen.right >= kClipWidth && screen.bottom >= kClipHeight)
        video = {screen.right / 2 - kClipWidth / 2, screen.bottom / 2 - kClipHeight / 2,
                 screen.right / 2 + kClipWidth / 2, screen.bottom / 2 + kClipHeight / 2};
    const int videoPixels = (video.right - video.left) * (video.bottom - video.top);
    EXPECT_GT(LitPixels(second, video), videoPixels / 4) << "the video area is mostly black";
    EXPECT_GT(ChangedPixels(first, second, video), videoPixels / 100) << "the video does not move";
    const RECT borders[] = {{0, 0, screen.right, video.top},
                            {0, video.bottom, screen.right, screen.bottom},
                            {0, video.top, video.left, video.bottom},
                            {video.right, video.top, screen.right, video.bottom}};
    for (const RECT &border : borders)
        EXPECT_EQ(LitPixels(second, border), 0) << "outside the video at " << border.left << "," << border.top;

    // The first caption on the screen, held at its peak and after its fade-out. Each
    // picture is taken 1 s after the opacity it shows was handed over (many frames, even
    // on a busy machine), and only counts if the next change came after it.
    const MixerCall firstDraw = WaitForCalls(logPath, "SetAlphaBitmap", 1, 0, 1000);
    ASSERT_NE(firstDraw.ms, 0u) << "no caption was drawn";
    const CaptionBitmap shownCaption = DrawCaption(captionTexts[1]);
    VMR9NormalizedRect dest;
    CaptionDestination(shownCaption, dest);
    const RECT where = CaptionOnScreen(dest, video);
    ASSERT_EQ(where.right - where.left, shownCaption.width);
    ASSERT_EQ(where.bottom - where.top, shownCaption.height);
    const MixerCall peak = WaitForCalls(logPath, "UpdateAlphaBitmapParameters", 19, firstDraw.ms, 5000);
    ASSERT_NE(peak.ms, 0u);
    PumpMessagesFor(1000);
    const ScreenPicture atPeak = CaptureScreen(screen);
    const DWORD peakTaken = GetTickCount();
    const MixerCall fadeOutStart = WaitForCalls(logPath, "UpdateAlphaBitmapParameters", 20, firstDraw.ms, 12000);
    ASSERT_GT(fadeOutStart.ms, peakTaken) << "the fade-out began before the peak's picture was taken";
    WaitForCalls(logPath, "UpdateAlphaBitmapParameters", 38, firstDraw.ms, 5000);
    PumpMessagesFor(1000);
    const ScreenPicture faded = CaptureScreen(screen);
    const DWORD fadedTaken = GetTickCount();
    const MixerCall nextDraw = WaitForCalls(logPath, "SetAlphaBitmap", 2, 0, 6000);
    ASSERT_GT(nextDraw.ms, fadedTaken) << "the next caption came before the faded picture was taken";
    SavePicture(atPeak, ScreenshotPath("saver-caption-peak.bmp").c_str());
    SavePicture(faded, ScreenshotPath("saver-caption-faded.bmp").c_str());

    // The tolerance, in 1/255 of a channel, comes from measurement: in this corner the
    // clip's pixels differ from the mean of their neighbours by at most 4, and the blend
    // itself is exact, so the worst differences measured were 3 (text) and 4 (key,
    // around), at the peak and after the fade alike. Against that, a white box at 0.38
    // lifts the key pixels by about 90, the text at 0.5 instead of 0.38 is about 25 off,
    // and a caption one pixel off puts text where the clip is expected (about 60).
    const int kClipTolerance = 8;
    const CaptionComparison peakSeen = CompareCaption(atPeak, shownCaption, where, peak.Number("alpha"));
    printf("caption at its peak (%s) at %ld,%ld-%ld,%ld: text pixels seen %d of %d; worst difference text %d, "
           "key %d, around %d\n",
           peak.Value("alpha").c_str(), where.left, where.top, where.right, where.bottom, peakSeen.textSeen,
           TextPixels(shownCaption), peakSeen.worstText, peakSeen.worstKey, peakSeen.worstAround);
    EXPECT_LE(peakSeen.worstText, kClipTolerance) << "the text is not the text colour blended at the peak";
    EXPECT_LE(peakSeen.worstKey, kClipTolerance) << "the key colour is not left out";
    EXPECT_LE(peakSeen.worstAround, kClipTolerance) << "the caption shows outside its rectangle";
    EXPECT_EQ(peakSeen.textSeen, TextPixels(shownCaption));
    const CaptionComparison fadedSeen = CompareCaption(faded, shownCaption, where, 0.0);
    printf("caption after its fade-out: text pixels seen %d; worst difference text %d, key %d, around %d\n",
           fadedSeen.textSeen, fadedSeen.worstText, fadedSeen.worstKey, fadedSeen.worstAround);
    EXPECT_LE(fadedSeen.worstText, kClipTolerance) << "the caption is still there after its fade-out";
    EXPECT_LE(fadedSeen.worstKey, kClipTolerance);
    EXPECT_LE(fadedSeen.worstAround, kClipTolerance);

    // Three captions: the first start and two loops of about 13 s each.
    std::vector<MixerCall> draws;
    while (GetTickCount() - started < 45000 && draws.size() < 3) {
        PumpMessagesFor(500);
        draws = CallsNamed(ReadMixerLog(logPath), "SetAlphaBitmap");
    }
    ASSERT_GE(draws.size(), 3u) << "the clip did not loop twice";

    PostMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(WaitForExit(saver, 5000), 0u);
    EXPECT_FALSE(FileExists(kClipCopy));
    std::vector<MixerCall> calls = ReadMixerLog(logPath);
    ExpectCaptionsFadeOnEveryLoop(calls);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().call, "Destroy") << "a reference to the renderer was still held at the end";
    EXPECT_EQ(CallsNamed(calls, "Create").size(), 1u);
    const std::vector<MixerCall> placed = CallsNamed(calls, "SetVideoPosition");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].Value("dest"), std::to_string(video.left) + "," + std::to_string(video.top) + "," +
                                           std::to_string(video.right) + "," + std::to_string(video.bottom));
    const std::vector<MixerCall> colours = CallsNamed(calls, "SetBorderColor");
    ASSERT_EQ(colours.size(), 1u);
    EXPECT_NE(colours[0].line.find("SetBorderColor 0x000000 hr=0x00000000"), std::string::npos) << colours[0].line;
}

// Run on a bench whose screen is smaller than the clip: the saver asks the renderer to
// fill the whole screen. Wine's presenter then shows only part of the frame, so the
// picture is saved for a look but only its movement is checked.
TEST_F(RunningSaver, RendererIsAskedToFillASmallScreen)
{
    ASSERT_TRUE(screen.right < kClipWidth && screen.bottom < kClipHeight) << "the screen is not smaller than the clip";
    HWND window = StartFullScreen();
    ASSERT_NE(window, nullptr);
    PumpMessagesFor(3000);
    ScreenPicture first = CaptureScreen(screen);
    PumpMessagesFor(1000);
    ScreenPicture second = CaptureScreen(screen);
    ASSERT_FALSE(first.pixels.empty());
    SavePicture(second, SMALL_SCREEN_SCREENSHOT_PATH);
    EXPECT_GT(ChangedPixels(first, second, screen), screen.right * screen.bottom / 100) << "the video does not move";

    PostMessageA(window, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_EQ(WaitForExit(saver, 5000), 0u);
    EXPECT_FALSE(FileExists(kClipCopy));
    const std::vector<MixerCall> placed = CallsNamed(ReadMixerLog(logPath), "SetVideoPosition");
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].Value("dest"), "0,0," + std::to_string(screen.right) + "," + std::to_string(screen.bottom));
}

TEST_F(RunningSaver, WithoutTheRendererFeaturesTheDirectXBoxEndsTheSaver)
{
    UseCompletionLayer(false);
    saver = StartSaver(SaverCommand("/s"));
    std::string text;
    HWND box = WaitForErrorBox(text);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(text.rfind("Failed to initialize DirectX interface.", 0), 0u) << text;
    EXPECT_FALSE(FileExists(kClipCopy)) << "the clip file is still there while the box is up";
    SavePicture(CaptureScreen(screen), DIRECTX_BOX_SCREENSHOT_PATH);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForExit(saver, 5000), 0u);
    EXPECT_FALSE(FileExists(kClipCopy)) << "vidtmp.avi was left behind";
}

TEST_F(RunningSaver, ClipFileHeldByAnotherProgramShowsTheProgramInterfaceBox)
{
    HANDLE held = CreateFileA(kClipCopy, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    saver = StartSaver(SaverCommand("/s"), VESPERINE_SCR_PATH, {"VESPERINE_MIXER_LOG=" + logPath});
    std::string text;
    HWND box = WaitForErrorBox(text);
    EXPECT_NE(box, nullptr);
    EXPECT_EQ(text.rfind("Failed to initialize program interface.", 0), 0u) << text;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(WaitForExit(saver, 5000), 0u);
    EXPECT_TRUE(CallsNamed(ReadMixerLog(logPath), "Create").empty()) << "a graph was built after the failed extraction";
    EXPECT_EQ(GetFileSize(held, nullptr), 0u) << "the saver wrote into the other program's file";
    CloseHandle(held);
}
