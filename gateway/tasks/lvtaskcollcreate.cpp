/*
 * Creates a collection on the server from an item object, as one step of the task base. SetItem
 * has to come first, since it supplies both the step flags and the item that CreateRequest reads.
 * CreateRequest collects the item's upload properties, hands them to an XML creator and leaves
 * that as the task's request for RunStep to execute.
 */
#include "gateway/tasks/lvtaskcollcreate.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvuser.h"
#include "gateway/objects/xmlcreators.h"

#include "support/comreference.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxpropset.h"

#include <new>

namespace {

// The item's LoadDefaultProps with the masks, the settings' store and
// criteria, and no properties left out.
void LoadDefaults(IDispatch* item, CGatewaySettings* settings, LONG core, LONG props)
{
    VARIANT Store, None;
    VariantInit(&Store);
    VariantInit(&None);
    Store.vt = VT_BSTR;
    Store.bstrVal = SysAllocString(settings->LoadablePropsStore != NULL ? settings->LoadablePropsStore : u"");
    // This is how Automation marks an optional argument as left out. It owns no memory, so only
    // Store is cleared below.
    None.vt = VT_ERROR;
    None.scode = DISP_E_PARAMNOTFOUND;
    if (Store.bstrVal != NULL)
        ItemLibrary_Call(item, u"LoadDefaultProps", DISPATCH_METHOD,
                         {ItemLibrary_Long(core), ItemLibrary_Long(props), Store, None,
                          settings->LoadDefaultPropsCriteria},
                         NULL);
    VariantClear(&Store);
}

}  // namespace

CLvTaskCollectionCreate::~CLvTaskCollectionCreate()
{
    if (item != NULL)
        item->Release();
}

void CLvTaskCollectionCreate::SetItem(IDispatch* value)
{
    Reference_Replace(item, value);
    stepFlags = ((DWORD)ItemLibrary_GetLong(item, u"BaseTypeNum") << 16) |
                ((DWORD)ItemLibrary_GetLong(item, u"TypeNum") & 0xFFFF);
}

int CLvTaskCollectionCreate::CreateRequest()
{
    auto* Creator = new (std::nothrow) CLvXmlCollectionCreator(user->accessData, this, user->settings);
    if (Creator == NULL)
        return LVOSTR_E_SYSRES;
    LONG Core = ItemLibrary_GetIdMask(item, u"CorePropIds", FALSE);
    LONG Props = ItemLibrary_GetIdMask(item, u"PropIds", FALSE);
    // Defaults are loaded before the collection below, so that it finds them in the item; both use
    // the same two masks.
    if (user->settings->LoadDefaultProps)
        LoadDefaults(item, user->settings, Core, Props);
    LvxPropertySet Properties;
    int Error = 0;
    // An empty property set counts as a failure too. The creator is deleted here because the task
    // does not own it until it is stored in request.
    if (!CollectItemUploadProperties((DWORD)Core, (DWORD)Props, item, &Properties, &Error) ||
        Properties.Count == 0) {
        delete Creator;
        return LVOSTR_E_PARSEDATA;
    }
    user->accessData->utf8 = Properties.Converted;
    Creator->TakeProperties(&Properties);
    request = Creator;
    MarkRequest();
    return 0;
}
