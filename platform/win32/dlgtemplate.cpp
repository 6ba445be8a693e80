// Dialog units: a template's measures in fractions of its font's average
// character, so that a dialog grows with its font.
#include "win32int.h"

void Win32_DialogBaseUnits(const WIN32_DIALOG_TEMPLATE* Template, int* CxChar, int* CyChar)
{
    int Points = Template != NULL && Template->FontName != NULL ? Template->FontSize : 0;
    // Rounded: 3 * Points / 4 and 5 * Points / 3.
    int X = Points != 0 ? (3 * Points + 2) / 4 : 8;
    int Y = Points != 0 ? (5 * Points + 1) / 3 : 16;
    if (CxChar != NULL)
        *CxChar = X;
    if (CyChar != NULL)
        *CyChar = Y;
}

namespace {
// Value * Numerator / Denominator rounded half away from zero.
LONG Scale(LONG Value, int Numerator, int Denominator)
{
    long long Product = (long long)Value * Numerator;
    long long Half = Denominator / 2;
    return (LONG)(Product >= 0 ? (Product + Half) / Denominator : -((-Product + Half) / Denominator));
}
}

void Win32_DialogUnitsToPixels(const WIN32_DIALOG_TEMPLATE* Template, RECT* Rect)
{
    int X = 0;
    int Y = 0;
    Win32_DialogBaseUnits(Template, &X, &Y);
    Rect->left = Scale(Rect->left, X, 4);
    Rect->right = Scale(Rect->right, X, 4);
    Rect->top = Scale(Rect->top, Y, 8);
    Rect->bottom = Scale(Rect->bottom, Y, 8);
}
