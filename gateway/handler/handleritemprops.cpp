// The handler's synchronous property operations: item objects of the item
// library filled from the server and written back, class-schema changes,
// and the older list form with the connection's own values. Each read runs
// a property getter to completion into the handler's property table.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/base/gatewaysettings.h"
#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/propgetter.h"
#include "gateway/objects/propsetter.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxcollect.h"

#include <new>
#include <string>
#include <vector>

namespace {

// These are the numbers callers pass as nObjType. They are not item classes: GetPropsObsolete
// converts them with ItemClassOfObjectType before it reads anything.
constexpr LONG ObjType_Document = 0;
constexpr LONG ObjType_Collection = 1;
constexpr LONG ObjType_Server = 2;
// Answered from the access data alone, without a request.
constexpr LONG ObjType_Gateway = 3;
constexpr LONG ObjType_Unknown = 12;
// GetPropsObsolete's handle for the connection's credentials.
constexpr LONG CredentialsHandle = -1;
// The core word's bit for the item's own named properties.
constexpr DWORD CoreNamedProperties = 0x1;
// The class-schema selection of the server.
constexpr DWORD ServerSchemaWord = 0xE0000010;

// GetPropsObsolete's default selections by object type.
struct DefaultSelection {
    // Compared with the caller's nObjType; the two words beside it go to ParseProperties as the
    // core and item selections.
    LONG ObjectType;
    DWORD Core;
    DWORD Item;
};
const DefaultSelection DefaultSelections[] = {
    {ObjType_Document, 0x407F6, 0x80001C5E},
    {ObjType_Collection, 0x407F6, 0x4000001E},
    {ObjType_Server, 0, 0xE0001066},
};
// Used with an item word of 0 for object types that have no row in the table.
constexpr DWORD OtherTypesCore = 0x407F6;

// The authentication methods by the access data's method number.
const WCHAR* const MethodNames[] = {u"",      u"NTLM",   u"Kerberos", u"Negotiate", u"Basic",
                                    u"Digest", u"J5",    u"LV",       u"J5b"};
// The method number sits in bits 8 to 11 of the access data's flags: 0x0420 shifted by 8 and
// masked gives 4, "Basic". The mask lets through values up to 15 but the table ends at 8, so a
// reader must check the index first.
constexpr int MethodShift = 8;
constexpr DWORD MethodMask = 0xF;

// A VARIANT holding texts each followed by a NUL, as one BSTR.
HRESULT PutTexts(VARIANT* out, const std::vector<std::u16string>& texts)
{
    // An output the caller did not ask for counts as success, so PutTable can pass its optional
    // outputs on unchecked.
    if (out == NULL)
        return S_OK;
    std::u16string Joined;
    // "a" and "bc" become a, NUL, b, c, NUL: five characters. An empty text still adds its NUL, so
    // positions in parallel lists stay aligned.
    for (const std::u16string& Text : texts)
        Joined += Text + u'\0';
    // Releases what the caller's VARIANT held, so it must arrive initialized.
    VariantClear(out);
    out->vt = VT_BSTR;
    // The explicit length is needed because the text contains NULs; SysAllocString would stop at
    // the first one.
    out->bstrVal = SysAllocStringLen(Joined.data(), (UINT)Joined.size());
    return out->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
}

// Names, value texts and display names of the entries that have a value,
// in table order.
HRESULT PutTable(const PropertyTable& table, LONG* count, VARIANT* names, VARIANT* values, VARIANT* displayNames)
{
    std::vector<std::u16string> Names, Values, Displays;
    for (DWORD i = 0; table.Values != NULL && i < table.EntryCount; i++) {
        std::u16string Value;
        // An entry is skipped in all three lists at once, so the same position in each means the
        // same property. The count returned is that of the kept entries, not EntryCount.
        if (table.Values[i] == NULL || !table.FlattenedValue(i, Value))
            continue;
        Names.push_back(table.Names[i] != NULL ? table.Names[i] : u"");
        Values.push_back(Value);
        Displays.push_back(table.DisplayNames[i] != NULL ? table.DisplayNames[i] : u"");
    }
    if (count != NULL)
        *count = (LONG)Names.size();
    // The chain stops at the first failure, so on E_OUTOFMEMORY the count and some of the lists
    // may already be written.
    if (FAILED(PutTexts(names, Names)) || FAILED(PutTexts(values, Values)) ||
        FAILED(PutTexts(displayNames, Displays)))
        return E_OUTOFMEMORY;
    return S_OK;
}

// Hands a packed record (freed here) to an item object as a byte array;
// the item's result word is the call's result.
HRESULT GiveRecord(IDispatch* item, BYTE* record, LONG* Status)
{
    VARIANT Array;
    VariantInit(&Array);
    HRESULT Hr = LvxInfoBlock_ToVariant(record, &Array);
    // Freed before the result is tested, so the record is gone on both paths and callers must not
    // touch it after this call.
    GlobalFree(record);
    if (FAILED(Hr)) {
        if (Status != NULL)
            *Status = LVOSTR_E_SYSRES;
        return S_FALSE;
    }
    LONG Refused = 0;
    Hr = ItemLibrary_SetRecord(item, Array, &Refused);
    VariantClear(&Array);
    // S_OK means only that the item was asked. Whether it took the record is in Status: its own
    // result word, or LVOSTR_E_FAIL when the call itself failed.
    if (Status != NULL)
        *Status = SUCCEEDED(Hr) ? Refused : LVOSTR_E_FAIL;
    return S_OK;
}

}  // namespace

// ---- The synchronous readers ----

int CGatewayHandler::RunGetter(CLvObjectPropGetter* getter, IDispatch* item, int type, int number)
{
    // Callers pass the result of a nothrow allocation straight in, and its failure is dealt with
    // here. The table is freed whenever the request does not start, so no half-prepared selection
    // is left in it.
    if (getter == NULL) {
        propsStorage.Free();
        return LVOSTR_E_SYSRES;
    }
    std::u16string Base = UrlBase();
    LONG Started = 0;
    // With an item the request takes its target from that object, and type and number are ignored.
    HRESULT Hr = item != NULL ? StartItemRequest(getter, Base.c_str(), item, &Started)
                              : StartRequestFrom(getter, Base.c_str(), type, number, 0, &Started);
    if (Hr != S_OK) {
        propsStorage.Free();
        return Started;
    }
    LONG Final = 0;
    // Once the request has started, the table is kept whatever the final status is; callers read
    // the values from propsStorage after a 0.
    AwaitCompletion(&Final);
    return Final;
}

// May return NULL. Callers test for that only before attaching the output, since RunGetter reports
// the failure.
CLvObjectPropGetter* CGatewayHandler::NewPropGetter()
{
    if (UsesXmlInterface())
        return new (std::nothrow) CLvXmlPropGetter(accessData, this, settings);
    return new (std::nothrow) CLvObjectPropGetter(accessData, this, settings);
}

// ParseProperties turns the selection words and names into the entries of propsStorage, and the
// getter is then pointed at that same table. The results stay there until a later read replaces
// them.
int CGatewayHandler::ReadObjectProperties(int itemType, int handle, DWORD coreWord, DWORD itemWord,
                                          const WCHAR* names)
{
    if (!propsStorage.ParseProperties(itemType, coreWord, itemWord, names, TRUE))
        return LVOSTR_E_SYSRES;
    CLvObjectPropGetter* Getter = NewPropGetter();
    if (Getter != NULL)
        Getter->SetResultList(&propsStorage);
    return RunGetter(Getter, NULL, itemType, handle);
}

int CGatewayHandler::ReadItemProperties(IDispatch* item, DWORD coreWord, DWORD itemWord, const WCHAR* names)
{
    int BaseType = ItemLibrary_GetLong(item, u"BaseTypeNum");
    // An item without a type or base type cannot be addressed on the server, so it is refused
    // before the table is touched.
    if (ItemLibrary_GetLong(item, u"TypeNum") == 0 || BaseType == 0)
        return LVOSTR_E_BADPARAM;
    // Earlier results are dropped before the remaining checks, so a failure from here on does not
    // leave the values of another item behind.
    propsStorage.Free();
    if (accessData == NULL || accessData->serverAddress.empty())
        return LVOSTR_E_BADPARAM;
    if (!propsStorage.ParseProperties(BaseType, coreWord, itemWord, names, TRUE))
        return LVOSTR_E_SYSRES;
    // With nothing selected there is nothing to ask the server, so the call ends without a request
    // and the handler's status records that as well.
    if (propsStorage.EntryCount == 0) {
        status = LVOSTR_NOCHANGE;
        return LVOSTR_NOCHANGE;
    }
    CLvObjectPropGetter* Getter = NewPropGetter();
    if (Getter != NULL)
        Getter->SetResultList(&propsStorage);
    return RunGetter(Getter, item, 0, 0);
}

// Uses SetOutput instead of SetResultList because the result is a packed record and not just table
// entries. The word behind output works both ways: GetSchema puts the item's own record in it and
// takes the schema record from it afterwards.
int CGatewayHandler::ReadServerSchema(ULONG_PTR* output)
{
    if (!propsStorage.ParseProperties(ItemClassServer, 0, ServerSchemaWord, NULL, TRUE))
        return LVOSTR_E_SYSRES;
    CLvObjectPropGetter* Getter = NewPropGetter();
    if (Getter != NULL)
        Getter->SetOutput(&propsStorage, output);
    return RunGetter(Getter, NULL, ItemClassServer, 0);
}

// ---- Item objects ----

HRESULT CGatewayHandler::GetProps(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    if (!ItemLibrary_AnswersItemObj(pItemDisp))
        return E_POINTER;
    // The item's present record supplies the class for the new record and, if the named-properties
    // bit is set, the list of names to ask for. Failing to get it is tolerated: the class stays 0
    // and no names are asked for.
    BYTE* Held = NULL;
    WORD RecordType = 0;
    WString Names;
    if (SUCCEEDED(LvxInfo_FromItemObject(pItemDisp, &Held))) {
        RecordType = Lvx_Get16(Held + LvxAtClass);
        if ((fPropIdsCore & CoreNamedProperties) != 0)
            FormatItemPropertyNames(Names, Held);
        GlobalFree(Held);
    }
    int Result = ReadItemProperties(pItemDisp, (DWORD)fPropIdsCore, (DWORD)fPropIds,
                                    Names.IsEmpty() ? NULL : Names.GetText());
    if (Result != 0) {
        status = Result;
        return Answer(Result, Status);
    }
    BYTE* Record = NULL;
    // Packs what the read has just left in propsStorage, so no other read may come between the
    // two.
    if (PropertyTable_BuildRecord(propsStorage, RecordType, &Record) != 0)
        return Answer(LVOSTR_E_FAIL, Status);
    // GiveRecord frees Record.
    return GiveRecord(pItemDisp, Record, Status);
}

// The setter's start frame of SetProps and SetSchema; the item (NULL for
// the schema) is re-pointed to a new version the reply names.
HRESULT CGatewayHandler::RunSetter(CLvXmlPropSetter* setter, IDispatch* item, LONG* Status)
{
    if (setter == NULL)
        return Answer(LVOSTR_E_SYSRES, Status);
    std::u16string Base = UrlBase();
    LONG Started = 0;
    HRESULT Hr = item != NULL ? StartItemRequest(setter, Base.c_str(), item, &Started)
                              : StartRequestFrom(setter, Base.c_str(), ItemClassServer, 0, 0, &Started);
    if (Hr != S_OK)
        return Answer(Started, Status);
    // In asynchronous mode the call ends as soon as the request has started, with status 0. The
    // final result is not known yet, so the item is not re-pointed here.
    if (settings != NULL && settings->Asynchronous != 0)
        return Answer(0, Status);
    LONG Final = 0;
    AwaitCompletion(&Final);
    // Only a successful write whose reply names a version moves the item; a schema change has no
    // item and skips this.
    if (Final == 0 && item != NULL && replyType == ItemClassVersion && replyHandle != 0) {
        WCHAR Reply[96];
        LVXITEM_NumericHandleOfCustomClass(replyType, (DWORD)replyHandle).Format(Reply, NULL, 96);
        // The handles are compared as texts, and an item that already names the version in the
        // reply is left unwritten.
        if (ItemLibrary_GetText(item, u"Handle").Compare(Reply) != 0) {
            ItemLibrary_PutLong(item, u"TypeNum", replyType);
            ItemLibrary_PutLong(item, u"HandleNum", replyHandle);
        }
    }
    return Answer(Final, Status);
}

HRESULT CGatewayHandler::SetProps(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, LONG* Status)
{
    // The setter exists only for the XML interface, so there is no form command to fall back on as
    // there is for reading.
    if (!UsesXmlInterface())
        return Answer(LVOSTR_E_FAIL, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    if (!ItemLibrary_AnswersItemObj(pItemDisp))
        return E_POINTER;
    LvxPropertySet Properties;
    int Error = 0;
    // Collecting happens before any request exists, so its error is stored as the handler's status
    // and also answered directly.
    if (!CollectItemUploadProperties((DWORD)fPropIdsCore, (DWORD)fPropIds, pItemDisp, &Properties, &Error)) {
        status = Error;
        return Answer(Error, Status);
    }
    // The access data must say whether the collected texts were converted before the setter is
    // created with it.
    accessData->utf8 = Properties.Converted;
    auto* Setter = new (std::nothrow) CLvXmlPropSetter(accessData, this, settings);
    if (Setter != NULL)
        Setter->TakeProperties(&Properties);
    return RunSetter(Setter, pItemDisp, Status);
}

HRESULT CGatewayHandler::SetSchema(LONG, IDispatch* pSchemaDisp, LONG* Status)
{
    if (!UsesXmlInterface())
        return Answer(LVOSTR_E_FAIL, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    if (!ItemLibrary_AnswersItemObj(pSchemaDisp))
        return E_POINTER;
    BYTE* Record = NULL;
    LvxInfoEditor* Editor = NULL;
    LvxPropertySet Changes;
    // Each step needs the one before: the record, the editor opened on it, then the changes. The
    // chain stops at the first failure, and the cleanup below runs either way, closing the editor
    // before the record under it is freed.
    BOOL Collected = SUCCEEDED(LvxInfo_FromItemObject(pSchemaDisp, &Record)) &&
                     (Editor = LvxInfoEditor_Open(Record)) != NULL &&
                     LvxPropertySet_CollectProperty(ServerSchemaWord, pSchemaDisp, Editor, 0, &Changes) != 0;
    LvxInfoEditor_Close(Editor);
    if (Record != NULL)
        GlobalFree(Record);
    if (!Collected)
        return Answer(LVOSTR_E_BADPARAM, Status);
    auto* Setter = new (std::nothrow) CLvXmlPropSetter(accessData, this, settings);
    if (Setter != NULL)
        Setter->TakeProperties(&Changes);
    // A NULL item makes RunSetter address the server itself, class ItemClassServer with number 0.
    return RunSetter(Setter, NULL, Status);
}

HRESULT CGatewayHandler::GetSchema(LONG, IDispatch* pSchemaDisp, LONG* Status)
{
    if (!ItemLibrary_AnswersItemObj(pSchemaDisp))
        return E_POINTER;
    if (ItemLibrary_GetLong(pSchemaDisp, u"TypeNum") == ItemClassUnknown)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // The item's own record names the class whose schema is read.
    BYTE* Held = NULL;
    if (FAILED(LvxInfo_FromItemObject(pSchemaDisp, &Held)))
        Held = NULL;
    // One word carries the item's record in and the schema record out. After the read, whatever it
    // holds belongs to this function, which frees it on failure or passes it to GiveRecord.
    ULONG_PTR Record = (ULONG_PTR)Held;
    int Result = ReadServerSchema(&Record);
    if (Result != 0 || Record == 0) {
        if (Record != 0)
            GlobalFree((BYTE*)Record);
        // The reader's own code is not passed on: a failed read and a read without a record give
        // the same answer.
        return Answer(LVOSTR_E_FAIL, Status);
    }
    return GiveRecord(pSchemaDisp, (BYTE*)Record, Status);
}

// ---- The list form ----

HRESULT CGatewayHandler::GetPropsObsolete(LONG* pPropCount, VARIANT* pPropNames, VARIANT* pPropValues,
                                          VARIANT* pPropDispNames, LONG nObjType, LONG nObjHandle, BSTR pszServerUrl,
                                          BSTR pszAuthToken, BSTR pszProxyAddr, LONG* Status)
{
    // Handled ahead of the busy check and ApplyServer, so the connection's values can be read
    // while a request is running and the server arguments are ignored.
    if (nObjType == ObjType_Gateway) {
        // The connection's own values; the password stays in the access data.
        PropertyTable Own;
        BOOL Filled;
        if (nObjHandle == CredentialsHandle) {
            DWORD Method = accessData != NULL ? (accessData->flags >> MethodShift) & MethodMask : 0;
            const WCHAR* Names[] = {u"Method", u"UserName", u"Password", u"Domain", u"Realm"};
            std::u16string Values[] = {Method < sizeof MethodNames / sizeof MethodNames[0] ? MethodNames[Method] : u"",
                                       accessData != NULL ? accessData->userName : u"", u"",
                                       accessData != NULL ? accessData->domain : u"",
                                       accessData != NULL ? accessData->webRealm : u""};
            Filled = Own.Allocate(5);
            // Filled ends the loop at the first entry that cannot be stored, and the shared test
            // below turns that into LVOSTR_E_SYSRES.
            for (DWORD i = 0; Filled && i < 5; i++)
                Filled = Own.SetName(i, Names[i]) && Own.SetValue(i, Values[i].c_str(), 0);
        } else {
            const WCHAR* Names[] = {u"ServerURL", u"ProxyAddr", u"UserName"};
            std::u16string Values[] = {UrlBase(), accessData != NULL ? accessData->proxyAddress : u"",
                                       accessData != NULL ? accessData->userName : u""};
            const UINT Displays[] = {2443, 2444, 2445};
            Filled = Own.Allocate(3);
            for (DWORD i = 0; Filled && i < 3; i++)
                Filled = Own.SetName(i, Names[i]) && Own.SetValue(i, Values[i].c_str(), Displays[i]);
        }
        if (!Filled || FAILED(PutTable(Own, pPropCount, pPropNames, pPropValues, pPropDispNames)))
            return Answer(LVOSTR_E_SYSRES, Status);
        return Answer(0, Status);
    }
    if (nObjType == ObjType_Unknown)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // Comes after the busy check, so a running request keeps its server data.
    ApplyServer(pszServerUrl, pszAuthToken, pszProxyAddr);
    int ItemType = LVXOBJ_NumericHandle::ItemClassOfObjectType(nObjType);
    // The caller selects the explicit form with a count of -1, a comma-separated name list and two
    // empty VARIANTs. The pointer tests must stay first, since the later ones dereference them.
    // Anything else gets the default selection.
    BOOL Explicit = pPropCount != NULL && pPropNames != NULL && pPropValues != NULL && pPropDispNames != NULL &&
                    *pPropCount == -1 && pPropNames->vt == VT_BSTR && pPropNames->bstrVal != NULL &&
                    pPropValues->vt == VT_EMPTY && pPropDispNames->vt == VT_EMPTY;
    if (Explicit) {
        std::u16string Asked = pPropNames->bstrVal;
        // Core word 1 is the named-properties bit; with an item word of 0, only the names in the
        // list are asked for.
        int Result = ReadObjectProperties(ItemType, nObjHandle, 1, 0, Asked.c_str());
        if (Result != 0)
            return Answer(Result, Status);
        // Every name asked for in order, with its value or an empty one.
        std::vector<std::u16string> Values;
        // The "<=" keeps an empty last name: "a," yields two values, the second empty, and "a,,b"
        // yields three. The caller can therefore match values to names by position.
        for (size_t From = 0; From <= Asked.size();) {
            size_t Comma = Asked.find(u',', From);
            if (Comma == std::u16string::npos)
                Comma = Asked.size();
            std::u16string Name = Asked.substr(From, Comma - From), Value;
            // Names must match exactly, including case. The search does not stop at a match, so a
            // later entry of the same name with a value wins; a name the table lacks gives an
            // empty text.
            for (DWORD i = 0; i < propsStorage.EntryCount; i++)
                if (propsStorage.Names[i] != NULL && Name == propsStorage.Names[i] && propsStorage.Values[i] != NULL)
                    propsStorage.FlattenedValue(i, Value);
            Values.push_back(Value);
            From = Comma + 1;
        }
        // Only the values and the count are written in this form; the caller's name list and
        // display names stay as they were.
        if (FAILED(PutTexts(pPropValues, Values)))
            return Answer(LVOSTR_E_SYSRES, Status);
        *pPropCount = (LONG)Values.size();
        return Answer(0, Status);
    }
    // Starts from the fallback and lets a matching row replace both words: type 2, the server,
    // ends with core 0 and item 0xE0001066, while a type without a row keeps 0x407F6 and 0.
    DWORD Core = OtherTypesCore, Item = 0;
    for (const DefaultSelection& Default : DefaultSelections) {
        if (Default.ObjectType == nObjType) {
            Core = Default.Core;
            Item = Default.Item;
        }
    }
    int Result = ReadObjectProperties(ItemType, nObjHandle, Core, Item, NULL);
    if (Result != 0)
        return Answer(Result, Status);
    if (FAILED(PutTable(propsStorage, pPropCount, pPropNames, pPropValues, pPropDispNames)))
        return Answer(LVOSTR_E_SYSRES, Status);
    return Answer(0, Status);
}
