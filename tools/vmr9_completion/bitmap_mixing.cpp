// Mixing the alpha bitmap into the presented video, as the platform's VMR-9 mixer does.
//
// Wine's windowless VMR-9 presents each frame with its default allocator-presenter: it
// copies the frame into the back buffer of a Direct3D 9 device made for the clipping
// window (the back buffer has the video's native size), then calls
// IDirect3DDevice9::Present with the video's source and destination rectangles. The
// layer puts itself in that call: when the device's window is the clipping window of a
// renderer with a bitmap, the bitmap is drawn into the back buffer first with alpha
// blending, as the platform's mixer composes it, so the frame is presented with it,
// once per frame, scaled and placed with the video.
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

// Where rDest (normalised to the frame) falls in a frame of `frameWidth` x `frameHeight`
// pixels, edges rounded to the nearest pixel: the pixels whose centres lie inside it.
static RECT DestinationPixels(const VMR9NormalizedRect &dest, LONG frameWidth, LONG frameHeight)
{
    return {LONG(std::lround(dest.left * frameWidth)), LONG(std::lround(dest.top * frameHeight)),
            LONG(std::lround(dest.right * frameWidth)), LONG(std::lround(dest.bottom * frameHeight))};
}

static const DWORD kNoKey = 0xFFFFFFFF;   // textureKey of an image without a colour key

// The key the image's texture needs now: the colour key as 0x00RRGGBB, or kNoKey.
static DWORD KeyOf(const VMR9AlphaBitmap &bitmap)
{
    if (!(bitmap.dwFlags & VMR9AlphaBitmap_SrcColorKey))
        return kNoKey;
    return (DWORD(GetRValue(bitmap.clrSrcKey)) << 16) | (DWORD(GetGValue(bitmap.clrSrcKey)) << 8) |
           DWORD(GetBValue(bitmap.clrSrcKey));
}

// Makes the overlay's texture on `device`, unless the one it has fits: the image's
// pixels, opaque, with those equal to the colour key fully transparent.
static bool PrepareTexture(IDirect3DDevice9 *device, BitmapOverlay &overlay)
{
    const DWORD key = KeyOf(overlay.parameters);
    if (overlay.texture != nullptr && overlay.textureDevice == device && overlay.textureKey == key)
        return true;
    if (overlay.texture != nullptr)
        overlay.texture->Release();
    overlay.texture = nullptr;
    IDirect3DTexture9 *texture = nullptr;
    if (FAILED(device->CreateTexture(UINT(overlay.width), UINT(overlay.height), 1, 0, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &texture, nullptr)))
        return false;
    D3DLOCKED_RECT locked = {};
    if (FAILED(texture->LockRect(0, &locked, nullptr, 0))) {
        texture->Release();
        return false;
    }
    for (LONG y = 0; y < overlay.height; ++y) {
        DWORD *row = reinterpret_cast<DWORD *>(static_cast<BYTE *>(locked.pBits) + y * locked.Pitch);
        for (LONG x = 0; x < overlay.width; ++x) {
            const DWORD pixel = overlay.pixels[y * overlay.width + x] & 0x00FFFFFF;
            row[x] = pixel == key ? pixel : pixel | 0xFF000000;
        }
    }
    texture->UnlockRect(0);
    overlay.texture = texture;
    overlay.textureDevice = device;
    overlay.textureKey = key;
    return true;
}

// Blends the overlay's bitmap into the device's back buffer as the platform's mixer does,
// with Direct3D: rSrc of the image drawn over the destination by nearest texel, the
// key's texels transparent, the rest at fAlpha. The device's state is put back after.
static void MixOverlay(IDirect3DDevice9 *device, BitmapOverlay &overlay)
{
    // Missing: an image given as a Direct3D surface is kept but not blended; the saver
    // hands its bitmap over in a DC. An opacity under half a step of 1/255 changes no
    // pixel, so nothing is drawn for it.
    const VMR9AlphaBitmap &bitmap = overlay.parameters;
    const DWORD alpha = DWORD(std::lround(bitmap.fAlpha * 255.0));
    if (!overlay.shown || overlay.pixels == nullptr || alpha == 0 || !PrepareTexture(device, overlay))
        return;
    IDirect3DSurface9 *backBuffer = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)))
        return;
    D3DSURFACE_DESC frame = {};
    backBuffer->GetDesc(&frame);
    backBuffer->Release();
    const RECT dest = DestinationPixels(bitmap.rDest, LONG(frame.Width), LONG(frame.Height));
    IDirect3DStateBlock9 *saved = nullptr;
    if (FAILED(device->CreateStateBlock(D3DSBT_ALL, &saved)))
        return;

    // Pixel centres lie on whole coordinates: the quad's edges half a pixel before them.
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    const float left = float(dest.left) - 0.5f, top = float(dest.top) - 0.5f;
    const float right = float(dest.right) - 0.5f, bottom = float(dest.bottom) - 0.5f;
    const float u0 = float(bitmap.rSrc.left) / overlay.width, u1 = float(bitmap.rSrc.right) / overlay.width;
    const float v0 = float(bitmap.rSrc.top) / overlay.height, v1 = float(bitmap.rSrc.bottom) / overlay.height;
    const Vertex quad[4] = {{left, top, 0, 1, u0, v0}, {right, top, 0, 1, u1, v0},
                            {left, bottom, 0, 1, u0, v1}, {right, bottom, 0, 1, u1, v1}};
    device->SetTexture(0, overlay.texture);
    device->SetTexture(1, nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(alpha, 0, 0, 0));
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    const D3DVIEWPORT9 whole = {0, 0, frame.Width, frame.Height, 0.0f, 1.0f};
    device->SetViewport(&whole);
    if (SUCCEEDED(device->BeginScene())) {
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
        device->EndScene();
    }
    saved->Apply();
    saved->Release();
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

// VESPERINE_LAYER_MIXING=off leaves the bitmap out of the picture (its calls are still
// checked, kept and logged): the benchmark compares the saver with a player that shows
// no caption, and the blending here, on Mesa's software renderer, stands in for the
// platform's mixer and is not the saver's own cost.
static bool MixingSwitchedOff()
{
    char value[8] = "";
    const DWORD length = GetEnvironmentVariableA("VESPERINE_LAYER_MIXING", value, sizeof value);
    return length > 0 && length < sizeof value && lstrcmpiA(value, "off") == 0;
}

void ListOverlay(BitmapOverlay *overlay)
{
    if (MixingSwitchedOff())
        return;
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
