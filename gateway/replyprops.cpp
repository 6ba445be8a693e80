// The server response's reading of a property reply into a property table:
// the table's names go to the content data's item properties, the content
// data parses the reply into them, and the table takes the results back.
#include "serverresponse.h"

#include "itemproperties.h"
#include "lvostatus.h"
#include "propertytable.h"

LONG CServerResponse::ParseProperties(DWORD flags, PropertyTable* table)
{
    IContentData* Data = NULL;
    if (m_content == NULL || FAILED(m_content->QueryInterface(IID_IContentData, (void**)&Data)))
        return LVOSTR_E_PARSEDATA;
    IDispatch* Collection = NULL;
    LONG Status = LVOSTR_E_PARSEDATA;
    if (SUCCEEDED(Data->get_ItemProperties(&Collection))) {
        auto* Properties = static_cast<CItemProperties*>(static_cast<IItemProperties*>(Collection));
        m_content->SetListMode((flags & 2) != 0);
        if (SUCCEEDED(table->ToItemProperties(Properties))) {
            if (FAILED(Data->ParseProperties(&Status)) && Status == 0)
                Status = LVOSTR_E_PARSEDATA;
            // The names come back whatever the parse made of the values.
            if (FAILED(table->FromItemProperties(Properties, (flags & 1) != 0)) && Status == 0)
                Status = LVOSTR_E_SYSRES;
        }
        Collection->Release();
    }
    const WCHAR* Error = m_content->GetParseErrorText();
    if (Status != 0 && Error != NULL)
        ErrorDescription.Assign(Error);
    Data->Release();
    return Status;
}
