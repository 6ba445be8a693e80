// OLE fonts: OleCreateFontIndirect makes a font object from a description;
// it answers IFont and IFontDisp (its properties by DISPID_FONT_* through
// IDispatch) and hands out a drawing font of its size at its ratio, by
// default 96 pixels per 2540 HIMETRIC units (96 dpi). There are no glyphs
// here: QueryTextMetrics answers E_NOTIMPL and SetHdc changes nothing.
// The font sends no property-change notices and has no type information.
#pragma once

#include "com/com.h"
#include "gdi/gdi.h"

extern const IID IID_IFont;
extern const IID IID_IFontDisp;

// cbSizeofstruct is not checked: callers built for 32 bits give 32.
typedef struct tagFONTDESC {
    UINT cbSizeofstruct;
    LPOLESTR lpstrName;
    CY cySize;    // points
    SHORT sWeight;
    SHORT sCharset;
    BOOL fItalic;
    BOOL fUnderline;
    BOOL fStrikethrough;
} FONTDESC, *LPFONTDESC;
static_assert(sizeof(FONTDESC) == 40 && offsetof(FONTDESC, cySize) == 16);

#define DISPID_FONT_NAME 0
#define DISPID_FONT_SIZE 2
#define DISPID_FONT_BOLD 3
#define DISPID_FONT_ITALIC 4
#define DISPID_FONT_UNDER 5
#define DISPID_FONT_STRIKE 6
#define DISPID_FONT_WEIGHT 7
#define DISPID_FONT_CHARSET 8

struct tagTEXTMETRICW;

struct IFont : IUnknown {
    virtual HRESULT get_Name(BSTR* pName) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT get_Size(CY* pSize) = 0;
    virtual HRESULT put_Size(CY size) = 0;
    // Bold is a weight of FW_SEMIBOLD or more; setting it gives FW_BOLD or
    // FW_NORMAL.
    virtual HRESULT get_Bold(BOOL* pBold) = 0;
    virtual HRESULT put_Bold(BOOL bold) = 0;
    virtual HRESULT get_Italic(BOOL* pItalic) = 0;
    virtual HRESULT put_Italic(BOOL italic) = 0;
    virtual HRESULT get_Underline(BOOL* pUnderline) = 0;
    virtual HRESULT put_Underline(BOOL underline) = 0;
    virtual HRESULT get_Strikethrough(BOOL* pStrikethrough) = 0;
    virtual HRESULT put_Strikethrough(BOOL strikethrough) = 0;
    virtual HRESULT get_Weight(SHORT* pWeight) = 0;
    virtual HRESULT put_Weight(SHORT weight) = 0;
    virtual HRESULT get_Charset(SHORT* pCharset) = 0;
    virtual HRESULT put_Charset(SHORT charset) = 0;
    // The font's drawing font, which it owns: its height is the size in
    // pixels at the ratio, negative (a character height), rounded. A change
    // of a property makes a new one; the old one goes then unless
    // AddRefHfont holds it.
    virtual HRESULT get_hFont(HFONT* phFont) = 0;
    virtual HRESULT Clone(IFont** ppFont) = 0;
    // S_OK when every property and the ratio are the same, else S_FALSE.
    virtual HRESULT IsEqual(IFont* pFontOther) = 0;
    // Logical units (pixels) per cyHimetric HIMETRIC units; neither may be 0.
    virtual HRESULT SetRatio(LONG cyLogical, LONG cyHimetric) = 0;
    virtual HRESULT QueryTextMetrics(struct tagTEXTMETRICW* pTM) = 0;
    // Keeps a drawing font this font gave out across changes until the
    // matching release (the font's end takes all of them); E_INVALIDARG for
    // any other handle.
    virtual HRESULT AddRefHfont(HFONT hFont) = 0;
    virtual HRESULT ReleaseHfont(HFONT hFont) = 0;
    virtual HRESULT SetHdc(HDC hDC) = 0;
};

struct IFontDisp : IDispatch {};

// A new font of the description, asked for riid (IFont, IFontDisp,
// IDispatch or IUnknown). A NULL name is the empty one.
HRESULT OleCreateFontIndirect(LPFONTDESC lpFontDesc, REFIID riid, LPVOID* lplpvObj);
