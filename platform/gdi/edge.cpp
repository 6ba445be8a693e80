// Three-dimensional edges drawn as bands of one pixel in the system colours.
#include "gdi/gdi.h"

namespace {

// One band's side of one pixel in the colour.
void FillSide(HDC dc, LONG left, LONG top, LONG right, LONG bottom, int color)
{
    if (right <= left || bottom <= top)
        return;
    RECT Side = {left, top, right, bottom};
    HBRUSH Brush = CreateSolidBrush(GetSysColor(color));
    FillRect(dc, &Side, Brush);
    DeleteObject(Brush);
}

// A band on the sides of the rectangle: the left and top first, so the
// right and bottom sides own the corners they share.
void DrawBand(HDC dc, const RECT& r, int lightColor, int darkColor, UINT sides)
{
    if (sides & BF_LEFT)
        FillSide(dc, r.left, r.top, r.left + 1, r.bottom, lightColor);
    if (sides & BF_TOP)
        FillSide(dc, r.left, r.top, r.right, r.top + 1, lightColor);
    if (sides & BF_RIGHT)
        FillSide(dc, r.right - 1, r.top, r.right, r.bottom, darkColor);
    if (sides & BF_BOTTOM)
        FillSide(dc, r.left, r.bottom - 1, r.right, r.bottom, darkColor);
}

// The rectangle inside the sides drawn.
void Shrink(RECT& r, UINT sides)
{
    if (sides & BF_LEFT)
        r.left++;
    if (sides & BF_TOP)
        r.top++;
    if (sides & BF_RIGHT)
        r.right--;
    if (sides & BF_BOTTOM)
        r.bottom--;
}

}  // namespace

BOOL DrawEdge(HDC hdc, RECT* qrc, UINT edge, UINT grfFlags)
{
    if (hdc == NULL || qrc == NULL)
        return FALSE;
    const UINT Sides = grfFlags & BF_RECT;
    RECT Inside = *qrc;
    if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
        if (edge & BDR_RAISEDOUTER)
            DrawBand(hdc, Inside, COLOR_3DLIGHT, COLOR_3DDKSHADOW, Sides);
        else
            DrawBand(hdc, Inside, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT, Sides);
        Shrink(Inside, Sides);
    }
    if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
        if (edge & BDR_RAISEDINNER)
            DrawBand(hdc, Inside, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, Sides);
        else
            DrawBand(hdc, Inside, COLOR_3DDKSHADOW, COLOR_3DLIGHT, Sides);
        Shrink(Inside, Sides);
    }
    if (grfFlags & BF_ADJUST)
        *qrc = Inside;
    return TRUE;
}
