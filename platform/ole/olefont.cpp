// The OLE font object: a font description with its ratio, its drawing
// fonts, and its properties through IDispatch.
#include "olefont.h"

#include "ole32/storageint.h"

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

// Keeps a font description and turns it into a GDI drawing font on demand, behind two COM
// interfaces on one object. Setters go through Change, which edits the description under the lock
// and drops the current drawing font; the next get_hFont builds one from the new values. IDispatch
// calls are mapped by Invoke to PutVariant and GetVariant, which convert the variant and then use
// the same setters and getters. The description, the current handle and the table of handles share
// one mutex, while the reference count is atomic.
const IID IID_IFont = {0xBEF6E002, 0xA874, 0x101A, {0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};
const IID IID_IFontDisp = {0xBEF6E003, 0xA874, 0x101A, {0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB}};

namespace {
// CY is a fixed-point integer with four decimal places, so 8.25 points is stored as 82500.
constexpr LONG HimetricPerInch = 2540, PointsPerInch = 72, CyUnits = 10000;

struct FontState {
    std::u16string Name;
    CY Size = {};
    SHORT Weight = 0;
    SHORT Charset = 0;
    BOOL Italic = FALSE, Underline = FALSE, Strikethrough = FALSE;
    // The ratio is not part of a FONTDESC, so a font made from one starts with this default until
    // SetRatio is called.
    LONG Logical = 96, Himetric = HimetricPerInch;

    // Flags are compared through ! because BOOL may hold different nonzero values for true, such
    // as 1 and -1. Ratios are compared by cross-multiplying, so 96 per 2540 equals 192 per 5080
    // (both products are 487680); the widening to 64 bits keeps the product of two LONGs from
    // overflowing.
    bool operator==(const FontState& O) const
    {
        return Name == O.Name && Size.int64 == O.Size.int64 && Weight == O.Weight && Charset == O.Charset &&
               !Italic == !O.Italic && !Underline == !O.Underline && !Strikethrough == !O.Strikethrough &&
               (LONGLONG)Logical * O.Himetric == (LONGLONG)O.Logical * Himetric;
    }
};

struct Property {
    const char16_t* Name;
    DISPID Id;
};
// Serves both as the name lookup for GetIDsOfNames and as the list of ids Invoke accepts. A new
// entry also needs its own case in GetVariant and PutVariant, or it falls into their defaults and
// is handled as strikethrough.
constexpr Property Properties[] = {
    {u"Name", DISPID_FONT_NAME},     {u"Size", DISPID_FONT_SIZE},     {u"Bold", DISPID_FONT_BOLD},
    {u"Italic", DISPID_FONT_ITALIC}, {u"Underline", DISPID_FONT_UNDER}, {u"Strikethrough", DISPID_FONT_STRIKE},
    {u"Weight", DISPID_FONT_WEIGHT}, {u"Charset", DISPID_FONT_CHARSET},
};

// Both bases derive from IUnknown, so the object holds two IUnknown subobjects; the single set of
// overrides here serves both, with one reference count.
class OleFont final : public IFont, public IFontDisp {
public:
    explicit OleFont(FontState State) : m_state(std::move(State)) {}
    ~OleFont()
    {
        // Deletes held handles too, so a hold taken with AddRefHfont does not outlive the font
        // object.
        for (const auto& [Handle, Holds] : m_fonts)
            DeleteObject(Handle);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        // IUnknown is answered through the IFont side whichever interface is asked, since COM
        // compares IUnknown pointers to tell whether two interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IFont)
            *ppv = static_cast<IFont*>(this);
        else if (riid == IID_IFontDisp || riid == IID_IDispatch)
            *ppv = static_cast<IFontDisp*>(this);
        else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is taken from the decrement itself; reading m_refs again could see another
        // thread's change, or a deleted object.
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }

    HRESULT get_Name(BSTR* pName) override
    {
        if (pName == NULL)
            return E_POINTER;
        std::lock_guard<std::mutex> Guard(m_lock);
        *pName = SysAllocStringLen(m_state.Name.data(), (UINT)m_state.Name.size());
        return *pName != NULL ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT put_Name(BSTR name) override
    {
        if (name == NULL)
            return E_INVALIDARG;
        // The length comes from the BSTR, not from a terminator, so embedded nulls are kept in the
        // stored name.
        return Change([&](FontState& S) { S.Name.assign(name, SysStringLen(name)); });
    }
    HRESULT get_Size(CY* pSize) override { return Get(pSize, &FontState::Size); }
    HRESULT put_Size(CY size) override
    {
        // Zero is accepted; only negative sizes are refused, and the drawing font stays as it was
        // in that case.
        if (size.int64 < 0)
            return E_INVALIDARG;
        return Change([&](FontState& S) { S.Size = size; });
    }
    HRESULT get_Bold(BOOL* pBold) override
    {
        if (pBold == NULL)
            return E_POINTER;
        std::lock_guard<std::mutex> Guard(m_lock);
        *pBold = m_state.Weight >= FW_SEMIBOLD;
        return S_OK;
    }
    HRESULT put_Bold(BOOL bold) override
    {
        // Bold has no field of its own, so this overwrites the weight: a font of weight 900 set to
        // bold ends at 700, and clearing bold gives 400.
        return Change([&](FontState& S) { S.Weight = bold ? FW_BOLD : FW_NORMAL; });
    }
    HRESULT get_Italic(BOOL* pItalic) override { return Get(pItalic, &FontState::Italic); }
    HRESULT put_Italic(BOOL italic) override { return Put(&FontState::Italic, italic); }
    HRESULT get_Underline(BOOL* pUnderline) override { return Get(pUnderline, &FontState::Underline); }
    HRESULT put_Underline(BOOL underline) override { return Put(&FontState::Underline, underline); }
    HRESULT get_Strikethrough(BOOL* pStrikethrough) override
    {
        return Get(pStrikethrough, &FontState::Strikethrough);
    }
    HRESULT put_Strikethrough(BOOL strikethrough) override { return Put(&FontState::Strikethrough, strikethrough); }
    HRESULT get_Weight(SHORT* pWeight) override { return Get(pWeight, &FontState::Weight); }
    HRESULT put_Weight(SHORT weight) override { return Put(&FontState::Weight, weight); }
    HRESULT get_Charset(SHORT* pCharset) override { return Get(pCharset, &FontState::Charset); }
    HRESULT put_Charset(SHORT charset) override { return Put(&FontState::Charset, charset); }

    HRESULT get_hFont(HFONT* phFont) override
    {
        if (phFont == NULL)
            return E_POINTER;
        std::lock_guard<std::mutex> Guard(m_lock);
        // The drawing font is made at the first request and reused until a change, so repeated
        // calls return the same handle.
        if (m_current == NULL) {
            LOGFONTW Log = {};
            // Points to HIMETRIC to pixels, to the nearest pixel.
            double Pixels = (double)m_state.Size.int64 / CyUnits * HimetricPerInch / PointsPerInch *
                            m_state.Logical / m_state.Himetric;
            // With 12 points at the default ratio: 120000 / 10000 * 2540 / 72 * 96 / 2540 = 16
            // pixels, giving a height of -16.
            Log.lfHeight = -(LONG)std::lround(Pixels);
            Log.lfWeight = m_state.Weight;
            // The LOGFONTW flags are single bytes, so the BOOL is reduced to 0 or 1 first; a plain
            // narrowing would turn 256 into 0.
            Log.lfItalic = m_state.Italic != FALSE;
            Log.lfUnderline = m_state.Underline != FALSE;
            Log.lfStrikeOut = m_state.Strikethrough != FALSE;
            Log.lfCharSet = (BYTE)m_state.Charset;
            // Copies at most LF_FACESIZE - 1 characters and adds no terminator; the zeroed
            // structure supplies it. A longer name is cut for drawing only, and the property keeps
            // it whole.
            m_state.Name.copy(Log.lfFaceName, LF_FACESIZE - 1);
            m_current = CreateFontIndirectW(&Log);
            if (m_current == NULL)
                return E_OUTOFMEMORY;
            // Enters the handle with no holds. From here on, an entry with zero holds is the
            // current font, as Change and ReleaseHfont delete other handles once nothing holds
            // them.
            m_fonts[m_current] = 0;
        }
        *phFont = m_current;
        return S_OK;
    }

    HRESULT Clone(IFont** ppFont) override
    {
        if (ppFont == NULL)
            return E_POINTER;
        // The clone takes the description and ratio but none of the handles or holds, and its
        // initial reference belongs to the caller.
        std::lock_guard<std::mutex> Guard(m_lock);
        *ppFont = new OleFont(m_state);
        return S_OK;
    }

    HRESULT IsEqual(IFont* pFontOther) override
    {
        if (pFontOther == NULL)
            return E_POINTER;
        // An IFont of another implementation has no state to read here, so it counts as different,
        // not as an error.
        OleFont* Other = dynamic_cast<OleFont*>(pFontOther);
        if (Other == NULL)
            return S_FALSE;
        if (Other == this)
            return S_OK;
        // Each state is copied under its own lock, one after the other. Holding both locks at once
        // could deadlock when two threads compare the same pair in opposite order.
        FontState Theirs = Other->State();
        return State() == Theirs ? S_OK : S_FALSE;
    }

    HRESULT SetRatio(LONG cyLogical, LONG cyHimetric) override
    {
        // The HIMETRIC part is a divisor in get_hFont, so zero must not reach the state.
        if (cyLogical == 0 || cyHimetric == 0)
            return E_INVALIDARG;
        // Both halves change in one edit, so no other thread can build a font from a mix of old
        // and new ratio.
        return Change([&](FontState& S) {
            S.Logical = cyLogical;
            S.Himetric = cyHimetric;
        });
    }

    HRESULT QueryTextMetrics(struct tagTEXTMETRICW*) override { return E_NOTIMPL; }

    HRESULT AddRefHfont(HFONT hFont) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        // Uses find because indexing the map would insert an unknown handle, which the destructor
        // would then delete.
        auto Font = m_fonts.find(hFont);
        if (Font == m_fonts.end())
            return E_INVALIDARG;
        Font->second++;
        return S_OK;
    }
    HRESULT ReleaseHfont(HFONT hFont) override
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        auto Font = m_fonts.find(hFont);
        // A release without a matching hold is refused, which keeps the count from going negative.
        if (Font == m_fonts.end() || Font->second == 0)
            return E_INVALIDARG;
        // The current font stays at zero holds because get_hFont still hands it out. A replaced
        // one has no other use, so its last release deletes it.
        if (--Font->second == 0 && hFont != m_current) {
            DeleteObject(hFont);
            m_fonts.erase(Font);
        }
        return S_OK;
    }
    HRESULT SetHdc(HDC) override { return S_OK; }

    HRESULT GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo == NULL)
            return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo != NULL)
            *ppTInfo = NULL;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override
    {
        if (cNames != 0 && (rgszNames == NULL || rgDispId == NULL))
            return E_POINTER;
        // One unknown name fails the whole call, yet the ids are still filled in, so a known first
        // name keeps its id beside DISPID_UNKNOWN for the rest.
        HRESULT Hr = S_OK;
        for (UINT I = 0; I < cNames; ++I) {
            rgDispId[I] = DISPID_UNKNOWN;
            // Only the first name is a member; the others would be arguments.
            if (I == 0)
                for (const Property& P : Properties)
                    if (rgszNames[0] != NULL && StgName_Equal(P.Name, rgszNames[0]))
                        rgDispId[0] = P.Id;
            if (rgDispId[I] == DISPID_UNKNOWN)
                Hr = DISP_E_UNKNOWNNAME;
        }
        return Hr;
    }

    HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO*, UINT* puArgErr) override
    {
        bool Known = false;
        for (const Property& P : Properties)
            Known = Known || P.Id == dispIdMember;
        if (!Known)
            return DISP_E_MEMBERNOTFOUND;
        UINT Args = pDispParams != NULL ? pDispParams->cArgs : 0;
        // Puts are tested first, so a call carrying both put and get flags is treated as a put.
        if (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (Args != 1 || pDispParams->rgvarg == NULL)
                return DISP_E_BADPARAMCOUNT;
            HRESULT Hr = PutVariant(dispIdMember, pDispParams->rgvarg[0]);
            // With exactly one argument, the failing one can only be index 0.
            if (FAILED(Hr) && puArgErr != NULL)
                *puArgErr = 0;
            return Hr;
        }
        // A method call is accepted as a read, since some automation clients set both flags when
        // they cannot tell a property from a method.
        if ((wFlags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) == 0)
            return DISP_E_MEMBERNOTFOUND;
        if (Args != 0)
            return DISP_E_BADPARAMCOUNT;
        if (pVarResult == NULL)
            return S_OK;
        // VariantInit sets the type without freeing old contents, so the caller must pass a result
        // variant that owns nothing.
        VariantInit(pVarResult);
        return GetVariant(dispIdMember, *pVarResult);
    }

private:
    FontState State()
    {
        std::lock_guard<std::mutex> Guard(m_lock);
        return m_state;
    }

    // A change makes the next get_hFont a new drawing font; the old one
    // goes unless it is held.
    template <typename F> HRESULT Change(F Edit)
    {
        // The mutex is not recursive, so Edit must touch only the state it is given; calling a
        // public getter or setter from it would deadlock.
        std::lock_guard<std::mutex> Guard(m_lock);
        Edit(m_state);
        // Runs even when the new value equals the old. The m_current test comes first because
        // indexing the map with NULL would add an entry for it.
        if (m_current != NULL && m_fonts[m_current] == 0) {
            DeleteObject(m_current);
            m_fonts.erase(m_current);
        }
        m_current = NULL;
        return S_OK;
    }
    template <typename T> HRESULT Get(T* Out, T FontState::*Field)
    {
        if (Out == NULL)
            return E_POINTER;
        std::lock_guard<std::mutex> Guard(m_lock);
        *Out = m_state.*Field;
        return S_OK;
    }
    template <typename T> HRESULT Put(T FontState::*Field, T Value)
    {
        return Change([&](FontState& S) { S.*Field = Value; });
    }

    HRESULT GetVariant(DISPID Id, VARIANT& Out)
    {
        switch (Id) {
        case DISPID_FONT_NAME:
            Out.vt = VT_BSTR;
            return get_Name(&Out.bstrVal);
        case DISPID_FONT_SIZE: {
            CY Size;
            HRESULT Hr = get_Size(&Size);
            Out.vt = VT_CY;
            Out.cyVal = Size;
            return Hr;
        }
        case DISPID_FONT_WEIGHT:
        case DISPID_FONT_CHARSET:
            Out.vt = VT_I2;
            return Id == DISPID_FONT_WEIGHT ? get_Weight(&Out.iVal) : get_Charset(&Out.iVal);
        // Bold, italic, underline and strikethrough arrive here; Invoke has already turned away
        // unknown ids.
        default: {
            BOOL Flag = FALSE;
            HRESULT Hr = Id == DISPID_FONT_BOLD     ? get_Bold(&Flag)
                         : Id == DISPID_FONT_ITALIC ? get_Italic(&Flag)
                         : Id == DISPID_FONT_UNDER  ? get_Underline(&Flag)
                                                    : get_Strikethrough(&Flag);
            Out.vt = VT_BOOL;
            // VARIANT_TRUE is -1 where TRUE is 1, so the flag is translated, not copied.
            Out.boolVal = Flag ? VARIANT_TRUE : VARIANT_FALSE;
            return Hr;
        }
        }
    }

    HRESULT PutVariant(DISPID Id, const VARIANT& In)
    {
        if (Id == DISPID_FONT_SIZE) {
            // A currency value is already in the stored unit and is passed on unchanged. Other
            // types go through double: 9.75 becomes 97500, rounded to the nearest unit.
            if (In.vt == VT_CY)
                return put_Size(In.cyVal);
            VARIANT Points;
            VariantInit(&Points);
            HRESULT Hr = VariantChangeType(&Points, &In, 0, VT_R8);
            if (FAILED(Hr))
                return Hr;
            CY Size;
            Size.int64 = std::llround(Points.dblVal * CyUnits);
            return put_Size(Size);
        }
        VARTYPE Type = Id == DISPID_FONT_NAME ? VT_BSTR : Id == DISPID_FONT_WEIGHT || Id == DISPID_FONT_CHARSET ? VT_I2
                                                                                                             : VT_BOOL;
        VARIANT Value;
        VariantInit(&Value);
        // Converts into a separate variant, leaving the caller's argument untouched, and accepts
        // whatever VariantChangeType can convert, such as a numeric string for the weight.
        HRESULT Hr = VariantChangeType(&Value, &In, 0, Type);
        if (FAILED(Hr))
            return Hr;
        switch (Id) {
        case DISPID_FONT_NAME:
            Hr = put_Name(Value.bstrVal != NULL ? Value.bstrVal : (BSTR)u"");
            break;
        case DISPID_FONT_WEIGHT:
            Hr = put_Weight(Value.iVal);
            break;
        case DISPID_FONT_CHARSET:
            Hr = put_Charset(Value.iVal);
            break;
        case DISPID_FONT_BOLD:
            Hr = put_Bold(Value.boolVal != VARIANT_FALSE);
            break;
        case DISPID_FONT_ITALIC:
            Hr = put_Italic(Value.boolVal != VARIANT_FALSE);
            break;
        case DISPID_FONT_UNDER:
            Hr = put_Underline(Value.boolVal != VARIANT_FALSE);
            break;
        default:
            Hr = put_Strikethrough(Value.boolVal != VARIANT_FALSE);
            break;
        }
        // Frees the string made by the conversion; put_Name has copied its characters by now. It
        // runs whether or not the setter succeeded.
        VariantClear(&Value);
        return Hr;
    }

    // Starts at 1 for the creator, so whoever constructs the object must release it or hand that
    // reference on.
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    FontState m_state;
    // Either NULL or a key of m_fonts; code that changes one must keep the other in step.
    HFONT m_current = NULL;
    std::map<HFONT, int> m_fonts;    // the drawing fonts given out, with their holds
};
}

HRESULT OleCreateFontIndirect(LPFONTDESC lpFontDesc, REFIID riid, LPVOID* lplpvObj)
{
    if (lplpvObj == NULL)
        return E_POINTER;
    *lplpvObj = NULL;
    if (lpFontDesc == NULL)
        return E_POINTER;
    FontState State;
    if (lpFontDesc->lpstrName != NULL)
        State.Name = lpFontDesc->lpstrName;
    State.Size = lpFontDesc->cySize;
    State.Weight = lpFontDesc->sWeight;
    State.Charset = lpFontDesc->sCharset;
    State.Italic = lpFontDesc->fItalic;
    State.Underline = lpFontDesc->fUnderline;
    State.Strikethrough = lpFontDesc->fStrikethrough;
    IFont* Font = new OleFont(std::move(State));
    // On success this adds the caller's reference, and the release below drops the one from
    // construction. If riid is not supported, that release destroys the font and the caller's
    // pointer stays NULL.
    HRESULT Hr = Font->QueryInterface(riid, lplpvObj);
    Font->Release();
    return Hr;
}
