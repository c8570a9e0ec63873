// Mixing the alpha bitmap into the presented video, as the platform's VMR-9 mixer does.
//
// Wine's windowless VMR-9 presents each frame with its default allocator-presenter: it
// copies the frame into the back buffer of a Direct3D 9 device made for the clipping
// window (the back buffer has the video's native size), then calls
// IDirect3DDevice9::Present with the video's source and destination rectangles. The
// layer puts itself in that call: when the device's window is the clipping window of a
// renderer with a bitmap, the bitmap is blended into the back buffer first, so the
// frame is presented with it, once per frame, scaled and placed with the video.
// Wine's own RepaintVideo presents again without a new frame; the layer's RepaintVideo
// does not call it, so every Present here carries a frame of its own.
//
// The hook is two entries of Direct3D 9's method tables (shared by every object of the
// class): IDirect3D9::CreateDevice, so that the first device made gets
// IDirect3DDevice9::Present replaced. Both call the original. Objects of the process
// that no renderer of the layer presents to are passed through untouched.
#include "bitmap_mixing.h"

#include <cmath>

static CRITICAL_SECTION listLock;               // guards `listed` and every overlay's `next`
static BitmapOverlay *listed = nullptr;         // overlays whose windows get the bitmap
static INIT_ONCE listInit = INIT_ONCE_STATIC_INIT;
static INIT_ONCE hookInit = INIT_ONCE_STATIC_INIT;

typedef HRESULT(STDMETHODCALLTYPE *CreateDeviceProc)(IDirect3D9 *, UINT, D3DDEVTYPE, HWND, DWORD,
                                                    D3DPRESENT_PARAMETERS *, IDirect3DDevice9 **);
typedef HRESULT(STDMETHODCALLTYPE *PresentProc)(IDirect3DDevice9 *, const RECT *, const RECT *, HWND,
                                               const RGNDATA *);

// Slots in the method tables, in the order d3d9.h declares the methods.
static const int kCreateDeviceSlot = 16;   // IDirect3D9: IUnknown (3), then RegisterSoftwareDevice ... CreateDevice
static const int kPresentSlot = 17;        // IDirect3DDevice9: IUnknown (3), then TestCooperativeLevel ... Present

static CreateDeviceProc originalCreateDevice = nullptr;
static PresentProc originalPresent = nullptr;   // set once, by the first device made

static void ReplaceSlot(void **table, int slot, void *replacement)
{
    DWORD protection = 0;
    VirtualProtect(&table[slot], sizeof(void *), PAGE_READWRITE, &protection);
    table[slot] = replacement;
    VirtualProtect(&table[slot], sizeof(void *), protection, &protection);
}

RECT DestinationPixels(const VMR9NormalizedRect &dest, LONG frameWidth, LONG frameHeight)
{
    return {LONG(std::lround(dest.left * frameWidth)), LONG(std::lround(dest.top * frameHeight)),
            LONG(std::lround(dest.right * frameWidth)), LONG(std::lround(dest.bottom * frameHeight))};
}

void BlendOverlay(const BitmapOverlay &overlay, const RECT &destination, const RECT &area, BYTE *areaPixels,
                  LONG pitch)
{
    const VMR9AlphaBitmap &bitmap = overlay.parameters;
    const LONG sourceWidth = bitmap.rSrc.right - bitmap.rSrc.left, sourceHeight = bitmap.rSrc.bottom - bitmap.rSrc.top;
    const LONG destWidth = destination.right - destination.left, destHeight = destination.bottom - destination.top;
    const bool keyed = (bitmap.dwFlags & VMR9AlphaBitmap_SrcColorKey) != 0;
    const DWORD key = (DWORD(GetRValue(bitmap.clrSrcKey)) << 16) | (DWORD(GetGValue(bitmap.clrSrcKey)) << 8) |
                      DWORD(GetBValue(bitmap.clrSrcKey));
    const double alpha = bitmap.fAlpha;
    for (LONG y = area.top; y < area.bottom; ++y) {
        const LONG sourceY = bitmap.rSrc.top + LONG((y - destination.top + 0.5) * sourceHeight / destHeight);
        DWORD *row = reinterpret_cast<DWORD *>(areaPixels + (y - area.top) * pitch);
        for (LONG x = area.left; x < area.right; ++x) {
            const LONG sourceX = bitmap.rSrc.left + LONG((x - destination.left + 0.5) * sourceWidth / destWidth);
            const DWORD source = overlay.pixels[sourceY * overlay.width + sourceX] & 0x00FFFFFF;
            if (keyed && source == key)
                continue;
            DWORD &target = row[x - area.left];
            DWORD mixed = target & 0xFF000000;
            for (int shift = 0; shift < 24; shift += 8) {
                const double over = (source >> shift) & 0xFF, under = (target >> shift) & 0xFF;
                mixed |= DWORD(std::lround(over * alpha + under * (1.0 - alpha))) << shift;
            }
            target = mixed;
        }
    }
}

// Blends the overlay's bitmap into the device's back buffer: the destination's pixels
// are copied into a lockable render target, blended there and copied back.
static void MixOverlay(IDirect3DDevice9 *device, const BitmapOverlay &overlay)
{
    // Missing: an image given as a Direct3D surface is kept but not blended; the saver
    // hands its bitmap over in a DC.
    if (!overlay.shown || overlay.pixels == nullptr)
        return;
    IDirect3DSurface9 *backBuffer = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)))
        return;
    D3DSURFACE_DESC frame = {};
    backBuffer->GetDesc(&frame);
    const RECT destination = DestinationPixels(overlay.parameters.rDest, LONG(frame.Width), LONG(frame.Height));
    const RECT whole = {0, 0, LONG(frame.Width), LONG(frame.Height)};
    RECT area;
    IDirect3DSurface9 *scratch = nullptr;
    if (IntersectRect(&area, &destination, &whole) &&
        SUCCEEDED(device->CreateRenderTarget(UINT(area.right - area.left), UINT(area.bottom - area.top), frame.Format,
                                             D3DMULTISAMPLE_NONE, 0, TRUE, &scratch, nullptr))) {
        D3DLOCKED_RECT locked = {};
        if (SUCCEEDED(device->StretchRect(backBuffer, &area, scratch, nullptr, D3DTEXF_NONE)) &&
            SUCCEEDED(scratch->LockRect(&locked, nullptr, 0))) {
            BlendOverlay(overlay, destination, area, static_cast<BYTE *>(locked.pBits), locked.Pitch);
            scratch->UnlockRect();
            device->StretchRect(scratch, nullptr, backBuffer, &area, D3DTEXF_NONE);
        }
        scratch->Release();
    }
    backBuffer->Release();
}

static HRESULT STDMETHODCALLTYPE PresentWithOverlay(IDirect3DDevice9 *device, const RECT *source, const RECT *dest,
                                                    HWND windowOverride, const RGNDATA *dirtyRegion)
{
    IDirect3DSwapChain9 *swapChain = nullptr;
    D3DPRESENT_PARAMETERS presentation = {};
    if (SUCCEEDED(device->GetSwapChain(0, &swapChain))) {
        swapChain->GetPresentParameters(&presentation);
        swapChain->Release();
    }
    HWND window = windowOverride != nullptr ? windowOverride : presentation.hDeviceWindow;
    EnterCriticalSection(&listLock);
    for (BitmapOverlay *overlay = listed; overlay != nullptr && window != nullptr; overlay = overlay->next) {
        EnterCriticalSection(&overlay->lock);
        if (overlay->window == window)
            MixOverlay(device, *overlay);
        LeaveCriticalSection(&overlay->lock);
    }
    LeaveCriticalSection(&listLock);
    return originalPresent(device, source, dest, windowOverride, dirtyRegion);
}

static HRESULT STDMETHODCALLTYPE CreateDeviceWithOverlay(IDirect3D9 *direct3d, UINT adapter, D3DDEVTYPE type,
                                                         HWND focusWindow, DWORD flags,
                                                         D3DPRESENT_PARAMETERS *presentation,
                                                         IDirect3DDevice9 **device)
{
    HRESULT hr = originalCreateDevice(direct3d, adapter, type, focusWindow, flags, presentation, device);
    if (SUCCEEDED(hr) && device != nullptr && *device != nullptr) {
        void **table = *reinterpret_cast<void ***>(*device);
        void *present = table[kPresentSlot];
        if (present != reinterpret_cast<void *>(&PresentWithOverlay) &&
            InterlockedCompareExchangePointer(reinterpret_cast<void **>(&originalPresent), present, nullptr) == nullptr)
            ReplaceSlot(table, kPresentSlot, reinterpret_cast<void *>(&PresentWithOverlay));
    }
    return hr;
}

static BOOL CALLBACK InitialiseList(INIT_ONCE *, void *, void **)
{
    InitializeCriticalSection(&listLock);
    return TRUE;
}

static BOOL CALLBACK HookPresentation(INIT_ONCE *, void *, void **)
{
    IDirect3D9 *direct3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (direct3d == nullptr)
        return TRUE;   // no Direct3D: nothing is presented either
    // The hooks point into this DLL: it stays loaded for the life of the process.
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&HookPresentation), &self);
    void **table = *reinterpret_cast<void ***>(direct3d);
    originalCreateDevice = reinterpret_cast<CreateDeviceProc>(table[kCreateDeviceSlot]);
    ReplaceSlot(table, kCreateDeviceSlot, reinterpret_cast<void *>(&CreateDeviceWithOverlay));
    direct3d->Release();
    return TRUE;
}

void ListOverlay(BitmapOverlay *overlay)
{
    InitOnceExecuteOnce(&listInit, InitialiseList, nullptr, nullptr);
    InitOnceExecuteOnce(&hookInit, HookPresentation, nullptr, nullptr);
    EnterCriticalSection(&listLock);
    overlay->next = listed;
    listed = overlay;
    LeaveCriticalSection(&listLock);
}

void UnlistOverlay(BitmapOverlay *overlay)
{
    InitOnceExecuteOnce(&listInit, InitialiseList, nullptr, nullptr);
    EnterCriticalSection(&listLock);
    for (BitmapOverlay **link = &listed; *link != nullptr; link = &(*link)->next)
        if (*link == overlay) {
            *link = overlay->next;
            break;
        }
    LeaveCriticalSection(&listLock);
}
