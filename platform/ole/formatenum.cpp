// Format numbers and the standard format enumerator over a copy of a format list.
#include "dataobject.h"

#include "com/comint.h"

#include <memory>
#include <vector>

// Builds an enumerator over a private copy of the caller's formats. The copied list is shared by
// an enumerator and its clones and freed with the last of them, while each keeps its own position.
// Every target device handed out is a fresh copy that the receiver frees.
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumFORMATETC = {0x00000103, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
// A target device in task memory, as a receiver of FORMATETC frees it.
DVTARGETDEVICE* CopyTargetDevice(const DVTARGETDEVICE* Device)
{
    // A tdSize that does not even cover the fixed fields is treated as no device.
    if (Device == NULL || Device->tdSize < offsetof(DVTARGETDEVICE, tdData))
        return NULL;
    auto* Copy = (DVTARGETDEVICE*)CoTaskMemAlloc(Device->tdSize);
    if (Copy != NULL)
        memcpy(Copy, Device, Device->tdSize);
    return Copy;
}

// The formats, shared by an enumerator and its clones; their devices are ours.
struct FormatList {
    std::vector<FORMATETC> Formats;
    ~FormatList()
    {
        // CoTaskMemFree accepts NULL, so formats without a device need no test.
        for (FORMATETC& F : Formats)
            CoTaskMemFree(F.ptd);
    }
};

class FormatEnumerator final : public Com_Object<FormatEnumerator, IEnumFORMATETC, IID_IEnumFORMATETC> {
public:
    FormatEnumerator(std::shared_ptr<FormatList> List, size_t Position) : m_list(std::move(List)), m_position(Position)
    {
    }

    HRESULT Next(ULONG celt, FORMATETC* rgelt, ULONG* pceltFetched) override
    {
        // The count may be left out only when one format is asked for, as the result then tells
        // whether it came.
        if (rgelt == NULL || (celt != 1 && pceltFetched == NULL))
            return E_INVALIDARG;
        ULONG Fetched = 0;
        while (Fetched < celt && m_position < m_list->Formats.size()) {
            rgelt[Fetched] = m_list->Formats[m_position];
            // The plain copy above would share the list's pointer, and the receiver's free would
            // break the list.
            rgelt[Fetched].ptd = CopyTargetDevice(m_list->Formats[m_position].ptd);
            Fetched++;
            m_position++;
        }
        if (pceltFetched != NULL)
            *pceltFetched = Fetched;
        return Fetched == celt ? S_OK : S_FALSE;
    }

    HRESULT Skip(ULONG celt) override
    {
        // The position never passes the end, so this cannot wrap. With 5 formats at position 3,
        // Skip(4) stops at 5 and returns S_FALSE.
        size_t Left = m_list->Formats.size() - m_position;
        m_position += celt < Left ? celt : Left;
        return celt <= Left ? S_OK : S_FALSE;
    }

    HRESULT Reset() override
    {
        m_position = 0;
        return S_OK;
    }

    HRESULT Clone(IEnumFORMATETC** ppenum) override
    {
        if (ppenum == NULL)
            return E_POINTER;
        *ppenum = new (std::nothrow) FormatEnumerator(m_list, m_position);
        return *ppenum != NULL ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::shared_ptr<FormatList> m_list;
    size_t m_position;
};
}

// Both kinds of name share one number space, so a name gets the same number through either call.
UINT RegisterClipboardFormatW(LPCWSTR lpszFormat) { return RegisterWindowMessageW(lpszFormat); }

HRESULT SHCreateStdEnumFmtEtc(UINT cfmt, const FORMATETC afmt[], IEnumFORMATETC** ppenumFormatEtc)
{
    if (ppenumFormatEtc == NULL)
        return E_POINTER;
    *ppenumFormatEtc = NULL;
    if (cfmt != 0 && afmt == NULL)
        return E_INVALIDARG;
    auto List = std::make_shared<FormatList>();
    for (UINT I = 0; I < cfmt; I++) {
        List->Formats.push_back(afmt[I]);
        // Replaces the caller's pointer, which FormatList's destructor must not free.
        List->Formats.back().ptd = CopyTargetDevice(afmt[I].ptd);
    }
    *ppenumFormatEtc = new (std::nothrow) FormatEnumerator(List, 0);
    return *ppenumFormatEtc != NULL ? S_OK : E_OUTOFMEMORY;
}
