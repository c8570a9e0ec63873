// The VMR-9 completion layer (tools/vmr9_completion), in this process under Wine: the
// renderer that CoCreateInstance gives is Wine's own aggregated by the layer, with the
// border colour and the mixer bitmap answered by the layer, one identity for every
// interface, and a log of what the layer was handed. The mixer refuses what the
// platform refuses and takes the saver's own caption calls. Switching the registration
// off gives Wine's own renderer back; a whole graph plays the shipped clip through the
// layer, with a bitmap mixed into the picture on the screen.
#include <windows.h>
#include <dshow.h>
#include <d3d9.h>
#include <vmr9.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include "support/test_paths.h"
#include "support/saver_process.h"
#include "support/screen_picture.h"

#include "caption/caption_fade.h"
#include "caption/caption_overlay.h"
#include "caption/caption_state.h"
#include "playback/playback_state.h"
#include "playback/ui_font.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

// The fixture routes the layer's log to a file per test and registers the layer. It opens a
// single-threaded COM apartment and makes a 320 by 240 window to serve as the clipping window.
class Vmr9Completion : public testing::Test {
protected:
    void SetUp() override
    {
        CreateDirectoryA(TEST_WORK_DIR, nullptr);
        // The file is named after the test and deleted first, so each test reads only the calls it
        // caused itself.
        logPath = std::string(TEST_WORK_DIR) + "\\mixer-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
        DeleteFileA(logPath.c_str());
        // The layer runs in this process, so it writes to the log path set in this process's
        // environment.
        SetEnvironmentVariableA("VESPERINE_MIXER_LOG", logPath.c_str());
        ASSERT_TRUE(UseCompletionLayer(true));
        // S_OK, and not S_FALSE, shows that the previous test's CoUninitialize left this thread
        // without COM.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        window = CreateWindowExA(0, "STATIC", "video", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(window);
        CoUninitialize();
        // Switching the layer back on restores the registration that the off test may have
        // changed, so the next test starts with the layer on.
        UseCompletionLayer(true);
    }

    // The registered VMR-9, put in windowless mode on the test's window.
    void CreateWindowlessRenderer(ComPtr<IBaseFilter> &filter, ComPtr<IVMRWindowlessControl9> &windowless)
    {
        // The ASSERTs here only return from this helper, which is why every caller checks
        // HasFatalFailure before using the pointers.
        ASSERT_EQ(CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
                  S_OK);
        ComPtr<IVMRFilterConfig9> config;
        ASSERT_EQ(filter.As(&config), S_OK);
        ASSERT_EQ(config->SetRenderingMode(VMR9Mode_Windowless), S_OK);
        // The windowless control is asked for only after the rendering mode has been set.
        ASSERT_EQ(filter.As(&windowless), S_OK);
        ASSERT_EQ(windowless->SetVideoClippingWindow(window), S_OK);
    }

    // The log's lines for one call, each without its time and call name.
    std::vector<std::string> Logged(const std::string &call) const
    {
        // The file is read fresh on each call, so it returns exactly what has been logged up to
        // that moment. For example, a line "<time> SetBorderColor 0x030201 hr=0x00000000" gives
        // "0x030201 hr=0x00000000" to Logged("SetBorderColor").
        std::vector<std::string> found;
        std::ifstream log(logPath);
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream fields(line);
            std::string time, name, rest;
            fields >> time >> name;
            // std::ws skips the blank after the call name, so the kept text starts at the first
            // field. A line with nothing after the call name gives "".
            std::getline(fields >> std::ws, rest);
            if (name == call)
                found.push_back(rest);
        }
        return found;
    }

    std::string logPath;
    HWND window = nullptr;
};

TEST_F(Vmr9Completion, WindowlessSetupGoesToWineAndTheBorderColourStaysInTheLayer)
{
    {
        ComPtr<IBaseFilter> filter;
        ComPtr<IVMRWindowlessControl9> windowless;
        CreateWindowlessRenderer(filter, windowless);
        if (HasFatalFailure())
            return;

        // Wine's own state answers through the layer's interface.
        RECT dest = {10, 20, 110, 95};
        // A null source rectangle leaves the source as the renderer already has it; only the
        // destination is set.
        ASSERT_EQ(windowless->SetVideoPosition(nullptr, &dest), S_OK);
        RECT source = {}, keptDest = {};
        ASSERT_EQ(windowless->GetVideoPosition(&source, &keptDest), S_OK);
        EXPECT_TRUE(EqualRect(&keptDest, &dest));

        // The variable starts non-zero, so a 0 read back can only have been written by
        // GetBorderColor.
        COLORREF colour = 0xDEAD;
        ASSERT_EQ(windowless->GetBorderColor(&colour), S_OK);
        EXPECT_EQ(colour, 0u);
        ASSERT_EQ(windowless->SetBorderColor(RGB(1, 2, 3)), S_OK);
        ASSERT_EQ(windowless->GetBorderColor(&colour), S_OK);
        EXPECT_EQ(colour, RGB(1, 2, 3));
        // A null output pointer is answered with E_POINTER and is still logged, as "null".
        EXPECT_EQ(windowless->GetBorderColor(nullptr), E_POINTER);
    }
    // These checks run after the block has released both pointers, which is why exactly one
    // Destroy is expected.
    EXPECT_EQ(Logged("Create"), std::vector<std::string>{"hr=0x00000000"});
    // The log writes the colour as the COLORREF value, 0x00BBGGRR, so RGB(1, 2, 3) appears as
    // 0x030201.
    EXPECT_EQ(Logged("SetBorderColor"), std::vector<std::string>{"0x030201 hr=0x00000000"});
    EXPECT_EQ(Logged("GetBorderColor"),
              (std::vector<std::string>{"0x000000 hr=0x00000000", "0x030201 hr=0x00000000", "null hr=0x80004003"}));
    EXPECT_EQ(Logged("Destroy").size(), 1u);
}

TEST_F(Vmr9Completion, EveryInterfaceHasTheOneIdentityAndOnlyTheLastReleaseDestroys)
{
    ComPtr<IBaseFilter> filter;
    ComPtr<IVMRWindowlessControl9> windowless;
    CreateWindowlessRenderer(filter, windowless);
    if (HasFatalFailure())
        return;
    ComPtr<IUnknown> identity;
    ASSERT_EQ(filter.As(&identity), S_OK);

    // Interfaces of Wine's object and of the layer's, each asked for from the filter.
    const IID kInterfaces[] = {IID_IBaseFilter,     IID_IMediaFilter,          IID_IPersist,
                               IID_IVMRFilterConfig9, IID_IVMRWindowlessControl9, IID_IVMRMixerBitmap9};
    // `held` keeps one reference to each interface, so the release test below can drop them down
    // to a single last reference.
    std::vector<ComPtr<IUnknown>> held;
    for (size_t i = 0; i < sizeof kInterfaces / sizeof kInterfaces[0]; ++i) {
        SCOPED_TRACE("interface #" + std::to_string(i));
        ComPtr<IUnknown> asked;
        ASSERT_EQ(filter->QueryInterface(kInterfaces[i], reinterpret_cast<void **>(asked.GetAddressOf())), S_OK);
        ComPtr<IUnknown> itsIdentity;
        ASSERT_EQ(asked.As(&itsIdentity), S_OK);
        // COM identity requires that IUnknown obtained from any interface of the object be the
        // same pointer.
        EXPECT_EQ(itsIdentity.Get(), identity.Get());
        // From Wine's interfaces too, the windowless control is the layer's.
        ComPtr<IVMRWindowlessControl9> control;
        ASSERT_EQ(asked.As(&control), S_OK);
        // Even when the query starts from one of Wine's interfaces, it must lead to the one
        // windowless control the layer hands out.
        EXPECT_EQ(control.Get(), windowless.Get());
        held.push_back(asked);
    }
    ASSERT_EQ(windowless->SetBorderColor(RGB(9, 9, 9)), S_OK);

    filter.Reset();
    windowless.Reset();
    identity.Reset();
    // One interface is copied out before `held` is cleared, so exactly one reference remains. No
    // Destroy may be logged until that reference is released as well.
    ComPtr<IUnknown> last = held.back();
    held.clear();
    EXPECT_TRUE(Logged("Destroy").empty()) << "destroyed while a reference was held";
    last.Reset();
    EXPECT_EQ(Logged("Destroy").size(), 1u);
}

// The caption's kind of bitmap: '#' in the text colour, 'k' black, '.' white. Upside
// down it would read differently.
static const char *const kPicture[] = {
    "..#......",
    ".###....k",
    "..#..#...",
    ".....##..",
};
// These dimensions must match the strings in kPicture.
static const int kPictureWidth = 9;
static const int kPictureHeight = 4;
// This text colour is a COLORREF. The graph test looks for the same colour on the screen as
// 0xADD7FF.
static const COLORREF kTextColour = RGB(0xAD, 0xD7, 0xFF);

static COLORREF PictureColour(char cell)
{
    // Any cell other than '#' or 'k' is drawn white, which is also the colour key the tests use.
    return cell == '#' ? kTextColour : cell == 'k' ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

// FNV-1a over the picture as 32-bit top-down DIB pixels (bytes blue, green, red, 0).
static std::string PictureChecksum()
{
    // The hash starts from FNV-1a's 32-bit offset basis, and the multiply wraps modulo 2^32 in a
    // DWORD. The rows are hashed top row first, so the layer's log gives the same checksum only if
    // its copy is neither flipped nor reordered.
    DWORD hash = 2166136261u;
    for (const char *row : kPicture)
        for (int x = 0; x < kPictureWidth; ++x) {
            COLORREF colour = PictureColour(row[x]);
            const BYTE bytes[] = {GetBValue(colour), GetGValue(colour), GetRValue(colour), 0};
            for (BYTE byte : bytes)
                hash = (hash ^ byte) * 16777619u;
        }
    char text[16];
    // The checksum is written as eight uppercase hex digits, the form the layer's log line is
    // compared against.
    snprintf(text, sizeof text, "%08lX", hash);
    return text;
}

// A memory DC holding the picture in a bottom-up 24-bit bitmap, drawn pixel by pixel.
static HDC CreatePictureDc(HBITMAP &bitmap)
{
    // The DIB is stored bottom-up, but SetPixel addresses it with y = 0 at the top, so the picture
    // reads correctly through the DC. The caller owns both the DC and the bitmap and deletes them.
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = kPictureWidth;
    format.bmiHeader.biHeight = kPictureHeight;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 24;
    void *bits = nullptr;
    bitmap = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, bitmap);
    for (int y = 0; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x)
            SetPixel(dc, x, y, PictureColour(kPicture[y][x]));
    return dc;
}

TEST_F(Vmr9Completion, MixerKeepsACopyOfTheBitmapAfterTheCallersDcIsGone)
{
    ComPtr<IBaseFilter> filter;
    ComPtr<IVMRWindowlessControl9> windowless;
    CreateWindowlessRenderer(filter, windowless);
    if (HasFatalFailure())
        return;
    ComPtr<IVMRMixerBitmap9> mixer;
    ASSERT_EQ(filter.As(&mixer), S_OK);

    HBITMAP bitmap = nullptr;
    HDC dc = CreatePictureDc(bitmap);
    VMR9AlphaBitmap given = {};
    given.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey | VMR9AlphaBitmap_FilterMode;
    given.hdc = dc;
    given.rSrc = {0, 0, kPictureWidth, kPictureHeight};
    given.rDest = {0.125f, 0.75f, 0.875f, 0.9375f};
    given.fAlpha = 0.5f;
    given.clrSrcKey = RGB(255, 255, 255);
    given.dwFilterMode = MixerPref9_PointFiltering;
    ASSERT_EQ(mixer->SetAlphaBitmap(&given), S_OK);
    // The DC and bitmap are destroyed right after the call. The later Get and the logged checksum
    // can therefore match only if the layer copied the pixels during SetAlphaBitmap.
    DeleteDC(dc);
    DeleteObject(bitmap);

    VMR9AlphaBitmap kept = {};
    ASSERT_EQ(mixer->GetAlphaBitmapParameters(&kept), S_OK);
    EXPECT_EQ(kept.dwFlags, given.dwFlags);
    EXPECT_TRUE(EqualRect(&kept.rSrc, &given.rSrc));
    EXPECT_EQ(memcmp(&kept.rDest, &given.rDest, sizeof kept.rDest), 0);
    EXPECT_EQ(kept.fAlpha, 0.5f);
    EXPECT_EQ(kept.clrSrcKey, given.clrSrcKey);
    EXPECT_EQ(kept.dwFilterMode, given.dwFilterMode);

    std::vector<std::string> set = Logged("SetAlphaBitmap");
    ASSERT_EQ(set.size(), 1u);
    // The logged values come from the record above. flags=42 is the decimal sum of the three flags
    // set on it, and filter=32 is the point-filtering value. textPixels=8 counts the '#' cells
    // (1+3+2+2), otherPixels=1 counts the single 'k', and the white cells fall under the key.
    EXPECT_EQ(set[0], "flags=42 hdc=1 src=0,0,9,4 dest=0.125000,0.750000,0.875000,0.937500 alpha=0.5 key=0xFFFFFF "
                      "filter=32 bitmap=9x4 checksum=" + PictureChecksum() + " textPixels=8 otherPixels=1 hr=0x00000000");

    // The fade changes the opacity; the picture and the settings not flagged stay.
    VMR9AlphaBitmap fade = given;
    // Only the DC flag is set. The new opacity takes effect, while the colour key is not flagged,
    // so the key set earlier is kept even though this record carries another one.
    fade.dwFlags = VMR9AlphaBitmap_hDC;
    fade.fAlpha = 0.25f;
    fade.clrSrcKey = RGB(1, 1, 1);
    ASSERT_EQ(mixer->UpdateAlphaBitmapParameters(&fade), S_OK);
    ASSERT_EQ(mixer->GetAlphaBitmapParameters(&kept), S_OK);
    EXPECT_EQ(kept.fAlpha, 0.25f);
    EXPECT_EQ(kept.clrSrcKey, given.clrSrcKey);
    // The kept flags become this update's flags, even though the settings that were not flagged
    // keep their earlier values.
    EXPECT_EQ(kept.dwFlags, DWORD(VMR9AlphaBitmap_hDC));
    EXPECT_EQ(Logged("UpdateAlphaBitmapParameters"), std::vector<std::string>{"alpha=0.25 flags=2 hr=0x00000000"});
    // Both GetAlphaBitmapParameters calls in this test are logged, one before the update and one
    // after it.
    EXPECT_EQ(Logged("GetAlphaBitmapParameters").size(), 2u);
}

// A Direct3D device on `window`, for surfaces that the mixer may or may not take.
static ComPtr<IDirect3DDevice9> CreateDevice(HWND window)
{
    ComPtr<IDirect3D9> direct3d;
    // This returns nullptr when Direct3D cannot be created. When CreateDevice fails, `device`
    // stays empty and null is returned the same way.
    direct3d.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    if (direct3d == nullptr)
        return nullptr;
    D3DPRESENT_PARAMETERS presentation = {};
    presentation.Windowed = TRUE;
    presentation.SwapEffect = D3DSWAPEFFECT_COPY;
    presentation.hDeviceWindow = window;
    ComPtr<IDirect3DDevice9> device;
    direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                           &presentation, &device);
    return device;
}

// Every refusal that the platform documents for IVMRMixerBitmap9, each answered as the
// platform answers it, with the mixer's kept record unchanged; and the records it takes.
TEST_F(Vmr9Completion, MixerRefusesWhatThePlatformRefuses)
{
    ComPtr<IBaseFilter> filter;
    ComPtr<IVMRWindowlessControl9> windowless;
    CreateWindowlessRenderer(filter, windowless);
    if (HasFatalFailure())
        return;
    ComPtr<IVMRMixerBitmap9> mixer;
    ASSERT_EQ(filter.As(&mixer), S_OK);

    VMR9AlphaBitmap record = {};
    record.fAlpha = 1.0f;
    // Until a first image has been set, an update has nothing to change.
    EXPECT_EQ(mixer->UpdateAlphaBitmapParameters(&record), E_UNEXPECTED) << "no image set yet";
    EXPECT_EQ(mixer->SetAlphaBitmap(nullptr), E_POINTER);
    EXPECT_EQ(mixer->UpdateAlphaBitmapParameters(nullptr), E_POINTER);
    EXPECT_EQ(mixer->GetAlphaBitmapParameters(nullptr), E_POINTER);

    ComPtr<IDirect3DDevice9> device = CreateDevice(window);
    ASSERT_NE(device, nullptr);
    struct SurfaceKind { D3DFORMAT format; D3DPOOL pool; };
    // Only the first two kinds, X8R8G8B8 and A8R8G8B8 in system memory, are expected to be
    // accepted. The 16-bit format, the default pool and the scratch pool must be refused.
    const SurfaceKind kSurfaces[] = {{D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM}, {D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM},
                                     {D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM},   {D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT},
                                     {D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH}};
    ComPtr<IDirect3DSurface9> surfaces[5];
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 8, kSurfaces[i].format, kSurfaces[i].pool, &surfaces[i],
                                                      nullptr),
                  S_OK)
            << "surface " << i;
    HBITMAP bitmap = nullptr;
    HDC dc = CreatePictureDc(bitmap);

    // A valid DC record, and a valid surface record; each row changes one thing.
    VMR9AlphaBitmap fromDc = {};
    fromDc.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey;
    fromDc.hdc = dc;
    fromDc.rSrc = {0, 0, kPictureWidth, kPictureHeight};
    fromDc.rDest = {0.5f, 0.5f, 0.75f, 0.75f};
    fromDc.fAlpha = 0.25f;
    fromDc.clrSrcKey = RGB(255, 255, 255);
    // The surface record keeps the DC record's rectangles, opacity and key. It swaps the DC flag
    // for the whole-surface flag and the DC for surface 0.
    VMR9AlphaBitmap fromSurface = fromDc;
    fromSurface.dwFlags = VMR9AlphaBitmap_EntireDDS;
    fromSurface.hdc = nullptr;
    fromSurface.pDDS = surfaces[0].Get();

    enum Call { Set, Update };
    struct Row {
        const char *name;
        Call call;
        VMR9AlphaBitmap record;
        HRESULT expected;
    };
    // `with` works on a copy of the record, so each row changes exactly one thing from a valid
    // base and leaves `fromDc` and `fromSurface` untouched.
    auto with = [](VMR9AlphaBitmap record, void (*change)(VMR9AlphaBitmap &)) {
        change(record);
        return record;
    };
    auto on = [](VMR9AlphaBitmap record, IDirect3DSurface9 *surface) {
        record.pDDS = surface;
        return record;
    };
    const Row rows[] = {
        {"opacity below 0", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = -3.7252903e-09f; }), E_INVALIDARG},
        {"opacity above 1", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = 1.0000001f; }), E_INVALIDARG},
        {"opacity NaN", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = std::nanf(""); }), E_INVALIDARG},
        {"Disable with the DC flag", Set,
         with(fromDc, [](VMR9AlphaBitmap &r) { r.dwFlags |= VMR9AlphaBitmap_Disable; }), E_INVALIDARG},
        {"Disable with a colour key", Set,
         with(fromSurface, [](VMR9AlphaBitmap &r) { r.dwFlags = VMR9AlphaBitmap_Disable | VMR9AlphaBitmap_SrcColorKey; }),
         E_INVALIDARG},
        {"DC flag, null DC", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.hdc = nullptr; }), E_INVALIDARG},
        {"DC flag and a surface", Set, on(fromDc, surfaces[0].Get()), E_INVALIDARG},
        {"no DC flag, null surface", Set, with(fromSurface, [](VMR9AlphaBitmap &r) { r.pDDS = nullptr; }),
         E_INVALIDARG},
        {"no flags at all, a DC", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.dwFlags = 0; }), E_INVALIDARG},
        {"surface in R5G6B5", Set, on(fromSurface, surfaces[2].Get()), E_INVALIDARG},
        {"surface in video memory", Set, on(fromSurface, surfaces[3].Get()), E_INVALIDARG},
        {"surface in the scratch pool", Set, on(fromSurface, surfaces[4].Get()), E_INVALIDARG},
        {"DC, empty rSrc", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.rSrc = {3, 0, 3, 4}; }), E_INVALIDARG},
        {"DC, rSrc one column too wide", Set,
         with(fromDc, [](VMR9AlphaBitmap &r) { r.rSrc.right = kPictureWidth + 1; }), E_INVALIDARG},
        {"DC, rSrc one row too high", Set,
         with(fromDc, [](VMR9AlphaBitmap &r) { r.rSrc.bottom = kPictureHeight + 1; }), E_INVALIDARG},
        {"DC, rSrc left of the bitmap", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.rSrc.left = -1; }),
         E_INVALIDARG},
        {"update, opacity below 0", Update, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = -3.7252903e-09f; }),
         E_INVALIDARG},
        {"update, opacity above 1", Update, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = 1.5f; }),
         E_INVALIDARG},
        {"update, Disable with a colour key", Update,
         with(fromDc, [](VMR9AlphaBitmap &r) { r.dwFlags = VMR9AlphaBitmap_Disable | VMR9AlphaBitmap_SrcColorKey; }),
         E_INVALIDARG},
        // Taken:
        {"DC, opacity 0", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = 0.0f; }), S_OK},
        {"DC, opacity 1", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = 1.0f; }), S_OK},
        {"DC, part of the bitmap", Set, with(fromDc, [](VMR9AlphaBitmap &r) { r.rSrc = {1, 1, 9, 4}; }), S_OK},
        {"surface X8R8G8B8 in system memory", Set, fromSurface, S_OK},
        {"surface A8R8G8B8 in system memory", Set, on(fromSurface, surfaces[1].Get()), S_OK},
        {"update, opacity 1", Update, with(fromDc, [](VMR9AlphaBitmap &r) { r.fAlpha = 1.0f; }), S_OK},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const VMR9AlphaBitmap &given = row.record;

        // A known image and record before each row; a refusal leaves it as it was.
        ASSERT_EQ(mixer->SetAlphaBitmap(&fromDc), S_OK);
        EXPECT_EQ(row.call == Set ? mixer->SetAlphaBitmap(&given) : mixer->UpdateAlphaBitmapParameters(&given),
                  row.expected);
        VMR9AlphaBitmap kept = {};
        ASSERT_EQ(mixer->GetAlphaBitmapParameters(&kept), S_OK);
        // An accepted Set keeps the given record. An accepted update changes only the opacity, and
        // a refusal changes nothing. For example, "update, opacity 1" expects fAlpha 1.0 with rSrc
        // 0,0,9,4 and no surface.
        const VMR9AlphaBitmap &expectedKept = row.expected == S_OK && row.call == Set ? given : fromDc;
        EXPECT_EQ(kept.fAlpha, row.expected == S_OK ? given.fAlpha : fromDc.fAlpha);
        EXPECT_EQ(kept.pDDS, expectedKept.pDDS);
        EXPECT_TRUE(EqualRect(&kept.rSrc, &expectedKept.rSrc));
    }

    // Disable on its own removes the image: nothing is kept and nothing to update.
    ASSERT_EQ(mixer->SetAlphaBitmap(&fromDc), S_OK);
    VMR9AlphaBitmap disable = {};
    disable.dwFlags = VMR9AlphaBitmap_Disable;
    // Disable on its own is accepted. It leaves the mixer as it was before any image was set, so
    // both calls below return E_UNEXPECTED.
    EXPECT_EQ(mixer->SetAlphaBitmap(&disable), S_OK);
    VMR9AlphaBitmap kept = {};
    EXPECT_EQ(mixer->GetAlphaBitmapParameters(&kept), E_UNEXPECTED);
    EXPECT_EQ(mixer->UpdateAlphaBitmapParameters(&fromDc), E_UNEXPECTED);

    DeleteDC(dc);
    DeleteObject(bitmap);
}

// The saver's own caption code, drawing both captions into the layer's mixer and
// fading each through its whole schedule: every call is taken.
TEST_F(Vmr9Completion, TheSaversCaptionCallsAreAllTaken)
{
    ComPtr<IBaseFilter> filter;
    ComPtr<IVMRWindowlessControl9> windowless;
    CreateWindowlessRenderer(filter, windowless);
    if (HasFatalFailure())
        return;
    ComPtr<IVMRMixerBitmap9> mixer;
    ASSERT_EQ(filter.As(&mixer), S_OK);
    // The saver's caption code reaches the mixer, the video size and the font through the
    // `playback` global. The video size set here, 1024 by 768, is that of the clip.
    playback.mixerBitmap = mixer.Get();
    playback.nativeVideoRect = {0, 0, 1024, 768};
    playback.captionFont = CreateUiFont(window, "Arial", 8, true, false, false, false);
    caption = CaptionState{};
    for (int loop = 0; loop < 2; ++loop) {
        // Each loop shows the caption at the current index and then drives its fade by calling
        // CaptionTick 200 times directly, without waiting for the timer. The expected counts below
        // are what those two runs issue.
        ASSERT_EQ(ShowCaption(window, captionTexts[caption.captionIndex]), S_OK) << "loop " << loop;
        caption.timerId = SetTimer(window, 50, 50, nullptr);
        for (int tick = 0; tick < 200; ++tick)
            CaptionTick(window);
    }
    // The global is cleared before the test ends, so it does not keep pointing at the renderer
    // that is released then.
    playback.mixerBitmap = nullptr;
    DeleteObject(playback.captionFont);
    playback.captionFont = nullptr;

    const std::vector<std::string> set = Logged("SetAlphaBitmap"), update = Logged("UpdateAlphaBitmapParameters");
    EXPECT_EQ(set.size(), 2u);
    // Every logged call is checked, the two draws as well as the fade updates. A single refused
    // call fails the test.
    EXPECT_EQ(update.size(), 76u);
    for (const std::vector<std::string> *calls : {&set, &update})
        for (const std::string &line : *calls)
            EXPECT_NE(line.find("hr=0x00000000"), std::string::npos) << line;
}

TEST_F(Vmr9Completion, WithTheLayerOffTheRendererIsWinesOwnAndOnBringsTheLayerBack)
{
    // Off runs first, so its empty Create count is not mixed with the on run's; the log file
    // accumulates across both passes.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "layer on" : "layer off");
        ASSERT_TRUE(UseCompletionLayer(on));
        ComPtr<IBaseFilter> filter;
        ComPtr<IVMRWindowlessControl9> windowless;
        CreateWindowlessRenderer(filter, windowless);
        if (HasFatalFailure())
            return;
        // With the layer off, Wine's renderer answers the border colour with E_NOTIMPL. The layer
        // accepts it.
        EXPECT_EQ(windowless->SetBorderColor(0), on ? S_OK : E_NOTIMPL);
        ComPtr<IVMRMixerBitmap9> mixer;
        if (filter.As(&mixer) == S_OK) {
            VMR9AlphaBitmap record = {};
            // With the layer on and no image set yet, the call gives E_UNEXPECTED. Wine's own
            // mixer bitmap, if it has one, gives E_NOTIMPL.
            EXPECT_EQ(mixer->GetAlphaBitmapParameters(&record), on ? E_UNEXPECTED : E_NOTIMPL);
        } else {
            EXPECT_FALSE(on) << "the layer always has a mixer bitmap";
        }
        EXPECT_EQ(Logged("Create").size(), on ? 1u : 0u);
    }
}

// The first output pin of a filter.
static ComPtr<IPin> OutputPin(IBaseFilter *filter)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    ComPtr<IPin> pin;
    // ReleaseAndGetAddressOf drops the previous pin before each Next. The function returns nullptr
    // when enumeration fails or no pin is an output.
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION direction;
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
            return pin;
    }
    return nullptr;
}

TEST_F(Vmr9Completion, WinesGraphRunsTheClipThroughTheLayer)
{
    {
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)), S_OK);
        ComPtr<IBaseFilter> renderer;
        ComPtr<IVMRWindowlessControl9> windowless;
        CreateWindowlessRenderer(renderer, windowless);
        if (HasFatalFailure())
            return;
        // The renderer joins the graph before rendering, and RenderEx with this flag connects the
        // clip to renderers already in the graph. This makes sure the layer's renderer is the one
        // used rather than a new one.
        ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Video Mixing Renderer 9"), S_OK);
        ASSERT_EQ(windowless->SetBorderColor(0), S_OK);

        std::string clip = CLIP_PATH;
        ComPtr<IBaseFilter> source;
        ASSERT_EQ(graph->AddSourceFilter(std::wstring(clip.begin(), clip.end()).c_str(), L"clip", &source), S_OK);
        ComPtr<IPin> output = OutputPin(source.Get());
        ASSERT_NE(output, nullptr);
        ComPtr<IFilterGraph2> graph2;
        ASSERT_EQ(graph.As(&graph2), S_OK);
        // The check accepts any success code, not only S_OK.
        ASSERT_GE(graph2->RenderEx(output.Get(), AM_RENDEREX_RENDERTOEXISTINGRENDERERS, nullptr), 0);

        LONG width = 0, height = 0;
        ASSERT_EQ(windowless->GetNativeVideoSize(&width, &height, nullptr, nullptr), S_OK);
        EXPECT_EQ(width, 1024);
        EXPECT_EQ(height, 768);
        // The window is made as large as the video and topmost, so the screen capture of its
        // client area shows the whole frame.
        ASSERT_TRUE(SetWindowPos(window, HWND_TOPMOST, 0, 0, width, height, 0));
        RECT client = {};
        GetClientRect(window, &client);
        ASSERT_EQ(windowless->SetVideoPosition(nullptr, &client), S_OK);

        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.As(&control), S_OK);
        ASSERT_GE(control->Run(), 0);
        PumpMessagesFor(500);
        OAFilterState state = State_Stopped;
        // GetState waits up to 5 s for the graph's transition to running to complete.
        EXPECT_EQ(control->GetState(5000, &state), S_OK);
        EXPECT_EQ(state, State_Running);

        // The picture handed over while the clip plays, over the whole video at full
        // opacity with white keyed out: each cell of it shows in the window as the text
        // colour, black, or the clip where the key was. (The window is as large as the
        // video here: on a smaller one Wine's presenter shows only part of the frame.)
        HBITMAP bitmap = nullptr;
        HDC dc = CreatePictureDc(bitmap);
        VMR9AlphaBitmap picture = {};
        picture.dwFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_SrcColorKey;
        picture.hdc = dc;
        picture.rSrc = {0, 0, kPictureWidth, kPictureHeight};
        // The destination spans the whole video, so each picture cell covers width/9 by height/4
        // screen pixels, about 113 by 192.
        picture.rDest = {0.0f, 0.0f, 1.0f, 1.0f};
        picture.fAlpha = 1.0f;
        picture.clrSrcKey = RGB(255, 255, 255);
        ComPtr<IVMRMixerBitmap9> mixer;
        ASSERT_EQ(renderer.As(&mixer), S_OK);
        EXPECT_EQ(mixer->SetAlphaBitmap(&picture), S_OK);
        DeleteDC(dc);
        DeleteObject(bitmap);

        // The share of a cell's pixels (2 pixels in from its edges) that have `colour`.
        auto shareOf = [&](const ScreenPicture &screen, int column, int row, uint32_t colour) {
            // Integer division places the cell edges. For example, column 2 at width 1024 spans
            // 2048/9 = 227 to 3072/9 = 341, so x runs from 229 to 338 after the 2-pixel inset. Row
            // 0 at height 768 spans y from 2 to 189.
            const int left = column * width / kPictureWidth + 2, right = (column + 1) * width / kPictureWidth - 2;
            const int top = row * height / kPictureHeight + 2, bottom = (row + 1) * height / kPictureHeight - 2;
            int matching = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x)
                    matching += screen.At(x, y) == colour;
            return double(matching) / ((right - left) * (bottom - top));
        };
        const uint32_t kTextPixel = 0xADD7FF;   // COLORREF 0xFFD7AD as 0x00RRGGBB
        // The screen once the first text cell (2,0) shows the picture, or does not, as
        // asked; the last picture read after 5 s otherwise. (A busy machine can take a
        // while to present the next frame.)
        auto screenShowing = [&](bool shows) {
            ScreenPicture seen;
            for (DWORD start = GetTickCount(); GetTickCount() - start < 5000;) {
                PumpMessagesFor(100);
                seen = CaptureScreen(client);
                if (!seen.pixels.empty() && (shareOf(seen, 2, 0, kTextPixel) == 1.0) == shows)
                    break;
            }
            return seen;
        };
        const ScreenPicture mixed = screenShowing(true);
        ASSERT_FALSE(mixed.pixels.empty());
        // The capture is saved to the work directory so that a failure can be inspected
        // afterwards.
        SavePicture(mixed, (std::string(TEST_WORK_DIR) + "\\mixer-picture.bmp").c_str());
        for (int row = 0; row < kPictureHeight; ++row)
            for (int column = 0; column < kPictureWidth; ++column) {
                SCOPED_TRACE("cell " + std::to_string(column) + "," + std::to_string(row));
                const char cell = kPicture[row][column];
                // '#' cells must be fully in the text colour, and every other cell must contain
                // none of it.
                EXPECT_EQ(shareOf(mixed, column, row, kTextPixel), cell == '#' ? 1.0 : 0.0);
                if (cell == 'k') {
                    EXPECT_EQ(shareOf(mixed, column, row, 0), 1.0);
                } else if (cell == '.') {
                    // White is the key, so no pure white may remain in a '.' cell; the clip shows
                    // through there instead.
                    EXPECT_EQ(shareOf(mixed, column, row, 0xFFFFFF), 0.0);
                }
            }

        // Updates that hide the picture and show it again, each seen on the screen.
        VMR9AlphaBitmap disabled = picture, shownAgain = picture, noDestinationNorKey = {};
        disabled.dwFlags = VMR9AlphaBitmap_Disable;
        noDestinationNorKey.dwFlags = VMR9AlphaBitmap_hDC;   // the backward-compatible way to hide it
        noDestinationNorKey.fAlpha = 1.0f;
        struct Step {
            const char *name;
            const VMR9AlphaBitmap *record;
            bool shows;
        };
        const Step steps[] = {{"disabled", &disabled, false},
                              {"shown again", &shownAgain, true},
                              {"neither a destination nor a colour key", &noDestinationNorKey, false}};
        // The steps depend on their order: the picture is hidden first, then shown again with the
        // original record, then hidden again. Only the '#' cells are checked.
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            EXPECT_EQ(mixer->UpdateAlphaBitmapParameters(step.record), S_OK);
            const ScreenPicture seen = screenShowing(step.shows);
            ASSERT_FALSE(seen.pixels.empty());
            for (int row = 0; row < kPictureHeight; ++row)
                for (int column = 0; column < kPictureWidth; ++column) {
                    if (kPicture[row][column] != '#')
                        continue;
                    const double share = shareOf(seen, column, row, kTextPixel);
                    EXPECT_EQ(share, step.shows ? 1.0 : 0.0) << "cell " << column << "," << row;
                }
        }
        EXPECT_GE(control->Stop(), 0);
    }
    // Both the graph and the renderer have been released when the scope closes, so exactly one
    // Create and one Destroy are expected.
    EXPECT_EQ(Logged("Create").size(), 1u);
    EXPECT_EQ(Logged("Destroy").size(), 1u) << "the graph still holds the renderer";
}
