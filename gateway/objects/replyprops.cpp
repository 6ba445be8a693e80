// The server response's reading of a property reply into a property table:
// the table's names go to the content data's item properties, the content
// data parses the reply into them, and the table takes the results back.
#include "gateway/http/serverresponse.h"

#include "gateway/content/itemproperties.h"
#include "gateway/base/lvostatus.h"
#include "gateway/content/propertytable.h"
#include "support/comptr.h"

LONG CServerResponse::ParseProperties(DWORD flags, PropertyTable* table) { return ReadProperties(flags, table, NULL); }

LONG CServerResponse::ParsePropertiesCounted(DWORD flags, PropertyTable* table, ULONG_PTR* record)
{
    return ReadProperties(flags, table, record);
}

LONG CServerResponse::ReadProperties(DWORD flags, PropertyTable* table, ULONG_PTR* record)
{
    LvComPtr<IContentData> Data;
    if (m_content == NULL || FAILED(m_content->QueryInterface(IID_IContentData, Data.PutVoid())))
        return LVOSTR_E_PARSEDATA;
    LvComPtr<IDispatch> Collection;
    LONG Status = LVOSTR_E_PARSEDATA;
    if (SUCCEEDED(Data->get_ItemProperties(Collection.Put()))) {
        auto* Properties = static_cast<CItemProperties*>(static_cast<IItemProperties*>(Collection.Get()));
        m_content->SetListMode((flags & 2) != 0);
        if (SUCCEEDED(table->ToItemProperties(Properties))) {
            HRESULT Parsed = S_OK;
            if (record != NULL) {
                // The caller's record is the collection's until the parse
                // has kept it or put its own in its place.
                Properties->TakeInfoBlock((BYTE*)*record);
                Parsed = Data->ParsePropertiesAsLvxInfo(&Status);
                *record = (ULONG_PTR)Properties->InfoBlock;
                Properties->InfoBlock = NULL;
            } else {
                Parsed = Data->ParseProperties(&Status);
            }
            if (FAILED(Parsed) && Status == 0)
                Status = LVOSTR_E_PARSEDATA;
            // The names come back whatever the parse made of the values.
            if (FAILED(table->FromItemProperties(Properties, (flags & 1) != 0)) && Status == 0)
                Status = LVOSTR_E_SYSRES;
        }
        Collection.Reset();
    }
    const WCHAR* Error = m_content->GetParseErrorText();
    if (Status != 0 && Error != NULL)
        ErrorDescription.Assign(Error);
    return Status;
}
