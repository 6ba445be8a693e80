// The outside utility object, which reads version resources and offers
// pictures and file and folder choices. Its version query is called through
// its interface; everything else it is asked goes through IDispatch.
#pragma once

#include "com/com.h"

// {5F47B86B-7D68-4443-824C-A943BF0AD6DC}
inline const CLSID CLSID_UtilityObject = {0x5F47B86B, 0x7D68, 0x4443, {0x82, 0x4C, 0xA9, 0x43, 0xBF, 0x0A, 0xD6, 0xDC}};
// {B1501311-7D57-4760-9E3A-1A60CC6A1566}
inline const IID IID_IUtilityObject = {0xB1501311, 0x7D57, 0x4760, {0x9E, 0x3A, 0x1A, 0x60, 0xCC, 0x6A, 0x15, 0x66}};

struct IUtilityObject : public IDispatch {
    // The members before the version query, which callers reach by dispatch.
    virtual HRESULT Member1() = 0;
    virtual HRESULT Member2() = 0;
    virtual HRESULT Member3() = 0;
    virtual HRESULT Member4() = 0;
    virtual HRESULT Member5() = 0;
    virtual HRESULT Member6() = 0;
    virtual HRESULT Member7() = 0;
    virtual HRESULT Member8() = 0;
    virtual HRESULT Member9() = 0;
    virtual HRESULT Member10() = 0;
    virtual HRESULT Member11() = 0;
    virtual HRESULT Member12() = 0;
    virtual HRESULT Member13() = 0;
    virtual HRESULT Member14() = 0;
    // The value at the query path (a text, as VerQueryValueW takes it) of
    // the file's version block: its size in *size (VT_I4) and its text in
    // *text (VT_BSTR), which for "\VarFileInfo\Translation" is the language
    // and code page as eight hexadecimal digits. S_FALSE when the file has
    // no such value.
    virtual HRESULT QueryVersionInfo(BSTR path, VARIANT query, VARIANT* size, VARIANT* text) = 0;
};
