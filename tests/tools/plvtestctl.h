// The test control's class, events and stream, as its hosting tests see
// them.
#pragma once

#include "com/com.h"

// {6A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}
constexpr CLSID CLSID_PlvTestControl = {0x6A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
// Its events: Clicked(LONG Count, BSTR Name), fired when its window is
// clicked with the count of clicks and accelerator presses so far and the
// site's ambient display name.
constexpr IID DIID_PlvTestControlEvents = {0x6A1B2C3E, 0x4E5F, 0x4061, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr DISPID DISPID_PLVTESTCTL_CLICKED = 1;
// F5 while the control is active adds this to the count.
constexpr LONG PlvTestControl_AcceleratorStep = 10;
// The stream: "PLVC", the count, the number of characters and the
// characters of the label (at most 256).
constexpr DWORD PlvTestControl_Magic = 0x43564C50;
