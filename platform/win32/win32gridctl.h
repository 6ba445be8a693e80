// The column header control and the tree view's geometry and info tips,
// for property grids that draw a tree under a header. Included by
// win32comctl.h.
#pragma once

// ---- Column headers ----
#define WC_HEADERW u"SysHeader32"
#define HDS_BUTTONS 0x0002
#define HDS_FULLDRAG 0x0080
#define HDI_WIDTH 0x0001
#define HDI_TEXT 0x0002
#define HDI_FORMAT 0x0004
#define HDI_LPARAM 0x0008
#define HDF_LEFT 0x0000
#define HDF_STRING 0x4000
typedef struct _HD_ITEMW {
    UINT mask;
    int cxy;
    LPWSTR pszText;
    HBITMAP hbm;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
    int iImage;
    int iOrder;
    UINT type;
    void* pvFilter;
    UINT state;
} HDITEMW, *LPHDITEMW;
#define HDM_FIRST 0x1200
#define HDM_GETITEMCOUNT (HDM_FIRST + 0)
#define HDM_GETITEMRECT (HDM_FIRST + 7)
#define HDM_GETITEMW (HDM_FIRST + 11)
#define HDM_SETITEMW (HDM_FIRST + 12)
#define HDM_INSERTITEMW (HDM_FIRST + 10)
#define HDN_FIRST (-300)
#define HDN_ITEMCHANGINGW (HDN_FIRST - 20)
#define HDN_ITEMCHANGEDW (HDN_FIRST - 21)
// HDN_ITEMCHANGINGW (non-zero refuses) and HDN_ITEMCHANGEDW around every
// change of an item, pitem the item as it is to become.
typedef struct tagNMHEADERW {
    NMHDR hdr;
    int iItem;
    int iButton;
    HDITEMW* pitem;
} NMHEADERW, *LPNMHEADERW;

// ---- Tree view geometry: lines of ItemHeight pixels, one per visible
// item (its ancestors expanded) from the first visible one down, indented
// TreeIndent pixels per level and the image's width; the label is as wide
// as its text in the tree's font. ----
#define TVS_DISABLEDRAGDROP 0x0010
#define TVS_INFOTIP 0x0800
#define TVGN_FIRSTVISIBLE 0x0005
#define TVGN_NEXTVISIBLE 0x0006
#define TVGN_PREVIOUSVISIBLE 0x0007
#define TVM_GETITEMRECT (TV_FIRST + 4)
#define TVM_GETVISIBLECOUNT (TV_FIRST + 16)
#define TVM_HITTEST (TV_FIRST + 17)
#define TVM_ENSUREVISIBLE (TV_FIRST + 20)
#define TVM_GETITEMHEIGHT (TV_FIRST + 28)
#define TVHT_NOWHERE 0x0001
#define TVHT_ONITEMICON 0x0002
#define TVHT_ONITEMLABEL 0x0004
#define TVHT_ONITEMINDENT 0x0008
#define TVHT_ONITEMBUTTON 0x0010
#define TVHT_ONITEMRIGHT 0x0020
#define TVHT_ONITEMSTATEICON 0x0040
#define TVHT_ONITEM (TVHT_ONITEMICON | TVHT_ONITEMLABEL | TVHT_ONITEMSTATEICON)
typedef struct tagTVHITTESTINFO {
    POINT pt;
    UINT flags;
    HTREEITEM hItem;
} TVHITTESTINFO, *LPTVHITTESTINFO;
#define TVN_GETINFOTIPW (TVN_FIRST - 14)
typedef struct tagNMTVGETINFOTIPW {
    NMHDR hdr;
    LPWSTR pszText;
    int cchTextMax;
    HTREEITEM hItem;
    LPARAM lParam;
} NMTVGETINFOTIPW, *LPNMTVGETINFOTIPW;

// ---- Up-down controls: a position in a range, moved a step at a time by
// its arrows; each step asks its parent first (UDN_DELTAPOS, non-zero
// keeps the position), and with UDS_SETBUDDYINT the buddy window shows the
// position in decimal. A person's click on the upper half is the up arrow
// (delta -1 while the range runs from its maximum down, the default), on
// the lower half the down arrow (+1). ----
#define UPDOWN_CLASSW u"msctls_updown32"
#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_NOTHOUSANDS 0x0080
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)
#define UDN_FIRST (-721)
#define UDN_DELTAPOS (UDN_FIRST - 1)
typedef struct _NM_UPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
} NMUPDOWN, *LPNMUPDOWN;
