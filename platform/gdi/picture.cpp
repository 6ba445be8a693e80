// The picture object and the calls that make one.
#include "picture.h"

#include "com/comint.h"
#include "decode.h"

#include <cmath>
#include <new>

// Turns image bytes or an existing GDI handle into a reference-counted COM object that can be
// measured, drawn, queried by property name and written out as a BMP or ICO file. Loading runs
// from stream to byte vector to decoded image to a handle in the GDI object table, and the object
// keeps that handle beside the source bytes. Saving replays those bytes or encodes the current
// pixels afresh. Sizes are held in pixels and converted to HIMETRIC at the interface. Handle
// lookups happen under Gdi_Lock, which must stay held while the pointers they return are in use.
const IID IID_IPicture = {0x7BF80980, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
const IID IID_IPictureDisp = {0x7BF80981, 0xBF32, 0x101A, {0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

// The floating-point product avoids both integer overflow and truncation: 96 pixels give 2540, and
// 32 give 846.67, rounded to 847.
LONG Picture_PixelsToHimetric(LONG Pixels)
{
    return (LONG)std::lround(Pixels * 2540.0 / 96);
}

// Undoes Picture_PixelsToHimetric exactly, because its rounding is off by at most half a unit,
// about 0.02 pixel: 847 gives 32.01, so 32. Halves round away from zero, so a negative extent
// converts to the same size as its positive.
LONG Picture_HimetricToPixels(LONG Himetric)
{
    return (LONG)std::lround(Himetric * 96.0 / 2540);
}

namespace {
// No picture a program shows comes near this.
constexpr ULONG MaxPicture = 64u << 20;

// Low byte first whatever the host's byte order, as BMP and ICO files need.
void Put16(std::vector<uint8_t>& Out, uint16_t Value)
{
    Out.push_back((uint8_t)Value);
    Out.push_back((uint8_t)(Value >> 8));
}

// Low half first, so 3780 (0x0EC4) is written as C4 0E 00 00.
void Put32(std::vector<uint8_t>& Out, uint32_t Value)
{
    Put16(Out, (uint16_t)Value);
    Put16(Out, (uint16_t)(Value >> 16));
}

// A bottom-up DIB of the pixels from its header on: 24 bits, or 32 with
// alpha; an icon's has twice the height and its AND mask after the image.
void PutDib(std::vector<uint8_t>& Out, const GdiBitmap& Color, const GdiBitmap* Mask, bool Alpha)
{
    int Bytes = Alpha ? 4 : 3;
    // Rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes, and (15 + 3)
    // & ~3 gives 16.
    size_t Stride = ((size_t)Color.Width * Bytes + 3) & ~(size_t)3;
    // One bit a pixel, rounded up to whole 32-bit words: a width of 33 gives (33 + 31) / 32 = 2
    // words, 8 bytes.
    size_t MaskStride = (((size_t)Color.Width + 31) / 32) * 4;
    size_t Image = Stride * Color.Height + (Mask != nullptr ? MaskStride * Color.Height : 0);
    // The fields from here to the end of the resolution loop must follow the order of
    // BITMAPINFOHEADER, since they are appended one by one.
    Put32(Out, sizeof(BITMAPINFOHEADER));
    Put32(Out, (uint32_t)Color.Width);
    Put32(Out, (uint32_t)(Mask != nullptr ? Color.Height * 2 : Color.Height));
    Put16(Out, 1);
    Put16(Out, (uint16_t)(Bytes * 8));
    Put32(Out, BI_RGB);
    Put32(Out, (uint32_t)Image);
    // Horizontal and vertical pixels per metre, then two zeros for the palette counts, as these
    // depths carry no palette.
    for (int i = 0; i < 4; i++)
        Put32(Out, i < 2 ? 3780 : 0);    // 96 dots per inch
    // Rows go out last to first because a positive height in the header means bottom-up.
    for (int Y = Color.Height - 1; Y >= 0; Y--) {
        size_t Start = Out.size();
        for (int X = 0; X < Color.Width; X++) {
            GdiPixel Pixel = Color.Get(X, Y);
            // Low byte first gives blue, green, red and, with four bytes, alpha: 0x80FF0000
            // becomes 00 00 FF 80.
            for (int i = 0; i < Bytes; i++)
                Out.push_back((uint8_t)(Pixel >> (8 * i)));
        }
        // Fills the row with zeros up to Stride, so the data matches the image size already
        // written in the header.
        Out.resize(Start + Stride, 0);
    }
    // The mask test sits in the loop condition, so a plain bitmap writes no mask rows.
    for (int Y = Color.Height - 1; Mask != nullptr && Y >= 0; Y--) {
        size_t Start = Out.size();
        Out.resize(Start + MaskStride, 0);
        // The leftmost pixel is the highest bit: X = 10 sets 0x80 >> 2 = 0x20 in the row's second
        // byte. Any non-black mask pixel counts as set; its top byte is ignored.
        for (int X = 0; X < Color.Width; X++)
            if (Mask->Get(X, Y) & 0xFFFFFF)
                Out[Start + X / 8] |= (uint8_t)(0x80 >> (X % 8));
    }
}
}

// Writes an ICO file holding one 32-bit image. It takes no lock itself; Encode calls it with
// Gdi_Lock held. On failure Out is left as it was.
bool Gdi_IconFile(const GdiIcon& Icon, std::vector<uint8_t>& Out)
{
    if (Icon.Color == nullptr)
        return false;
    // Built apart from Out because the directory entry before it must state its length.
    std::vector<uint8_t> Dib;
    PutDib(Dib, *Icon.Color, Icon.Mask.get(), true);
    Out.clear();
    // The six-byte file header: a reserved zero, type 1 for an icon, and a count of one image.
    Put16(Out, 0);
    Put16(Out, 1);
    Put16(Out, 1);
    // The entry has one byte for each side, and 0 stands for 256.
    Out.push_back((uint8_t)(Icon.Width() < 256 ? Icon.Width() : 0));
    Out.push_back((uint8_t)(Icon.Height() < 256 ? Icon.Height() : 0));
    Put16(Out, 0);
    Put16(Out, 1);
    Put16(Out, 32);
    Put32(Out, (uint32_t)Dib.size());
    // The image's offset: it starts right after the 6-byte header and the single 16-byte entry, at
    // 22.
    Put32(Out, 6 + 16);
    Out.insert(Out.end(), Dib.begin(), Dib.end());
    return true;
}

namespace {
// One object behind two COM interfaces, sharing a single reference count. The functions that make
// a picture fill its fields directly, before handing it out through Hand.
class CPicture final : public IPicture, public IPictureDisp {
public:
    SHORT Type = PICTYPE_UNINITIALIZED;
    // A bitmap or an icon as Type says; NULL for a picture of no type or an uninitialized one.
    HGDIOBJ Handle = NULL;
    // Set last by the makers, so a picture given up halfway never destroys a handle.
    BOOL Own = FALSE;
    LONG Width = 0;    // pixels
    LONG Height = 0;
    bool Alpha = false;    // a loaded bitmap drawn blended by its alpha
    BOOL KeepOriginal = TRUE;
    // The loaded file's bytes; empty for a picture made from a handle and after PictureChanged.
    std::vector<uint8_t> Original;

    ~CPicture()
    {
        if (!Own || Handle == NULL)
            return;
        // Icons and bitmaps have different destroying calls, so Type must still match Handle here.
        if (Type == PICTYPE_ICON)
            DestroyIcon((HICON)Handle);
        else
            DeleteObject(Handle);
    }

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        // Both bases derive from IUnknown, so one of them must always answer for it: COM compares
        // these pointers to tell whether two interfaces belong to the same object.
        if (riid == IID_IUnknown || riid == IID_IPicture)
            *ppv = static_cast<IPicture*>(this);
        else if (riid == IID_IDispatch || riid == IID_IPictureDisp)
            *ppv = static_cast<IPictureDisp*>(this);
        else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override
    {
        // The count is kept in a local because no member may be read after delete this. The atomic
        // decrement lets just one caller see zero.
        ULONG Left = --Refs;
        if (Left == 0)
            delete this;
        return Left;
    }

    // ---- IPicture ----
    HRESULT get_Handle(OLE_HANDLE* pHandle) override
    {
        if (pHandle == NULL)
            return E_POINTER;
        *pHandle = (OLE_HANDLE)(ULONG_PTR)Handle;
        return S_OK;
    }
    HRESULT get_hPal(OLE_HANDLE* phPal) override
    {
        if (phPal == NULL)
            return E_POINTER;
        *phPal = 0;
        return S_OK;
    }
    HRESULT get_Type(SHORT* pType) override
    {
        if (pType == NULL)
            return E_POINTER;
        *pType = Type;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* pWidth) override
    {
        if (pWidth == NULL)
            return E_POINTER;
        *pWidth = Picture_PixelsToHimetric(Width);
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* pHeight) override
    {
        if (pHeight == NULL)
            return E_POINTER;
        *pHeight = Picture_PixelsToHimetric(Height);
        return S_OK;
    }
    HRESULT Render(HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc,
                   OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc, LPCRECT pRcWBounds) override
    {
        // Checked before the type, so an empty picture refuses zero extents too.
        if (cx == 0 || cy == 0 || cxSrc == 0 || cySrc == 0)
            return CTL_E_INVALIDPROPERTYVALUE;
        if (Type == PICTYPE_NONE || Type == PICTYPE_UNINITIALIZED)
            return S_OK;
        // The whole icon is scaled to cx by cy; the source rectangle is not used. Gdi_Lock is
        // taken only after this branch.
        if (Type == PICTYPE_ICON)
            return DrawIconEx(hDC, x, y, (HICON)Handle, cx, cy, 0, NULL, DI_NORMAL) ? S_OK : E_INVALIDARG;
        // Held until the transfer is done, since Dc and Bitmap point into the object table.
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        auto* Dc = Gdi_Get<GdiDc>(hDC, GdiKind::Dc);
        auto* Bitmap = Gdi_Get<GdiBitmap>(Handle, GdiKind::Bitmap);
        if (Dc == nullptr || Bitmap == nullptr)
            return E_INVALIDARG;
        // HIMETRIC runs up from the bottom edge; pixels down from the top.
        LONG HimetricHeight = Picture_PixelsToHimetric(Height);
        // For a 32-pixel-high picture HimetricHeight is 847. The upright call has ySrc = 847 and
        // cySrc = -847, giving Sy = 0 and Scy = 32. With ySrc = 0 and cySrc = 847 they become 32
        // and -32, so the source runs upward from the bottom.
        int Sx = (int)Picture_HimetricToPixels(xSrc), Sy = (int)Picture_HimetricToPixels(HimetricHeight - ySrc);
        int Scx = (int)Picture_HimetricToPixels(cxSrc), Scy = (int)-Picture_HimetricToPixels(cySrc);
        // A small nonzero extent can still round to no pixels, as 13 HIMETRIC does (0.49). That
        // draws nothing and succeeds.
        if (Scx == 0 || Scy == 0)
            return S_OK;
        Gdi_Transfer({Dc, (int)x, (int)y, (int)cx, (int)cy, Bitmap, 0, Sx, Sy, Scx, Scy, SRCCOPY, 0, Alpha});
        return S_OK;
    }
    HRESULT set_hPal(OLE_HANDLE hPal) override { return E_NOTIMPL; }
    HRESULT get_CurDC(HDC* phDC) override
    {
        if (phDC == NULL)
            return E_POINTER;
        *phDC = NULL;
        return S_OK;
    }
    // Bitmaps only. The object selected before is returned through phBmpOut so that the caller can
    // put it back.
    HRESULT SelectPicture(HDC hDCIn, HDC* phDCOut, OLE_HANDLE* phBmpOut) override
    {
        if (Type != PICTYPE_BITMAP)
            return E_FAIL;
        HGDIOBJ Old = SelectObject(hDCIn, Handle);
        if (Old == NULL)
            return E_FAIL;
        if (phDCOut != NULL)
            *phDCOut = NULL;
        if (phBmpOut != NULL)
            *phBmpOut = (OLE_HANDLE)(ULONG_PTR)Old;
        return S_OK;
    }
    HRESULT get_KeepOriginalFormat(BOOL* pKeep) override
    {
        if (pKeep == NULL)
            return E_POINTER;
        *pKeep = KeepOriginal;
        return S_OK;
    }
    HRESULT put_KeepOriginalFormat(BOOL keep) override
    {
        KeepOriginal = keep;
        return S_OK;
    }
    // Dropping the loaded bytes makes the next SaveAsFile encode the handle's current pixels.
    HRESULT PictureChanged() override
    {
        Original.clear();
        return S_OK;
    }
    HRESULT SaveAsFile(LPSTREAM pStream, BOOL fSaveMemCopy, LONG* pCbSize) override
    {
        if (pStream == NULL)
            return E_POINTER;
        std::vector<uint8_t> Out;
        // The source bytes win only while the flag is on and there are any. Encode releases
        // Gdi_Lock on return, so the stream is written without it.
        if (KeepOriginal && !Original.empty())
            Out = Original;
        else if (!Encode(Out))
            return E_FAIL;
        ULONG Written = 0;
        HRESULT Hr = pStream->Write(Out.data(), (ULONG)Out.size(), &Written);
        // A stream may succeed yet take fewer bytes; that is reported as a full medium, and
        // pCbSize stays unset.
        if (SUCCEEDED(Hr) && Written != Out.size())
            Hr = STG_E_MEDIUMFULL;
        if (SUCCEEDED(Hr) && pCbSize != NULL)
            *pCbSize = (LONG)Out.size();
        return Hr;
    }
    // An icon always counts as transparent, a bitmap only when it was loaded with alpha.
    HRESULT get_Attributes(DWORD* pDwAttr) override
    {
        if (pDwAttr == NULL)
            return E_POINTER;
        *pDwAttr = Type == PICTYPE_ICON || Alpha ? PICTURE_TRANSPARENT : 0;
        return S_OK;
    }

    // ---- IDispatch ----
    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo == NULL)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override { return DISP_E_BADINDEX; }
    // Names match without regard to case. Only the first can be a member; later ones would name
    // arguments, which these properties lack, so they get DISPID_UNKNOWN. The call then returns
    // DISP_E_UNKNOWNNAME, though a first match is still filled in.
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override
    {
        static const struct {
            const WCHAR* Name;
            DISPID Id;
        } Names[] = {{u"Handle", DISPID_PICT_HANDLE}, {u"hPal", DISPID_PICT_HPAL}, {u"Type", DISPID_PICT_TYPE},
                     {u"Width", DISPID_PICT_WIDTH}, {u"Height", DISPID_PICT_HEIGHT}};
        if (rgszNames == NULL || rgDispId == NULL)
            return E_POINTER;
        HRESULT Hr = S_OK;
        for (UINT i = 0; i < cNames; i++) {
            rgDispId[i] = DISPID_UNKNOWN;
            for (const auto& Entry : Names)
                if (i == 0 && rgszNames[i] != NULL && _wcsicmp(rgszNames[i], Entry.Name) == 0)
                    rgDispId[i] = Entry.Id;
            if (rgDispId[i] == DISPID_UNKNOWN)
                Hr = DISP_E_UNKNOWNNAME;
        }
        return Hr;
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override
    {
        // Tests one bit, so a caller that combines method and property-get flags is still served.
        if (!(wFlags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (pDispParams != NULL && pDispParams->cArgs != 0)
            return DISP_E_BADPARAMCOUNT;
        if (pVarResult == NULL)
            return E_POINTER;
        VariantInit(pVarResult);
        // Most properties are 32-bit, so this is set up front; Type switches to VT_I2, and an
        // unknown id goes back to VT_EMPTY below.
        pVarResult->vt = VT_I4;
        switch (dispIdMember) {
        case DISPID_PICT_HANDLE:
            pVarResult->lVal = (LONG)(ULONG_PTR)Handle;
            return S_OK;
        case DISPID_PICT_HPAL:
            pVarResult->lVal = 0;
            return S_OK;
        case DISPID_PICT_TYPE:
            pVarResult->vt = VT_I2;
            pVarResult->iVal = Type;
            return S_OK;
        case DISPID_PICT_WIDTH:
            pVarResult->lVal = Picture_PixelsToHimetric(Width);
            return S_OK;
        case DISPID_PICT_HEIGHT:
            pVarResult->lVal = Picture_PixelsToHimetric(Height);
            return S_OK;
        }
        pVarResult->vt = VT_EMPTY;
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    // Starts at one, the maker's own reference, so a single Release on a failure path deletes the
    // object.
    std::atomic<ULONG> Refs{1};

    // False for a picture without a bitmap or icon, which SaveAsFile turns into E_FAIL.
    bool Encode(std::vector<uint8_t>& Out)
    {
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        if (Type == PICTYPE_BITMAP) {
            auto* Bitmap = Gdi_Get<GdiBitmap>(Handle, GdiKind::Bitmap);
            if (Bitmap == nullptr)
                return false;
            Out = {'B', 'M'};
            // Holds the place of the file size, known only once the pixels are in; the four
            // reserved bytes follow.
            Put32(Out, 0);
            Put32(Out, 0);
            // Offset of the pixels: 14 + 40 = 54, as no palette lies between.
            Put32(Out, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
            PutDib(Out, *Bitmap, nullptr, Alpha);
            // Overwrites bytes 2 to 5 with the total, low byte first. A 2 by 2 bitmap at 24 bits
            // has 8-byte rows, so 54 + 16 = 70.
            for (int i = 0; i < 4; i++)
                Out[2 + i] = (uint8_t)(Out.size() >> (8 * i));
            return true;
        }
        if (Type == PICTYPE_ICON) {
            GdiIcon* Icon = Gdi_FindIcon((HICON)Handle);
            return Icon != nullptr && Gdi_IconFile(*Icon, Out);
        }
        return false;
    }
};

HRESULT Hand(CPicture* Picture, REFIID riid, LPVOID* ppv)
{
    return Com_HandOver(Picture, riid, ppv);
}

// Appends to Bytes, which must come in empty because its length measures progress. A positive Size
// reads exactly that many bytes and leaves the stream just behind them; 0 reads to the end.
HRESULT ReadAll(LPSTREAM Stream, LONG Size, std::vector<uint8_t>& Bytes)
{
    if (Size < 0 || (ULONG)Size > MaxPicture)
        return CTL_E_INVALIDPICTURE;
    uint8_t Buffer[0x10000];
    for (;;) {
        // With Size = 100000 the reads ask for 65536 and then 34464 bytes, and the third pass
        // finds nothing wanted and returns. Short reads only add passes.
        ULONG Want = Size > 0 ? (ULONG)Size - (ULONG)Bytes.size() : (ULONG)sizeof Buffer;
        if (Want > sizeof Buffer)
            Want = sizeof Buffer;
        if (Size > 0 && Want == 0)
            return S_OK;
        ULONG Read = 0;
        HRESULT Hr = Stream->Read(Buffer, Want, &Read);
        if (FAILED(Hr))
            return Hr;
        // The end of the stream is the normal finish for Size 0, but means missing data when a
        // size was promised.
        if (Read == 0)
            return Size > 0 ? CTL_E_INVALIDPICTURE : S_OK;
        // Bounds the open-ended case, where no size could be checked beforehand.
        if (Bytes.size() + Read > MaxPicture)
            return CTL_E_INVALIDPICTURE;
        Bytes.insert(Bytes.end(), Buffer, Buffer + Read);
    }
}
}

HRESULT OleCreatePictureIndirect(LPPICTDESC pPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj)
{
    if (lplpvObj == NULL)
        return E_POINTER;
    *lplpvObj = NULL;
    auto* Picture = new (std::nothrow) CPicture;
    if (Picture == nullptr)
        return E_OUTOFMEMORY;
    if (pPictDesc != NULL) {
        // cbSizeofstruct and picType must both be present before the type is read.
        if (pPictDesc->cbSizeofstruct < sizeof(UINT) * 2) {
            Picture->Release();
            return E_INVALIDARG;
        }
        Picture->Type = (SHORT)pPictDesc->picType;
        // Covers the lookups and the reading of the sizes through their pointers.
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        if (pPictDesc->picType == PICTYPE_BITMAP) {
            auto* Bitmap = Gdi_Get<GdiBitmap>(pPictDesc->bmp.hbitmap, GdiKind::Bitmap);
            if (Bitmap != nullptr)
                Picture->Handle = pPictDesc->bmp.hbitmap, Picture->Width = Bitmap->Width,
                Picture->Height = Bitmap->Height;
        } else if (pPictDesc->picType == PICTYPE_ICON) {
            GdiIcon* Icon = Gdi_FindIcon(pPictDesc->icon.hicon);
            if (Icon != nullptr)
                Picture->Handle = pPictDesc->icon.hicon, Picture->Width = Icon->Width(),
                Picture->Height = Icon->Height();
        }
        // Catches a handle of the wrong kind as well as types with no branch above, such as
        // metafiles.
        if (pPictDesc->picType != PICTYPE_NONE && Picture->Handle == NULL) {
            Picture->Release();
            return E_INVALIDARG;
        }
        // Only now may the picture destroy the handle; after any earlier refusal it still belongs
        // to the caller.
        Picture->Own = fOwn;
    }
    return Hand(Picture, riid, lplpvObj);
}

HRESULT OleLoadPictureEx(LPSTREAM lpstream, LONG lSize, BOOL fRunmode, REFIID riid, DWORD xSizeDesired,
                         DWORD ySizeDesired, DWORD dwFlags, LPVOID* lplpvObj)
{
    if (lplpvObj == NULL)
        return E_POINTER;
    *lplpvObj = NULL;
    if (lpstream == NULL)
        return E_POINTER;
    std::vector<uint8_t> Bytes;
    HRESULT Hr = ReadAll(lpstream, lSize, Bytes);
    if (FAILED(Hr))
        return Hr;
    // The format is judged from the bytes themselves, as a stream carries no file name.
    std::string Kind = Gdi_ImageKind(Bytes.data(), Bytes.size());
    int Cx = xSizeDesired != 0 ? (int)xSizeDesired : GetSystemMetrics(SM_CXICON);
    int Cy = ySizeDesired != 0 ? (int)ySizeDesired : GetSystemMetrics(SM_CYICON);
    GdiImage Image;
    if (!Gdi_DecodeImage(Kind, Bytes.data(), Bytes.size(), Cx, Cy, Image))
        return CTL_E_INVALIDPICTURE;
    auto* Picture = new (std::nothrow) CPicture;
    if (Picture == nullptr)
        return E_OUTOFMEMORY;
    {
        // The block ends the lock before the picture is released or handed out below.
        std::lock_guard<std::mutex> Guard(Gdi_Lock());
        if (Kind == "ico") {
            auto Icon = Gdi_IconOfImage(Image);
            Picture->Type = PICTYPE_ICON;
            Picture->Handle = Icon != nullptr ? Gdi_Insert(Icon) : NULL;
        } else {
            auto Bitmap = Gdi_BitmapOfImage(Image, false);
            Picture->Type = PICTYPE_BITMAP;
            Picture->Handle = Bitmap != nullptr ? Gdi_Insert(Bitmap) : NULL;
            // Set for bitmaps alone; Render and get_Attributes handle icons by their type.
            Picture->Alpha = Image.Alpha;
        }
    }
    if (Picture->Handle == NULL) {
        Picture->Release();
        return E_OUTOFMEMORY;
    }
    // The handle was made here, so nobody else would destroy it.
    Picture->Own = TRUE;
    // The decoded image's own size, which for an icon can differ from the one asked for.
    Picture->Width = Image.Width;
    Picture->Height = Image.Height;
    // Moved last, once decoding no longer needs the bytes; SaveAsFile can then return the file
    // unchanged.
    Picture->Original = std::move(Bytes);
    return Hand(Picture, riid, lplpvObj);
}

HRESULT OleLoadPicture(LPSTREAM lpstream, LONG lSize, BOOL fRunmode, REFIID riid, LPVOID* lplpvObj)
{
    return OleLoadPictureEx(lpstream, lSize, fRunmode, riid, 0, 0, LP_DEFAULT, lplpvObj);
}
