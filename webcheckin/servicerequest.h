// The form's view of its request: the class schemas of the item types it
// edits, one default-properties item per type to bind its fields to, the
// write-back of the entered values into the source items, and XML for
// property requests.
#pragma once

#include "lvwebcheckinui.h"

#include "itemcat.h"
#include "lvservermap.h"
#include "support/comptr.h"
#include "support/dispatchroot.h"
#include "support/wstring.h"

#include <vector>

class CServiceRequest : public MyIDispatchImpl<IServiceRequest, IID_IServiceRequest, LIBID_LvWebCheckinUILib> {
public:
    HRESULT get_RequestData(IRequestData** pVal) override;
    // Only visible entries unless SchemaOptions bit 0; an empty class
    // name gives an empty enumerator and S_FALSE.
    HRESULT get_SchemaEnumerator(VARIANT ItemType, IDispatch** pVal) override;
    HRESULT get_DefaultProps(VARIANT ItemType, IDispatch** pVal) override;
    HRESULT put_DefaultProps(VARIANT ItemType, IDispatch* newVal) override;
    HRESULT Update(VARIANT flags) override;
    HRESULT CreateXML(BSTR ItemType, BSTR XMLProps, IDispatch** XMLDOM) override;
    HRESULT get_SourceItemCount(VARIANT ItemType, LONG* pVal) override;
    HRESULT get_Writers(IDispatch** pVal) override;
    HRESULT put_Writers(IDispatch* newVal) override;
    HRESULT get_Readers(IDispatch** pVal) override;
    HRESULT put_Readers(IDispatch* newVal) override;

    LvComPtr<IRequestData> Data;
    LvComPtr<IDispatch> Readers, Writers;
    std::vector<LvComPtr<IItemObj>> DefaultItems;
    DWORD SchemaOptions = 0;

private:
    HRESULT Server(IServer** out);
    HRESULT SourceItems(IEnumObj** out);
    // Applies the entered values of the default items to the source items.
    HRESULT WriteDefaults(const WString& fileDefaultsClass);
};

// The class name of an ItemType argument ("File" without one) and its kind
// (0 File, 1 Collection, 2 BulletinBoard, 3 Calendar, 4 URL, 5 another
// class, -1 an empty name); E_INVALIDARG for other argument types.
HRESULT ItemType_Resolve(const VARIANT& itemType, WString& className, int* kind);
// Two property values are equal: empties (none, "", an empty property
// collection) alike, numbers and dates by value, texts exactly, property
// collections entry by entry.
bool VariantEqual(const VARIANT& a, const VARIANT& b);
