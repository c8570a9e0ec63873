// The completion layer's renderer object, shared by the files of the layer. Test-only.
#pragma once

#include <windows.h>

#include "bitmap_mixing.h"

#include <d3d9.h>
#include <strmif.h>
#include <control.h>
#include <vmr9.h>

struct CompletionRenderer;

// The layer's IVMRWindowlessControl9: Wine's, with the border colour kept here.
struct LayerWindowlessControl : IVMRWindowlessControl9 {
    CompletionRenderer *owner;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetNativeVideoSize(LONG *width, LONG *height, LONG *arWidth, LONG *arHeight) override;
    HRESULT STDMETHODCALLTYPE GetMinIdealVideoSize(LONG *width, LONG *height) override;
    HRESULT STDMETHODCALLTYPE GetMaxIdealVideoSize(LONG *width, LONG *height) override;
    HRESULT STDMETHODCALLTYPE SetVideoPosition(const RECT *source, const RECT *dest) override;
    HRESULT STDMETHODCALLTYPE GetVideoPosition(RECT *source, RECT *dest) override;
    HRESULT STDMETHODCALLTYPE GetAspectRatioMode(DWORD *mode) override;
    HRESULT STDMETHODCALLTYPE SetAspectRatioMode(DWORD mode) override;
    HRESULT STDMETHODCALLTYPE SetVideoClippingWindow(HWND window) override;
    HRESULT STDMETHODCALLTYPE RepaintVideo(HWND window, HDC dc) override;
    HRESULT STDMETHODCALLTYPE DisplayModeChanged() override;
    HRESULT STDMETHODCALLTYPE GetCurrentImage(BYTE **dib) override;
    HRESULT STDMETHODCALLTYPE SetBorderColor(COLORREF color) override;
    HRESULT STDMETHODCALLTYPE GetBorderColor(COLORREF *color) override;
};

// The layer's IVMRMixerBitmap9: keeps the bitmap and its parameters.
struct LayerMixerBitmap : IVMRMixerBitmap9 {
    CompletionRenderer *owner;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SetAlphaBitmap(const VMR9AlphaBitmap *bitmap) override;
    HRESULT STDMETHODCALLTYPE UpdateAlphaBitmapParameters(const VMR9AlphaBitmap *bitmap) override;
    HRESULT STDMETHODCALLTYPE GetAlphaBitmapParameters(VMR9AlphaBitmap *bitmap) override;
};

// The outer object: its own IUnknown is the identity of the whole renderer.
struct CompletionRenderer final : IUnknown {
    LONG references = 1;                                  // outer references; 1 while being made
    IUnknown *inner = nullptr;                            // Wine's VMR-9, its non-delegating unknown
    IVMRWindowlessControl9 *innerWindowless = nullptr;    // Wine's windowless control, once asked for; holds no outer reference
    LayerWindowlessControl windowless;                    // handed out for IVMRWindowlessControl9
    LayerMixerBitmap mixerBitmap;                         // handed out for IVMRMixerBitmap9
    CRITICAL_SECTION lock;                                // guards borderColor and innerWindowless
    COLORREF borderColor = 0;                             // what SetBorderColor stored
    BitmapOverlay overlay;                                // the mixer's bitmap and where it is presented

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
};

// Appends one line to the layer's log (see vmr9_completion.cpp).
void LogCall(const char *format, ...);

// Gives up the overlay's image, if any; the caller holds its lock or is its last user.
void ForgetImage(BitmapOverlay &overlay);
