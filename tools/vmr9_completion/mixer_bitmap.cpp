// The completion layer's IVMRMixerBitmap9, which Wine's VMR-9 lacks altogether: the
// arguments checked as the platform documents them, the bitmap copied and kept, each
// call logged. The blending itself is in bitmap_mixing.cpp. Test-only.
#include "completion_renderer.h"

#include <cstdio>

void ForgetImage(BitmapOverlay &overlay)
{
    if (overlay.surface != nullptr)
        overlay.surface->Release();
    if (overlay.pixels != nullptr)
        HeapFree(GetProcessHeap(), 0, overlay.pixels);
    if (overlay.texture != nullptr)
        overlay.texture->Release();
    overlay.surface = nullptr;
    overlay.pixels = nullptr;
    overlay.texture = nullptr;
    overlay.textureDevice = nullptr;
    overlay.width = overlay.height = 0;
    overlay.haveImage = overlay.shown = false;
}

HRESULT STDMETHODCALLTYPE LayerMixerBitmap::QueryInterface(REFIID iid, void **object)
{
    return owner->QueryInterface(iid, object);
}
ULONG STDMETHODCALLTYPE LayerMixerBitmap::AddRef() { return owner->AddRef(); }
ULONG STDMETHODCALLTYPE LayerMixerBitmap::Release() { return owner->Release(); }

// A copy of the bitmap selected into `dc`, as 32-bit top-down pixels on the process
// heap, taken now: the caller may delete the DC and the bitmap once the call returns.
static HRESULT CopyBitmapOfDc(HDC dc, DWORD **pixels, LONG *width, LONG *height)
{
    HGDIOBJ selected = GetCurrentObject(dc, OBJ_BITMAP);
    BITMAP shape = {};
    if (selected == nullptr || GetObjectA(selected, sizeof shape, &shape) == 0)
        return E_INVALIDARG;
    if (shape.bmWidth <= 0 || shape.bmHeight <= 0 || shape.bmWidth > 16384 || shape.bmHeight > 16384)
        return E_INVALIDARG;
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = shape.bmWidth;
    format.bmiHeader.biHeight = -shape.bmHeight;   // top-down
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    SIZE_T bytes = SIZE_T(shape.bmWidth) * SIZE_T(shape.bmHeight) * sizeof(DWORD);
    DWORD *copy = static_cast<DWORD *>(HeapAlloc(GetProcessHeap(), 0, bytes));
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    if (GetDIBits(dc, static_cast<HBITMAP>(selected), 0, UINT(shape.bmHeight), copy, &format, DIB_RGB_COLORS) !=
        shape.bmHeight) {
        HeapFree(GetProcessHeap(), 0, copy);
        return E_FAIL;
    }
    *pixels = copy;
    *width = shape.bmWidth;
    *height = shape.bmHeight;
    return S_OK;
}

// What the log says about a copied bitmap: FNV-1a over the pixels with the unused
// fourth byte as 0, the pixels in the caption's text colour, and the pixels that are
// neither that colour nor white.
struct PixelSummary {
    DWORD checksum = 2166136261u;
    int textPixels = 0;
    int otherPixels = 0;
};

static PixelSummary SummarisePixels(const DWORD *pixels, LONG count)
{
    // A DIB pixel read as a DWORD is 0x00RRGGBB (bytes blue, green, red in memory);
    // the caption's COLORREF 0xFFD7AD is red 0xAD, green 0xD7, blue 0xFF.
    const DWORD textColour = (DWORD(GetRValue(0xFFD7AD)) << 16) | (DWORD(GetGValue(0xFFD7AD)) << 8) |
                             DWORD(GetBValue(0xFFD7AD));
    PixelSummary summary;
    for (LONG i = 0; i < count; ++i) {
        DWORD pixel = pixels[i] & 0x00FFFFFF;
        for (int shift = 0; shift < 32; shift += 8) {
            summary.checksum ^= (pixel >> shift) & 0xFF;
            summary.checksum *= 16777619u;
        }
        if (pixel == textColour)
            ++summary.textPixels;
        else if (pixel != 0x00FFFFFF)
            ++summary.otherPixels;
    }
    return summary;
}

static void LogSetAlphaBitmap(const VMR9AlphaBitmap &bitmap, LONG width, LONG height, const PixelSummary &summary,
                              HRESULT hr)
{
    LogCall("SetAlphaBitmap flags=%lu hdc=%d src=%ld,%ld,%ld,%ld dest=%.6f,%.6f,%.6f,%.6f alpha=%.9g key=0x%06lX "
            "filter=%lu bitmap=%ldx%ld checksum=%08lX textPixels=%d otherPixels=%d hr=0x%08lX",
            bitmap.dwFlags, bitmap.hdc != nullptr ? 1 : 0, bitmap.rSrc.left, bitmap.rSrc.top, bitmap.rSrc.right,
            bitmap.rSrc.bottom, double(bitmap.rDest.left), double(bitmap.rDest.top), double(bitmap.rDest.right),
            double(bitmap.rDest.bottom), double(bitmap.fAlpha), bitmap.clrSrcKey, bitmap.dwFilterMode, width,
            height, summary.checksum, summary.textPixels, summary.otherPixels, hr);
}

// The checks the platform documents for both calls: an opacity from 0.0 to 1.0
// inclusive, and VMR9AlphaBitmap_Disable only on its own.
static bool ParametersAreValid(const VMR9AlphaBitmap &bitmap)
{
    if (!(bitmap.fAlpha >= 0.0f && bitmap.fAlpha <= 1.0f))   // NaN fails too
        return false;
    return !(bitmap.dwFlags & VMR9AlphaBitmap_Disable) || bitmap.dwFlags == VMR9AlphaBitmap_Disable;
}

// The image's source as the platform documents it: a DC (flag set, handle given, no
// surface) or else a surface in system memory in one of the two RGB formats.
static bool SourceIsValid(const VMR9AlphaBitmap &bitmap)
{
    if (bitmap.dwFlags & VMR9AlphaBitmap_hDC)
        return bitmap.hdc != nullptr && bitmap.pDDS == nullptr;
    if (bitmap.pDDS == nullptr)
        return false;
    D3DSURFACE_DESC description = {};
    if (FAILED(bitmap.pDDS->GetDesc(&description)))
        return false;
    return (description.Format == D3DFMT_X8R8G8B8 || description.Format == D3DFMT_A8R8G8B8) &&
           description.Pool == D3DPOOL_SYSTEMMEM;
}

// rSrc of a DC's bitmap: not empty and inside the bitmap.
static bool SourceRectFits(const RECT &source, LONG width, LONG height)
{
    return source.left >= 0 && source.top >= 0 && source.left < source.right && source.top < source.bottom &&
           source.right <= width && source.bottom <= height;
}

// Takes a new image with its parameters, or with VMR9AlphaBitmap_Disable alone removes
// the one set.
HRESULT STDMETHODCALLTYPE LayerMixerBitmap::SetAlphaBitmap(const VMR9AlphaBitmap *bitmap)
{
    if (bitmap == nullptr) {
        LogCall("SetAlphaBitmap null hr=0x%08lX", E_POINTER);
        return E_POINTER;
    }
    BitmapOverlay &overlay = owner->overlay;
    HRESULT hr = ParametersAreValid(*bitmap) ? S_OK : E_INVALIDARG;
    if (SUCCEEDED(hr) && bitmap->dwFlags == VMR9AlphaBitmap_Disable) {
        EnterCriticalSection(&overlay.lock);
        ForgetImage(overlay);
        LeaveCriticalSection(&overlay.lock);
        LogSetAlphaBitmap(*bitmap, 0, 0, PixelSummary(), hr);
        return hr;
    }
    if (SUCCEEDED(hr) && !SourceIsValid(*bitmap))
        hr = E_INVALIDARG;
    const bool fromDc = (bitmap->dwFlags & VMR9AlphaBitmap_hDC) != 0;
    DWORD *pixels = nullptr;
    LONG width = 0;
    LONG height = 0;
    if (SUCCEEDED(hr) && fromDc) {
        hr = CopyBitmapOfDc(bitmap->hdc, &pixels, &width, &height);
        if (SUCCEEDED(hr) && !SourceRectFits(bitmap->rSrc, width, height))
            hr = E_INVALIDARG;
    } else if (SUCCEEDED(hr)) {
        D3DSURFACE_DESC description = {};
        bitmap->pDDS->GetDesc(&description);
        width = LONG(description.Width);
        height = LONG(description.Height);
    }
    PixelSummary summary = SummarisePixels(pixels, pixels != nullptr ? width * height : 0);
    if (SUCCEEDED(hr)) {
        if (!fromDc)
            bitmap->pDDS->AddRef();   // the mixer goes on reading the surface
        EnterCriticalSection(&overlay.lock);
        ForgetImage(overlay);
        overlay.haveImage = true;
        overlay.shown = true;
        overlay.parameters = *bitmap;
        overlay.surface = fromDc ? nullptr : bitmap->pDDS;
        overlay.pixels = pixels;
        overlay.width = width;
        overlay.height = height;
        LeaveCriticalSection(&overlay.lock);
    } else if (pixels != nullptr) {
        HeapFree(GetProcessHeap(), 0, pixels);
    }
    LogSetAlphaBitmap(*bitmap, width, height, summary, hr);
    return hr;
}

HRESULT STDMETHODCALLTYPE LayerMixerBitmap::UpdateAlphaBitmapParameters(const VMR9AlphaBitmap *bitmap)
{
    if (bitmap == nullptr) {
        LogCall("UpdateAlphaBitmapParameters null hr=0x%08lX", E_POINTER);
        return E_POINTER;
    }
    // The image stays as SetAlphaBitmap gave it (hdc and pDDS are not read); opacity,
    // destination and the flagged settings change. With no image there is nothing to
    // change. VMR9AlphaBitmap_Disable hides the image, and so, for compatibility with
    // older callers, does a record with neither a destination nor a colour key.
    BitmapOverlay &overlay = owner->overlay;
    HRESULT hr = ParametersAreValid(*bitmap) ? S_OK : E_INVALIDARG;
    EnterCriticalSection(&overlay.lock);
    if (SUCCEEDED(hr) && !overlay.haveImage) {
        hr = E_UNEXPECTED;
    } else if (SUCCEEDED(hr)) {
        VMR9AlphaBitmap &kept = overlay.parameters;
        const DWORD imageFlags = VMR9AlphaBitmap_hDC | VMR9AlphaBitmap_EntireDDS;
        kept.dwFlags = (kept.dwFlags & imageFlags) | (bitmap->dwFlags & ~imageFlags);
        kept.fAlpha = bitmap->fAlpha;
        kept.rDest = bitmap->rDest;
        if (bitmap->dwFlags & VMR9AlphaBitmap_SrcColorKey)
            kept.clrSrcKey = bitmap->clrSrcKey;
        if (bitmap->dwFlags & VMR9AlphaBitmap_SrcRect)
            kept.rSrc = bitmap->rSrc;
        if (bitmap->dwFlags & VMR9AlphaBitmap_FilterMode)
            kept.dwFilterMode = bitmap->dwFilterMode;
        const VMR9NormalizedRect &dest = bitmap->rDest;
        const bool noDestination = !(dest.left < dest.right && dest.top < dest.bottom);
        const bool noColourKey = !(bitmap->dwFlags & VMR9AlphaBitmap_SrcColorKey);
        overlay.shown = !(bitmap->dwFlags & VMR9AlphaBitmap_Disable) && !(noDestination && noColourKey);
    }
    LeaveCriticalSection(&overlay.lock);
    LogCall("UpdateAlphaBitmapParameters alpha=%.9g flags=%lu hr=0x%08lX", double(bitmap->fAlpha), bitmap->dwFlags,
            hr);
    return hr;
}

HRESULT STDMETHODCALLTYPE LayerMixerBitmap::GetAlphaBitmapParameters(VMR9AlphaBitmap *bitmap)
{
    HRESULT hr = S_OK;
    if (bitmap == nullptr) {
        hr = E_POINTER;
    } else {
        EnterCriticalSection(&owner->overlay.lock);
        if (owner->overlay.haveImage)
            *bitmap = owner->overlay.parameters;   // the surface pointer comes without a reference of its own
        else
            hr = E_UNEXPECTED;
        LeaveCriticalSection(&owner->overlay.lock);
    }
    LogCall("GetAlphaBitmapParameters hr=0x%08lX", hr);
    return hr;
}
