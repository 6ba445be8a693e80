// The handler's operations that change one server object: delete, rename,
// set and remove properties, create a collection or the object an item
// describes, move, copy and disown.
// Each follows the start frame (busy check, server address, token and
// proxy, handle resolution) and starts the XML form of its request where
// the server has the XML interface.
#include "gateway/handler/gatewayhandler.h"

#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/objects/lvobjcreate.h"
#include "gateway/objects/objectrequests.h"
#include "gateway/objects/propsetter.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxpropset.h"

#include <new>
#include <vector>

namespace {

constexpr LONG ObjType_Document = 0;
constexpr LONG ObjType_Gateway = 3;
// The operations below that take an object type refuse this one with LVOSTR_E_BADPARAM;
// InitiateSetProps first lets a call with no properties through.
constexpr LONG ObjType_Unknown = 12;
// These negative values stand in for a handle and tell where the object is named, so they must be
// resolved before a request is started with a number.
constexpr LONG HandleFromUrl = -3;
constexpr LONG HandleFromText = -2;
constexpr LONG HandleFromItem = -4;
// Servers before 5.0 cannot take an object out of one parent alone.
constexpr DWORD FirstVersionWithSource = 0x50000;

int ItemTypeOf(LONG objectType) { return LVXOBJ_NumericHandle::ItemClassOfObjectType(objectType); }

// The parent an object of the type has unless told otherwise.
int DefaultParentType(int itemType) { return LVXITEM_NumericHandle(itemType).GetParentType(TRUE); }

// A parent argument: -3 from the URL's parameter, else the number with the
// default type. FALSE when the URL lacks it.
BOOL ResolveParent(LONG handle, WString& url, const WCHAR* parameter, int defaultType, int* type, int* number)
{
    *type = defaultType;
    *number = handle;
    // Only -3 can fail. A plain 25 comes back as 25 with the default type and the URL unread, so a
    // parent of another type has to be named in the URL.
    return handle != HandleFromUrl || SUCCEEDED(ExtractUrlHandle(url, parameter, type, number));
}

// The object an operation names: -4 with object type 0 the item object's,
// else the handle with the object type's item type; FALSE without an item
// object.
BOOL ObjectOf(IDispatch* itemObject, LONG objectType, LONG handle, int* type, int* number)
{
    *type = ItemTypeOf(objectType);
    *number = handle;
    // With an object type other than 0, -4 is not special and passes through as an ordinary
    // number.
    if (handle != HandleFromItem || objectType != ObjType_Document)
        return TRUE;
    if (itemObject == NULL)
        return FALSE;
    *type = ItemLibrary_GetLong(itemObject, u"TypeNum");
    *number = ItemLibrary_GetLong(itemObject, u"HandleNum");
    return TRUE;
}

// The request started; one for the item object is named by the item's
// title and handle, in place of the command's own name, before it goes
// online: the window's thread may take its first step, which reads the
// name, before the start returns here.
HRESULT StartNamed(CGatewayHandler* handler, CLvObject* request, BOOL fromItem, int type, int number, DWORD flags,
                   LONG* Status)
{
    // Without a request there is nothing to name, and NULL goes on to StartRequest.
    if (request != NULL && fromItem)
        request->NameAfterItem(handler->itemObject);
    return handler->StartRequest(request, type, number, flags, Status);
}

// Classes that may stand in several parents: documents to bulletins, users,
// mail messages to weblogs, custom classes.
BOOL MayBeDisowned(int type)
{
    // The first two ranges include both ends. The custom range leaves out ItemClassCustomBase
    // itself and ends at 255.
    return (type >= ItemClassCollection && type <= ItemClassSavedQuery) || type == ItemClassUser ||
           (type >= ItemClassMailMessage && type <= ItemClassWeblog) || (type > ItemClassCustomBase && type < 256);
}

// Among the item's parents the one it leaves and, last found, another; FALSE
// without either.
BOOL FindOtherParent(IDispatch* item, int fromType, int fromNumber, int* otherType, int* otherNumber)
{
    VARIANT Parents;
    VariantInit(&Parents);
    if (FAILED(ItemLibrary_Call(item, u"EnumObjects", DISPATCH_METHOD, {ItemLibrary_Long(1)}, &Parents)) ||
        Parents.vt != VT_DISPATCH || Parents.pdispVal == NULL) {
        // Cleared on this path too, as the call may have succeeded with a result of another type
        // that still owns memory.
        VariantClear(&Parents);
        return FALSE;
    }
    BOOL FoundFrom = FALSE, FoundOther = FALSE;
    ItemLibrary_ForEachItem(Parents.pdispVal, [&](IDispatch* Parent) {
        int Type = ItemLibrary_GetLong(Parent, u"TypeNum"), Number = ItemLibrary_GetLong(Parent, u"HandleNum");
        // Type and number must both match, since parents of different types can carry the same
        // number.
        if (Type == fromType && Number == fromNumber) {
            FoundFrom = TRUE;
        } else {
            FoundOther = TRUE;
            *otherType = Type;
            *otherNumber = Number;
        }
        return S_OK;
    });
    VariantClear(&Parents);
    // Both are required. An item in parents 10, 11 and 12 that leaves 10 gives 12, the last other
    // one seen; an item in 10 alone gives FALSE, so it is not left without a parent. The output
    // arguments may have been written even when the result is FALSE.
    return FoundFrom && FoundOther;
}

// A handle as the address parameters write it (documents as File).
WString HandleText(int type, int number)
{
    // The class text and the number are joined by a hyphen, so document 25 becomes File-25.
    WString Text = LVHandleHttpStringT(type);
    WString Number;
    Number.Format(u"-%d", number);
    Text.Append(Number.GetText());
    return Text;
}

WString UrlOf(BSTR text)
{
    // A copy of the caller's text, which the handle lookups can work on without touching the
    // argument; NULL becomes an empty string.
    WString Url;
    Url.Assign(text != NULL ? text : u"");
    return Url;
}

// The pointer is borrowed: it holds only while the WString lives unchanged and must not be freed.
// The empty case is a plain literal without a BSTR's length prefix, so receivers must read the
// text up to its NUL and not ask SysStringLen.
BSTR TextOf(WString& text) { return (BSTR)(text.IsEmpty() ? u"" : text.GetText()); }

}  // namespace

HRESULT CGatewayHandler::InitiateDelete(LONG nObjType, LONG nLvHandle, BSTR pszServerUrl, BSTR pszAuthToken,
                                        BSTR pszProxyServer, LONG* Status)
{
    if (nObjType == ObjType_Unknown)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    WString Url = UrlOf(pszServerUrl);
    int Type = 0, Number = 0;
    // The item object counts only with object type 0, the same condition ObjectOf uses for move
    // and copy.
    BOOL FromItem = nLvHandle == HandleFromItem && nObjType == ObjType_Document;
    if (FAILED(ResolveHandle(nLvHandle, Url, ItemTypeOf(nObjType), FromItem, &Type, &Number)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    // When the handle was looked up, the object found decides the type and the caller's nObjType
    // no longer holds. The result travels to the request as its flags.
    LONG ObjType = nObjType;
    if (FromItem || nLvHandle == HandleFromUrl || nLvHandle == HandleFromText)
        ObjType = ObjTypeOfItemType(Type);
    // A source parent is looked for only when the object itself came from the URL. The number
    // stays 0 otherwise, which below means that no parent is set.
    int SourceType = 0, SourceNumber = 0;
    // A named source asks for removal from that one parent, so an older server gets an error here
    // instead of a delete with a wider effect.
    if (nLvHandle == HandleFromUrl && ExtractUrlHandle(Url, u"?SOURCE=", &SourceType, &SourceNumber) == S_OK &&
        accessData->versionNumber < FirstVersionWithSource)
        return Answer(LVOSTR_E_BADPARAM, Status);
    ApplyServer(TextOf(Url), pszAuthToken, pszProxyServer);
    CLvObjectTrasher* Request = UsesXmlInterface() ? new (std::nothrow) CLvXmlTrasher(accessData, this, settings)
                                                   : new (std::nothrow) CLvObjectTrasher(accessData, this, settings);
    // A delete has no target, so the destination carries the parent the object is to leave.
    if (Request != NULL && SourceNumber != 0)
        Request->SetDestination(SourceType, SourceNumber);
    return StartNamed(this, Request, FromItem, Type, Number, (DWORD)ObjType, Status);
}

HRESULT CGatewayHandler::InitiateRename(LONG nObjType, LONG nLvHandle, BSTR pszNewTitle, BSTR pszServerUrl,
                                        BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status)
{
    if (nObjType == ObjType_Unknown)
        return Answer(LVOSTR_E_BADPARAM, Status);
    // Renaming is done by setting a property, and only the XML request for that exists here, so
    // other servers are refused.
    if (!UsesXmlInterface())
        return Answer(LVOSTR_E_FAIL, Status);
    // Tested before ApplyServer takes over the new address, token and proxy, so a refused call
    // does not change the connection under a running request.
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    ApplyServer(pszServerUrl, pszAuthToken, pszProxyServer);
    CLvXmlPropSetter* Request = new (std::nothrow) CLvXmlPropSetter(accessData, this, settings);
    if (Request != NULL) {
        const WCHAR* Name = u"displayname";
        // A missing title is sent as an empty one, not left out.
        const WCHAR* Title = pszNewTitle != NULL ? pszNewTitle : u"";
        Request->SetProperties(1, &Name, &Title);
    }
    return StartRequest(Request, ItemTypeOf(nObjType), nLvHandle, 0, Status);
}

HRESULT CGatewayHandler::InitiateSetProps(LONG nPropCount, BSTR pPropNames, BSTR pPropValues, LONG nObjType,
                                          LONG nObjHandle, BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyAddr,
                                          LONG* Status)
{
    // Nothing to set: only the connection is taken over.
    if (nObjType == ObjType_Gateway || nPropCount == 0) {
        ApplyServer(pszServerUrl, pszAuthToken, pszProxyAddr);
        // Only a positive handle replaces the stored user; 0 and the negative values leave it.
        if (nObjHandle > 0 && accessData != NULL)
            accessData->userHandle = (DWORD)nObjHandle;
        return Answer(0, Status);
    }
    if (nObjType == ObjType_Unknown)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (!UsesXmlInterface())
        return Answer(LVOSTR_E_FAIL, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    ApplyServer(pszServerUrl, pszAuthToken, pszProxyAddr);
    LvxPropertySet Properties;
    // Names and values are two parallel lists of NUL-separated strings, with nPropCount giving the
    // number of pairs. NULL is passed as an empty text.
    int Built = Properties.AddFromMultiString(nPropCount, pPropNames != NULL ? pPropNames : u"",
                                              pPropValues != NULL ? pPropValues : u"", 0);
    if (Built != 0)
        return Answer(Built, Status);
    CLvXmlPropSetter* Request = new (std::nothrow) CLvXmlPropSetter(accessData, this, settings);
    // The set is a local that ends with this call while the request runs on, so the request has to
    // take the entries over and not refer to the set.
    if (Request != NULL)
        Request->TakeProperties(&Properties);
    return StartRequest(Request, ItemTypeOf(nObjType), nObjHandle, 0, Status);
}

HRESULT CGatewayHandler::InitiateRemoveProps(VARIANT ObjHandle, LONG nPropCount, VARIANT PropNames,
                                             VARIANT PropValues, VARIANT PropType, LONG* Result)
{
    int Type = 0, Number = 0;
    // The object is given either as handle text or as an item object. Any other kind returns
    // E_INVALIDARG with Result unwritten.
    if (ObjHandle.vt == VT_BSTR) {
        LVXITEM_StringHandleOfCustomClass Handle(ObjHandle.bstrVal != NULL ? ObjHandle.bstrVal : u"");
        Type = Handle.GetNumberAndType(&Number);
    } else if (ObjHandle.vt == VT_DISPATCH && ObjHandle.pdispVal != NULL) {
        LvComPtr<IUnknown> Item;
        // The query only proves that the object is an item. Its reference is dropped at once, and
        // the values are read by name through IDispatch.
        if (FAILED(ObjHandle.pdispVal->QueryInterface(IID_IItemObj, Item.PutVoid())) || Item.Get() == NULL)
            return E_INVALIDARG;
        Item.Reset();
        Type = ItemLibrary_GetLong(ObjHandle.pdispVal, u"TypeNum");
        Number = ItemLibrary_GetLong(ObjHandle.pdispVal, u"HandleNum");
    } else {
        return E_INVALIDARG;
    }
    if (Type == ItemClassLVClient || Type == ItemClassServer || Type == ItemClassUnknown)
        return Answer(LVOSTR_E_BADPARAM, Result);
    if (!UsesXmlInterface())
        return Answer(LVOSTR_E_FAIL, Result);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Result);
    // A type argument that is not VT_I4 counts as 0 and is not an error.
    DWORD Flags = PropType.vt == VT_I4 ? (DWORD)PropType.lVal : 0;
    // The mask covers bits 0, 1 and 3. Flags 2 gives 2 and adds the reference flag; flags 4 gives
    // 0 and stays 4.
    if ((Flags & 0xB) != 0)
        Flags |= LvxEntryReference;
    if (PropNames.vt != VT_BSTR)
        return Answer(LVOSTR_E_BADPARAM, Result);
    const WCHAR* Names = PropNames.bstrVal != NULL ? PropNames.bstrVal : u"";
    LvxPropertySet Properties;
    int Built = 0;
    if (PropValues.vt == VT_BSTR) {
        Built = Properties.AddFromMultiString(nPropCount, Names,
                                              PropValues.bstrVal != NULL ? PropValues.bstrVal : u"", Flags);
    } else {
        // Without a value text the names alone make up the set, and Flags is not used.
        std::vector<const WCHAR*> Each;
        // Each step goes past one name and its NUL: for "a", NUL, "bc" and a count of 2 the names
        // start at offsets 0 and 2. The count ends the walk, not an empty name.
        for (const WCHAR* Name = Names; (LONG)Each.size() < nPropCount; Name += wcslen(Name) + 1)
            Each.push_back(Name);
        Built = Properties.AddNames(nPropCount, Each.data()) ? 0 : LVOSTR_E_SYSRES;
    }
    if (Built != 0)
        return Answer(Built, Result);
    CLvXmlPropRemover* Request = new (std::nothrow) CLvXmlPropRemover(accessData, this, settings);
    if (Request != NULL)
        Request->TakeProperties(&Properties);
    return StartRequest(Request, Type, Number, 0, Result);
}

HRESULT CGatewayHandler::InitiateMove(LONG nObjType, LONG nLvHandle, LONG nNewParentHandle, LONG nOldParentHandle,
                                      BSTR pszServerUrl, BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status)
{
    if (nObjType == ObjType_Unknown)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    WString Url = UrlOf(pszServerUrl);
    int Type = 0, Number = 0;
    BOOL FromItem = nLvHandle == HandleFromItem && nObjType == ObjType_Document;
    // For -4 the object comes from the handler's item object, and a call without one is refused
    // before the connection is changed.
    if (!ObjectOf(itemObject, nObjType, nLvHandle, &Type, &Number))
        return Answer(LVOSTR_E_BADPARAM, Status);
    int NewType, NewNumber, OldType, OldNumber;
    // The default comes from the moved object's own type, so both parent numbers are read as that
    // type unless the URL says otherwise.
    int ParentType = DefaultParentType(Type);
    // Both parents may be -3 in one call, as each has its own URL parameter.
    if (!ResolveParent(nNewParentHandle, Url, u"?DESTINATION=", ParentType, &NewType, &NewNumber) ||
        !ResolveParent(nOldParentHandle, Url, u"?SOURCE=", ParentType, &OldType, &OldNumber))
        return Answer(LVOSTR_E_BADPARAM, Status);
    // The local Url is used, not the argument, because the parent lookups received it by a
    // writable reference.
    ApplyServer(TextOf(Url), pszAuthToken, pszProxyServer);
    CLvObjectMover* Request = UsesXmlInterface() ? new (std::nothrow) CLvXmlMover(accessData, this, settings)
                                                 : new (std::nothrow) CLvObjectMover(accessData, this, settings);
    // The order is new parent first, then old; swapping the pairs would reverse the move.
    if (Request != NULL)
        Request->SetMoveTarget(NewType, NewNumber, OldType, OldNumber);
    return StartNamed(this, Request, FromItem, Type, Number, 0, Status);
}

HRESULT CGatewayHandler::InitiateCopy(LONG nObjType, LONG nLvHandle, LONG nNewParentHandle, BSTR pszServerUrl,
                                      BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status)
{
    if (nObjType == ObjType_Unknown)
        return Answer(LVOSTR_E_BADPARAM, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    // Cleared only once the handler is known to be free, but before the arguments are resolved, so
    // a call refused further down has already emptied the list.
    handleList.Clear();
    WString Url = UrlOf(pszServerUrl);
    int Type = 0, Number = 0;
    BOOL FromItem = nLvHandle == HandleFromItem && nObjType == ObjType_Document;
    if (!ObjectOf(itemObject, nObjType, nLvHandle, &Type, &Number))
        return Answer(LVOSTR_E_BADPARAM, Status);
    int NewType, NewNumber;
    // A copy has no old parent, so only the destination is read and a source parameter is not
    // looked for.
    if (!ResolveParent(nNewParentHandle, Url, u"?DESTINATION=", DefaultParentType(Type), &NewType, &NewNumber))
        return Answer(LVOSTR_E_BADPARAM, Status);
    ApplyServer(TextOf(Url), pszAuthToken, pszProxyServer);
    CLvObjectCopier* Request = UsesXmlInterface() ? new (std::nothrow) CLvXmlCopier(accessData, this, settings)
                                                  : new (std::nothrow) CLvObjectCopier(accessData, this, settings);
    if (Request != NULL)
        Request->SetDestination(NewType, NewNumber);
    return StartNamed(this, Request, FromItem, Type, Number, 0, Status);
}


HRESULT CGatewayHandler::InitiateCollectionCreate(LONG nParentHandle, BSTR pszTitle, BSTR pszSummary,
                                                  BSTR pszDescription, BSTR pszKeywords, BSTR pszServerUrl,
                                                  BSTR pszAuthToken, BSTR pszProxyAddr, LONG* Status)
{
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    WString Url = UrlOf(pszServerUrl);
    // These are starting values: a collection inside a collection with the given number. The call
    // below receives all four by pointer and can replace them from the URL or from
    // objectHandleText.
    int ParentType = ItemClassCollection, ParentNumber = nParentHandle;
    int Class = ItemClassCollection, BaseType = ItemClassCollection;
    if (FAILED(ResolveParentAndObjectType(&ParentNumber, &ParentType, Url, WString_Text(objectHandleText), &Class,
                                          &BaseType)))
        return Answer(LVOSTR_E_BADPARAM, Status);
    ApplyServer(TextOf(Url), pszAuthToken, pszProxyAddr);
    CLvObjCollectionCreator* Request = new (std::nothrow) CLvObjCollectionCreator(accessData, this, settings);
    // If the properties cannot be set, the request is deleted here and NULL goes on, so this
    // failure takes the same path as a failed allocation.
    if (Request != NULL && !Request->SetProperties(pszTitle, pszSummary, pszDescription, pszKeywords)) {
        delete Request;
        Request = NULL;
    }
    // The base type goes in the high word and the class in the low one: base 2 with class 300
    // gives 0x0002012C. The mask keeps the class from spilling into the base type.
    DWORD Flags = ((DWORD)BaseType << 16) | ((DWORD)Class & 0xFFFF);
    return StartRequest(Request, ParentType, ParentNumber, Flags, Status);
}

HRESULT CGatewayHandler::InitiateDisown(IDispatch* pItemDisp, LONG nDisowningParentHandle, BSTR pszServerUrl,
                                        BSTR pszAuthToken, BSTR pszProxyServer, LONG* Status)
{
    // The item is tested before its properties are read. There is no busy check here, as
    // InitiateMove and InitiateDelete each make their own.
    if (!ItemLibrary_AnswersItemObj(pItemDisp))
        return E_POINTER;
    int Type = ItemLibrary_GetLong(pItemDisp, u"TypeNum");
    int Number = ItemLibrary_GetLong(pItemDisp, u"HandleNum");
    if (!MayBeDisowned(Type))
        return Answer(LVOSTR_E_BADPARAM, Status);
    WString Url = UrlOf(pszServerUrl);
    int DefaultParent = DefaultParentType(Type);
    int FromType, FromNumber;
    if (!ResolveParent(nDisowningParentHandle, Url, u"?SOURCE=", DefaultParent, &FromType, &FromNumber))
        return Answer(LVOSTR_E_BADPARAM, Status);
    // The item must be in the parent it leaves, and in another one it stays in.
    int OtherType = 0, OtherNumber = 0;
    if (!FindOtherParent(pItemDisp, FromType, FromNumber, &OtherType, &OtherNumber))
        return Answer(LVOSTR_E_FAIL, Status);
    WString Address;
    LONG NewParent = OtherNumber;
    // InitiateMove gives a bare parent number the default type, so OtherNumber can be passed alone
    // only when the other parent has that type. Otherwise type and number are written into the
    // address and -3 tells the move to read them there.
    if (OtherType == DefaultParent) {
        Address.Assign(FromType != DefaultParent ? UrlOf(pszServerUrl).GetText() : TextOf(Url));
    } else {
        Address.Assign(TextOf(Url));
        Address.Append(u"?DESTINATION=");
        Address.Append(HandleText(OtherType, OtherNumber).GetText());
        NewParent = HandleFromUrl;
    }
    LONG ObjType = ObjTypeOfItemType(Type);
    // An older server gets a move instead: an item in 10 and 11 that is to leave 10 is moved from
    // 10 to 11, where it already stands.
    if (accessData->versionNumber < FirstVersionWithSource)
        return InitiateMove(ObjType, Number, NewParent, nDisowningParentHandle, TextOf(Address), pszAuthToken,
                            pszProxyServer, Status);
    // From 5.0 on the delete takes the item out of the source parent alone.
    if (nDisowningParentHandle != HandleFromUrl) {
        Address.Append(u"?SOURCE=");
        Address.Append(HandleText(FromType, FromNumber).GetText());
    }
    // The object is named in the address too, because InitiateDelete looks for a source only when
    // the handle is -3. Document 25 adds ?LVOBJECT=File-25.
    Address.Append(u"?LVOBJECT=");
    Address.Append(HandleText(Type, Number).GetText());
    return InitiateDelete(ObjType, HandleFromUrl, TextOf(Address), pszAuthToken, pszProxyServer, Status);
}

HRESULT CGatewayHandler::InitiateCreateObject(LONG fPropIdsCore, LONG fPropIds, IDispatch* pItemDisp, LONG* Status)
{
    if (!UsesXmlInterface())
        return Answer(LVOSTR_E_FAIL, Status);
    if (IsHandlerBusy())
        return Answer(LVOSTR_E_BUSY, Status);
    if (!ItemLibrary_AnswersItemObj(pItemDisp))
        return E_POINTER;
    // Kept in a local so that the pointer from c_str stays valid while the creator is being built.
    std::u16string Base = UrlBase();
    int Error = 0;
    // The callback writes Error by reference, and the value is read right after, so it has to run
    // within this call.
    int Result = StartBuiltRequest([&](const ItemRequestContext& context) {
        CLvObject* Creator = NULL;
        return CreateContainerCreator(context, pItemDisp, (DWORD)fPropIdsCore, (DWORD)fPropIds, Base.c_str(),
                                      &Creator, &Error);
    });
    // Only a real error replaces lastError; a build without one leaves the earlier value.
    if (Error != 0)
        lastError = Error;
    // The status goes into a local first, so a failed start is reported even when the caller
    // passed no Status.
    LONG Started = 0;
    HRESULT Hr = EndStart(Result, &Started);
    if (Started != 0) {
        // No request may exist after a failed start, so the report takes its name from the item's
        // title.
        WString Title = ItemLibrary_GetText(pItemDisp, u"Title");
        ReportHandlerError(CMDID_HTTP_MKCOL, Started, NULL, WString_Text(Title));
    }
    if (Status != NULL)
        *Status = Started;
    return Hr;
}
