// Completion layer for Wine's Video Mixing Renderer 9. It stands in for the platform in
// tests and local runs only; it is never linked into or shipped with the saver.
//
// Registered in a Wine prefix as the in-process server of CLSID_VideoMixingRenderer9,
// it makes one object that aggregates Wine's own VMR-9 (quartz.dll) and completes what
// Wine leaves out:
//   - IVMRWindowlessControl9::SetBorderColor / GetBorderColor (Wine: E_NOTIMPL)
//   - IVMRMixerBitmap9, every method (Wine: E_NOTIMPL), with the arguments checked as
//     the platform documents them (mixer_bitmap.cpp) and the bitmap mixed into every
//     presented frame (bitmap_mixing.cpp)
// Everything else is Wine's own object, reached through the inner unknown.
//
// When the environment variable VESPERINE_MIXER_LOG names a file, every call the layer
// completes is appended to it as one line "<GetTickCount ms> <Call> <params> hr=0x...",
// so a test can see what the saver handed to the renderer.
#include "completion_renderer.h"

#include <uuids.h>

#include <cstdarg>
#include <cstdio>
#include <new>

static LONG liveObjects = 0;   // layer objects that exist, for DllCanUnloadNow
static LONG serverLocks = 0;   // IClassFactory::LockServer(TRUE) calls not yet undone

// ---------------------------------------------------------------------------------
// The log

// Appends one line to the file that VESPERINE_MIXER_LOG names, read at every call so a
// test can change it. The file is opened, appended to and closed for each line, so that
// readers see it at once and several processes can append in turn.
void LogCall(const char *format, ...)
{
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("VESPERINE_MIXER_LOG", path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return;
    char line[1024];
    int used = snprintf(line, sizeof line, "%lu ", GetTickCount());
    va_list args;
    va_start(args, format);
    int added = vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (added < 0)
        return;
    used += added < int(sizeof line) - used - 1 ? added : int(sizeof line) - used - 2;
    line[used++] = '\n';
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, DWORD(used), &written, nullptr);
    CloseHandle(file);
}

// ---------------------------------------------------------------------------------
// The object (declared in completion_renderer.h)

static void DestroyRenderer(CompletionRenderer *renderer)
{
    // An aggregate being destroyed: the outer stays alive through whatever the inner
    // object's teardown does with it, so the count goes back up before anything else.
    renderer->references = 1;
    if (renderer->innerWindowless != nullptr) {
        renderer->AddRef();   // the Release below goes to this object
        renderer->innerWindowless->Release();
        renderer->innerWindowless = nullptr;
    }
    UnlistOverlay(&renderer->overlay);
    if (renderer->inner != nullptr) {
        renderer->inner->Release();
        renderer->inner = nullptr;
    }
    ForgetImage(renderer->overlay);
    DeleteCriticalSection(&renderer->overlay.lock);
    DeleteCriticalSection(&renderer->lock);
    delete renderer;
    LogCall("Destroy");
    InterlockedDecrement(&liveObjects);   // last: the DLL may be unloaded from here on
}

HRESULT STDMETHODCALLTYPE CompletionRenderer::QueryInterface(REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *object = static_cast<IUnknown *>(this);
    } else if (IsEqualIID(iid, IID_IVMRWindowlessControl9)) {
        // Offered exactly when Wine offers its own (in windowless mode), since every
        // other method goes to Wine's.
        EnterCriticalSection(&lock);
        HRESULT hr = S_OK;
        if (innerWindowless == nullptr) {
            hr = inner->QueryInterface(IID_IVMRWindowlessControl9, reinterpret_cast<void **>(&innerWindowless));
            if (SUCCEEDED(hr))
                Release();   // the inner interface counts on this object; the layer keeps it without that reference
        }
        LeaveCriticalSection(&lock);
        if (FAILED(hr))
            return hr;
        *object = static_cast<IVMRWindowlessControl9 *>(&windowless);
    } else if (IsEqualIID(iid, IID_IVMRMixerBitmap9)) {
        *object = static_cast<IVMRMixerBitmap9 *>(&mixerBitmap);
    } else {
        return inner->QueryInterface(iid, object);
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CompletionRenderer::AddRef()
{
    return ULONG(InterlockedIncrement(&references));
}

ULONG STDMETHODCALLTYPE CompletionRenderer::Release()
{
    LONG left = InterlockedDecrement(&references);
    if (left == 0)
        DestroyRenderer(this);
    return ULONG(left);
}

// ---------------------------------------------------------------------------------
// IVMRWindowlessControl9: every method is Wine's but the border colour.

HRESULT STDMETHODCALLTYPE LayerWindowlessControl::QueryInterface(REFIID iid, void **object)
{
    return owner->QueryInterface(iid, object);
}
ULONG STDMETHODCALLTYPE LayerWindowlessControl::AddRef() { return owner->AddRef(); }
ULONG STDMETHODCALLTYPE LayerWindowlessControl::Release() { return owner->Release(); }

HRESULT STDMETHODCALLTYPE LayerWindowlessControl::GetNativeVideoSize(LONG *width, LONG *height, LONG *arWidth,
                                                                     LONG *arHeight)
{
    return owner->innerWindowless->GetNativeVideoSize(width, height, arWidth, arHeight);
}
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::GetMinIdealVideoSize(LONG *width, LONG *height)
{
    return owner->innerWindowless->GetMinIdealVideoSize(width, height);
}
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::GetMaxIdealVideoSize(LONG *width, LONG *height)
{
    return owner->innerWindowless->GetMaxIdealVideoSize(width, height);
}
// Wine's own, logged so a test of the running saver can see where it placed the video.
// (When the window is smaller than the video, Wine's presenter shows only part of the
// frame; the layer leaves that as it is.)
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::SetVideoPosition(const RECT *source, const RECT *dest)
{
    HRESULT hr = owner->innerWindowless->SetVideoPosition(source, dest);
    if (dest != nullptr)
        LogCall("SetVideoPosition dest=%ld,%ld,%ld,%ld hr=0x%08lX", dest->left, dest->top, dest->right, dest->bottom, hr);
    return hr;
}
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::GetVideoPosition(RECT *source, RECT *dest)
{
    return owner->innerWindowless->GetVideoPosition(source, dest);
}
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::GetAspectRatioMode(DWORD *mode)
{
    return owner->innerWindowless->GetAspectRatioMode(mode);
}
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::SetAspectRatioMode(DWORD mode)
{
    return owner->innerWindowless->SetAspectRatioMode(mode);
}
// Wine's own; the layer notes the window, since the frames presented to it get the bitmap.
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::SetVideoClippingWindow(HWND window)
{
    HRESULT hr = owner->innerWindowless->SetVideoClippingWindow(window);
    if (SUCCEEDED(hr)) {
        EnterCriticalSection(&owner->overlay.lock);
        owner->overlay.window = window;
        LeaveCriticalSection(&owner->overlay.lock);
    }
    return hr;
}
// Differs in Wine: RepaintVideo draws the current frame over the whole window, not
// into the destination rectangle, and nothing paints the border (see SetBorderColor).
// The layer paints the border in its colour instead and leaves the frame to the next
// one the running graph presents.
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::RepaintVideo(HWND window, HDC dc)
{
    RECT client, source, dest;
    if (window == nullptr || dc == nullptr || !GetClientRect(window, &client))
        return E_POINTER;
    HRESULT hr = owner->innerWindowless->GetVideoPosition(&source, &dest);
    if (FAILED(hr))
        return hr;
    HRGN border = CreateRectRgnIndirect(&client);
    HRGN video = CreateRectRgnIndirect(&dest);
    CombineRgn(border, border, video, RGN_DIFF);
    HBRUSH brush = CreateSolidBrush(owner->borderColor);
    FillRgn(dc, border, brush);
    DeleteObject(brush);
    DeleteObject(video);
    DeleteObject(border);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::DisplayModeChanged()
{
    return owner->innerWindowless->DisplayModeChanged();
}
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::GetCurrentImage(BYTE **dib)
{
    return owner->innerWindowless->GetCurrentImage(dib);   // Wine: E_NOTIMPL; the saver does not use it
}

// Missing in Wine: SetBorderColor. The colour is kept here; RepaintVideo paints the
// border with it.
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::SetBorderColor(COLORREF color)
{
    EnterCriticalSection(&owner->lock);
    owner->borderColor = color;
    LeaveCriticalSection(&owner->lock);
    LogCall("SetBorderColor 0x%06lX hr=0x%08lX", color, S_OK);
    return S_OK;
}

// Missing in Wine: GetBorderColor. Answers what SetBorderColor kept, 0 at first.
HRESULT STDMETHODCALLTYPE LayerWindowlessControl::GetBorderColor(COLORREF *color)
{
    if (color == nullptr) {
        LogCall("GetBorderColor null hr=0x%08lX", E_POINTER);
        return E_POINTER;
    }
    EnterCriticalSection(&owner->lock);
    *color = owner->borderColor;
    LeaveCriticalSection(&owner->lock);
    LogCall("GetBorderColor 0x%06lX hr=0x%08lX", *color, S_OK);
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Creation: Wine's VMR-9 made with this object as its outer unknown

typedef HRESULT(WINAPI *GetClassObjectProc)(REFCLSID, REFIID, void **);

static HRESULT CreateRenderer(REFIID iid, void **object)
{
    // quartz.dll stays loaded for the life of the process: Wine's objects live in it.
    HMODULE quartz = LoadLibraryA("quartz.dll");
    void *entry = quartz != nullptr ? reinterpret_cast<void *>(GetProcAddress(quartz, "DllGetClassObject")) : nullptr;
    GetClassObjectProc getClassObject = reinterpret_cast<GetClassObjectProc>(entry);
    if (getClassObject == nullptr)
        return HRESULT_FROM_WIN32(GetLastError());
    IClassFactory *wineFactory = nullptr;
    HRESULT hr = getClassObject(CLSID_VideoMixingRenderer9, IID_IClassFactory, reinterpret_cast<void **>(&wineFactory));
    if (FAILED(hr))
        return hr;

    CompletionRenderer *renderer = new (std::nothrow) CompletionRenderer;   // one reference, held across the inner's creation
    if (renderer == nullptr) {
        wineFactory->Release();
        return E_OUTOFMEMORY;
    }
    renderer->windowless.owner = renderer;
    renderer->mixerBitmap.owner = renderer;
    InitializeCriticalSection(&renderer->lock);
    InitializeCriticalSection(&renderer->overlay.lock);
    ListOverlay(&renderer->overlay);
    InterlockedIncrement(&liveObjects);
    hr = wineFactory->CreateInstance(renderer, IID_IUnknown, reinterpret_cast<void **>(&renderer->inner));
    wineFactory->Release();
    LogCall("Create hr=0x%08lX", hr);
    if (SUCCEEDED(hr))
        hr = renderer->QueryInterface(iid, object);
    renderer->Release();   // the object now lives by the caller's reference, or ends here
    return hr;
}

// ---------------------------------------------------------------------------------
// The class factory and the DLL's entry points

struct LayerClassFactory : IClassFactory {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }    // static object
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;   // the layer is itself the aggregating object
        return CreateRenderer(iid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&serverLocks);
        else
            InterlockedDecrement(&serverLocks);
        return S_OK;
    }
};

static LayerClassFactory classFactory;

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_VideoMixingRenderer9))
        return CLASS_E_CLASSNOTAVAILABLE;
    return classFactory.QueryInterface(iid, object);
}

extern "C" HRESULT WINAPI DllCanUnloadNow()
{
    return liveObjects == 0 && serverLocks == 0 ? S_OK : S_FALSE;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        DisableThreadLibraryCalls(module);
    return TRUE;
}
