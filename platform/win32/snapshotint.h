// What the HTML snapshots of dialogs, windows, menus and the notification
// area share: the page's style, the script that fits the dialog font, and how
// texts and icons are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct HBITMAP__* HBITMAP;

// The style sheet every snapshot carries.
extern const char* const Snapshot_Style;
// The script that scales each font that carries its base units.
extern const char* const Snapshot_FitFont;
// Text as HTML (UTF-8, the markup characters escaped, carriage returns left out).
std::string Snapshot_Escape(const std::u16string& Text);
// An icon file as an image; a placeholder for none.
std::string Snapshot_IconImage(const std::vector<uint8_t>& IconFile, int Size = 0);
// A bitmap as an image, its pixels in a 32-bit bitmap file; a placeholder
// for none. Given the colour behind it (a menu's, as a COLORREF), a 32-bit
// DIB section with any alpha is blended over it as menus draw such item
// bitmaps, its pixels premultiplied; else every pixel is opaque.
std::string Snapshot_BitmapImage(HBITMAP Bitmap, const uint32_t* Behind = nullptr);
// A static of a picture laid out by hand (the notification area, a menu)
// at its box in pixels; Classes are added to "control static".
std::string Snapshot_Static(int Id, uint32_t Style, int X, int Y, int Cx, int Cy, const std::string& Classes,
                            const std::string& Inner, const std::string& Css = "");
// A copy of a snapshot in the build's folder for the gallery of every
// dialog (tools/uishot --gallery).
void Snapshot_KeepForGallery(const std::string& File);
