// The completion layer's mixing of the alpha bitmap into the video frames that Wine's
// VMR-9 presents. Test-only, like the rest of the layer.
#pragma once

#include <windows.h>

#include <d3d9.h>
#include <strmif.h>
#include <vmr9.h>

// What one renderer blends over its frames. Guarded by `lock`.
struct BitmapOverlay {
    CRITICAL_SECTION lock;
    HWND window = nullptr;                // the clipping window; frames presented to it get the bitmap
    bool haveImage = false;               // SetAlphaBitmap has given an image that is still set
    bool shown = false;                   // the image is blended (not disabled)
    VMR9AlphaBitmap parameters = {};      // the kept parameters
    IDirect3DSurface9 *surface = nullptr; // a surface's image, one reference; not blended (see MixOverlay)
    DWORD *pixels = nullptr;              // a DC's image as 32-bit top-down pixels 0x00RRGGBB (process heap)
    LONG width = 0;                       // the image's size in pixels
    LONG height = 0;
    IDirect3DTexture9 *texture = nullptr; // the image with the key's pixels transparent, one reference
    IDirect3DDevice9 *textureDevice = nullptr;   // the device that made `texture` (no reference of its own)
    DWORD textureKey = 0;                 // the key `texture` was made with; kNoKey: none
    BitmapOverlay *next = nullptr;        // the next overlay of the process, while listed
};

// Lists the overlay so frames presented to its window get its bitmap; the first call of
// the process puts the layer between Wine's VMR-9 and Direct3D's Present.
void ListOverlay(BitmapOverlay *overlay);

// Takes the overlay off the list; no frame is mixed with it after the call.
void UnlistOverlay(BitmapOverlay *overlay);
