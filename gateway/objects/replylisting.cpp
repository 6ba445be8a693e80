// A listing reply read by the content data into the item descriptor array.
#include "gateway/http/serverresponse.h"

#include "gateway/base/lvostatus.h"
#include "gateway/http/responseitemlist.h"
#include "support/comptr.h"

LONG CServerResponse::ParseDirectory(LONG recurse, BOOL differing)
{
    LvComPtr<IContentData> Data;
    if (m_content == NULL || FAILED(m_content->QueryInterface(IID_IContentData, Data.PutVoid())))
        return LVOSTR_E_PARSEDATA;
    VARIANT Flags;
    Flags.vt = VT_I4;
    // The two bits are independent: recurse 0 with differing set gives 0x101, and a nonzero
    // recurse without differing gives 0.
    Flags.lVal = (recurse == 0 ? 1 : 0) | (differing ? 0x100 : 0);
    LONG Status = LVOSTR_E_PARSEDATA;
    // A failed call that left the status at 0 would read as success, so it is replaced; a nonzero
    // status is kept as the more exact one.
    if (FAILED(Data->ParseDirectory(Flags, &Status)) && Status == 0)
        Status = LVOSTR_E_PARSEDATA;
    const WCHAR* Error = m_content->GetParseErrorText();
    if (Status != 0 && Error != NULL)
        ErrorDescription.Assign(Error);
    return Status;
}

// A response without an item list counts as an empty one.
LONG CServerResponse::ListLength() { return m_items != NULL ? m_items->GetListLength() : 0; }
