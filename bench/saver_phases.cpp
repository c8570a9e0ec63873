// The marks of the saver's start-up, for a benchmark-only build of the saver
// (vesperine_phases.scr): the same objects, resources and link options as the saver,
// linked with -Wl,--wrap for the operations below, so that each mark is taken around
// the saver's own call and nothing in the saver's code changes. The shipped saver is
// linked without these wrappers.
//
//   entry     SaverMain begins (the language start-up is done)
//   window    WM_CREATE of the saver window: ExtractClip begins
//   graph     ExtractClip has returned; BuildPlaybackGraph begins
//   run       BuildPlaybackGraph has returned (after the graph's Run)
//   caption   StartCaption has returned (the first caption handed to the mixer)
#include "bench/phase_marks.h"

#include <windows.h>

// The wrapped operations by their linker names (x86_64 C++ names).
extern "C" {
int __real__Z9SaverMainP11HINSTANCE__S0_Pci(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show);
HRESULT __real__Z11ExtractClipv();
HRESULT __real__Z18BuildPlaybackGraphP6HWND__(HWND window);
void __real__Z12StartCaptionP6HWND__(HWND window);

int __wrap__Z9SaverMainP11HINSTANCE__S0_Pci(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int show)
{
    MarkPhase("entry");
    return __real__Z9SaverMainP11HINSTANCE__S0_Pci(instance, previous, arguments, show);
}

HRESULT __wrap__Z11ExtractClipv()
{
    MarkPhase("window");
    const HRESULT hr = __real__Z11ExtractClipv();
    MarkPhase("graph");
    return hr;
}

HRESULT __wrap__Z18BuildPlaybackGraphP6HWND__(HWND window)
{
    const HRESULT hr = __real__Z18BuildPlaybackGraphP6HWND__(window);
    MarkPhase("run");
    return hr;
}

void __wrap__Z12StartCaptionP6HWND__(HWND window)
{
    __real__Z12StartCaptionP6HWND__(window);
    MarkPhase("caption");
}
}
