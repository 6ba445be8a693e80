/*
 * Builds the registry path of a server map from its index, deletes the temporary entry through
 * such a path, and tests for logon modes 4 and 5. The byte-array helpers keep one SAFEARRAY in a
 * VARIANT that owns it, and copy it for callers.
 */
#include "servermap/keypaths.h"

#include "servermap/logonmode.h"

#include "support/regkey.h"

// Only the low byte counts: 0x1FF becomes 255 and names TempServer. Indexes 129 to 254 return
// early and leave Path empty, whatever the sub-key.
ServerMapKeyPath::ServerMapKeyPath(DWORD mapIndex, const WCHAR* subKey) : Index(mapIndex & 0xFF)
{
    WCHAR Text[300];
    if (Index <= 128)
        _snwprintf(Text, 300, u"%s\\Server%d", u"LvKvt\\Servers", (int)Index);
    else if (Index == 255)
        _snwprintf(Text, 300, u"%s\\TempServer", u"LvKvt\\Servers");
    else
        return;
    Path = Text;
    if (subKey != nullptr)
        Path += std::u16string(u"\\") + subKey;
}

void DeleteTempServerEntry()
{
    ServerMapKeyPath Temp(255, NULL);
    LVClientRegistryKey Entry(Temp.Path.c_str());
    // A path that could not be built must not name the whole root.
    if (Entry.GetPath()[0] != 0)
        RegDeleteTreeW(Entry.GetRoot(), Entry.GetPath());
}

bool IsLogonMode4Or5()
{
    DWORD Mode = GetLogonMode();
    return Mode == 4 || Mode == 5;
}

void ByteArrayValue_Clear(VARIANT& value)
{
    if (value.vt != VT_EMPTY && (value.vt & VT_ARRAY) != 0 && value.parray != NULL)
        SafeArrayDestroy(value.parray);
    value.vt = VT_EMPTY;
    value.parray = NULL;
}

HRESULT ByteArrayValue_Assign(VARIANT& value, const BYTE* bytes, ULONG count)
{
    // The old array goes before the new one is allocated, so E_OUTOFMEMORY leaves a former byte
    // array empty.
    if (value.vt == (VT_ARRAY | VT_UI1))
        ByteArrayValue_Clear(value);
    SAFEARRAY* Array = SafeArrayCreateVector(VT_UI1, 0, count);
    if (Array == NULL)
        return E_OUTOFMEMORY;
    if (count > 0)
        memcpy(Array->pvData, bytes, count);
    value.vt = VT_ARRAY | VT_UI1;
    value.parray = Array;
    return S_OK;
}

HRESULT ByteArrayValue_CopyOut(const VARIANT& value, VARIANT* out)
{
    if (out == NULL)
        return E_POINTER;
    VariantInit(out);
    // An empty value is no error: the caller gets S_FALSE and an empty VARIANT.
    if (value.vt == VT_EMPTY)
        return S_FALSE;
    if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == NULL)
        return E_INVALIDARG;
    SAFEARRAY* Copy = NULL;
    if (FAILED(SafeArrayCopy(value.parray, &Copy)))
        return E_OUTOFMEMORY;
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = Copy;
    return S_OK;
}
