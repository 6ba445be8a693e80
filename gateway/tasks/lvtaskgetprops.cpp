/*
 * Fetches the properties an item asks for and stores them back in that item. CreateRequest builds
 * the property table from the item's masks and held names and lends it to the reader as its result
 * list. When the read succeeds, OnComplete packs the same table into a record and gives it to the
 * item before the base class hears the outcome. SetItem has to come before CreateRequest, which
 * takes everything it asks for from the item.
 */
#include "gateway/tasks/lvtaskgetprops.h"

#include "gateway/http/accessdata.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvuser.h"
#include "gateway/objects/propgetter.h"

#include "support/comreference.h"
#include "support/records/lvxcollect.h"
#include "support/records/lvxinfobuild.h"

#include <new>

namespace {

constexpr int NoMemoryDetail = 14;
// Core mask bit 0: the record's own named properties are asked for too.
constexpr LONG NamedProperties = 0x1;
// The item mask's property bits; the class code above them is not a bit.
constexpr LONG ClassBits = 0x0FFFFFFF;

// The names of the properties the item's record holds, comma-separated.
void HeldNames(IDispatch* item, WString& names)
{
    // When the item yields no record, names is left as it came. The record block is the caller's
    // to free, with GlobalFree.
    BYTE* Held = NULL;
    if (SUCCEEDED(LvxInfo_FromItemObject(item, &Held))) {
        FormatItemPropertyNames(names, Held);
        GlobalFree(Held);
    }
}

}  // namespace

CLvTaskGetProps::~CLvTaskGetProps()
{
    if (item != NULL)
        item->Release();
    propertyTable.Destroy();
}

void CLvTaskGetProps::SetItem(IDispatch* value)
{
    Reference_Replace(item, value);
    stepFlags = (DWORD)ItemLibrary_GetLong(item, u"TypeNum");
}

int CLvTaskGetProps::CreateRequest()
{
    CLVAccessData* Access = user->accessData;
    CLvObjectPropGetter* Reader = (Access->flags & CLVAccessData::FlagLv2OrNoLv15) != 0
                                      ? new (std::nothrow) CLvXmlPropGetter(Access, this, user->settings)
                                      : new (std::nothrow) CLvObjectPropGetter(Access, this, user->settings);
    if (Reader == NULL)
        return LVOSTR_E_SYSRES;
    LONG Core = ItemLibrary_GetIdMask(item, u"CorePropIds", TRUE);
    LONG Class = ItemLibrary_GetIdMask(item, u"PropIds", TRUE);
    WString Names;
    if (Core & NamedProperties)
        HeldNames(item, Names);
    int BaseType = (int)ItemLibrary_GetLong(item, u"BaseTypeNum");
    // The class mask loses its top four bits here, so 0x30000005 goes in as 0x5.
    propertyTable.ParseProperties(BaseType, (DWORD)Core, (DWORD)(Class & ClassBits), WString_Text(Names), TRUE);
    // The reader fills the task's own table through this pointer, so the table must live until the
    // read has ended.
    Reader->SetResultList(&propertyTable);
    request = Reader;
    MarkRequest();
    return 0;
}

int CLvTaskGetProps::WriteRecord(int* detail)
{
    BYTE* Record = NULL;
    if (PropertyTable_BuildInfo(propertyTable, &Record) != 0 || Record == NULL) {
        *detail = LVOSTR_E_PARSEDATA;
        return LVOSTR_E_PARSEDATA;
    }
    VARIANT Bytes;
    VariantInit(&Bytes);
    HRESULT Hr = LvxInfoBlock_ToVariant(Record, &Bytes);
    GlobalFree(Record);
    if (FAILED(Hr)) {
        *detail = NoMemoryDetail;
        return LVOSTR_E_SYSRES;
    }
    // The item can refuse in two ways: the call fails, or it succeeds and leaves a nonzero word.
    // The detail carries whichever it was.
    LONG Word = 0;
    Hr = ItemLibrary_SetRecord(item, Bytes, &Word);
    VariantClear(&Bytes);
    // An item that refuses the record has not got the properties.
    if (FAILED(Hr) || Word != 0) {
        *detail = FAILED(Hr) ? (int)Hr : (int)Word;
        return LVOSTR_E_FAIL;
    }
    return 0;
}

void CLvTaskGetProps::OnComplete(int status, int code)
{
    if (status == LVOSTR_SUCCESS && item != NULL) {
        int Detail = 0;
        int Written = WriteRecord(&Detail);
        // A failed write replaces both status and code, so the task counts as failed although the
        // read went through.
        if (Written != 0) {
            status = Written;
            code = Detail;
        }
    }
    CLvTask::OnComplete(status, code);
}
