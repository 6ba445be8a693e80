/*
 * Decides whether a check-in task has to show a form and creates the automation service that shows
 * it. OpenUIService walks the handlers stored for a task, picks the first suitable one and hands
 * it the task, the server and the owner window before returning it. IsCheckinFormRequired turns
 * the task name into a short list of item types, then tests each type against the items and the
 * server's classes. Both work on OwnerServer. Items, schemas and class lists are read through
 * IDispatch enumerators, where a failed step ends the walk as if the list were over.
 */
#include "servermap/checkinservicemanager.h"

#include "confkit.h"
#include "itemcat.h"
#include "support/bstring.h"
#include "support/dispatch.h"
#include "support/filesbelow.h"
#include "support/fileutil.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <string>

const WCHAR DefaultCheckinUIService[] = u"LvWebCheckinUI.CheckinUIService";

namespace {

// CollectItemTypes stops at this many types; the tasks with a fixed choice use at most two.
constexpr int MaxTypes = 8;
constexpr DWORD HandlerTextChars = 81;
// Bit 0 of the shared LvKvt flags: every check-in shows its form.
constexpr DWORD KvtAlwaysCheckinForm = 0x1;
// GetStateInfo: the state bit of a mail message that carries documents.
constexpr LONG MailCarriesDocuments = 0x100;

VARIANT LongVariant(LONG value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_I4;
    V.lVal = value;
    return V;
}

// The BSTR stays the caller's.
VARIANT TextVariant(BSTR text)
{
    // The result must not go through VariantClear, which would free a string the caller still
    // owns.
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_BSTR;
    V.bstrVal = text;
    return V;
}

VARIANT DispatchVariant(IDispatch* object)
{
    // No reference is added, so the object has to outlive the variant and the variant must not be
    // cleared.
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_DISPATCH;
    V.pdispVal = object;
    return V;
}

// The flags may be left out or come as a plain boolean: a true VT_BOOL means
// CheckinFormCustomSubclass alone, a VT_I4 gives its bits as they are, and other types count as no
// flags.
LONG FlagsOf(const VARIANT* flags)
{
    if (flags == NULL)
        return 0;
    if (flags->vt == VT_BOOL)
        return flags->boolVal != VARIANT_FALSE ? CheckinFormCustomSubclass : 0;
    if (flags->vt == VT_I4)
        return flags->lVal;
    return 0;
}

bool AlwaysFormFlagSet()
{
    // A configuration object that cannot be created or read counts as the bit being off, so the
    // form then depends on the items alone.
    LvComPtr<ILvKvtConfigObject> Config;
    if (FAILED(CoCreateInstance(CLSID_ConfigObject, NULL, CLSCTX_INPROC_SERVER, IID_ILvKvtConfigObject,
                                Config.PutVoid())))
        return false;
    DWORD Flags = 0;
    return SUCCEEDED(Config->GetKvtGlobalFlags(&Flags)) && (Flags & KvtAlwaysCheckinForm) != 0;
}

bool IsTask(const WCHAR* task, const WCHAR* name) { return _wcsicmp(task, name) == 0; }

// The text after a task word that names a class, NULL when the task is
// another or the word alone.
const WCHAR* ClassAfter(const WCHAR* task, const WCHAR* word)
{
    // Case is ignored and only the start is compared: the bare task NewObject gives NULL for the
    // word NewObject, while NewObject with a handle text behind it gives a pointer to that text
    // inside task.
    size_t Length = wcslen(word);
    if (_wcsnicmp(task, word, Length) != 0 || task[Length] == 0)
        return NULL;
    return task + Length;
}

// The class of a handle text as the only type to examine; E_INVALIDARG
// for the client, the server and unknown classes.
HRESULT TypeOfHandleText(const WCHAR* text, LONG* types, int* count)
{
    LVXITEM_StringHandleOfCustomClass Handle(text);
    int Type = Handle.GetType();
    if (Type < ItemClassCollection || Type == ItemClassUnknown)
        return E_INVALIDARG;
    types[0] = Type;
    *count = 1;
    return S_OK;
}

// Fills the two objects a service has to expose: Client takes the library name and window handle,
// RequestData the task and server. A service without either object is refused with E_UNEXPECTED,
// and the first put that fails ends the set-up.
HRESULT PrepareService(IDispatch* service, BSTR task, IServer* owner)
{
    LvVariant Client;
    LV_RETURN_IF_FAILED(Dispatch_GetProperty(service, u"Client", Client.Put()));
    LV_RETURN_HR_IF(E_UNEXPECTED, Client.Get()->vt != VT_DISPATCH || Client.Get()->pdispVal == NULL);
    LvBstr Library(u"LVSvrMap.CheckinServiceManager");
    LV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, Library.Get());
    LV_RETURN_IF_FAILED(Dispatch_PutProperty(Client.Get()->pdispVal, u"Library", TextVariant(Library.Get())));
    LONG Owner = 0;
    LV_RETURN_IF_FAILED(owner->get_OwnerHwnd(&Owner));
    LV_RETURN_IF_FAILED(Dispatch_PutProperty(Client.Get()->pdispVal, u"WindowHandle", LongVariant(Owner)));
    LvVariant Request;
    LV_RETURN_IF_FAILED(Dispatch_GetProperty(service, u"RequestData", Request.Put()));
    LV_RETURN_HR_IF(E_UNEXPECTED, Request.Get()->vt != VT_DISPATCH || Request.Get()->pdispVal == NULL);
    LV_RETURN_IF_FAILED(Dispatch_PutProperty(Request.Get()->pdispVal, u"Task", TextVariant(task)));
    LvComPtr<IDispatch> Server;
    LV_RETURN_IF_FAILED(owner->QueryInterface(IID_IDispatch, Server.PutVoid()));
    return Dispatch_PutProperty(Request.Get()->pdispVal, u"Server", DispatchVariant(Server.Get()));
}

// The caller's pointer is written only after PrepareService succeeds, so a service that is half
// set up is released here and not handed out.
HRESULT CreateService(const WCHAR* progId, BSTR task, IServer* owner, IDispatch** out)
{
    CLSID Clsid;
    LV_RETURN_IF_FAILED(CLSIDFromProgID(progId, &Clsid));
    LvComPtr<IDispatch> Service;
    LV_RETURN_IF_FAILED(CoCreateInstance(Clsid, NULL, CLSCTX_ALL, IID_IDispatch, Service.PutVoid()));
    LV_RETURN_IF_FAILED(PrepareService(Service.Get(), task, owner));
    *out = Service.Detach();
    return S_OK;
}

// Calls visit for each item of a list from its start until visit answers
// true; whether one did.
template <typename Visit> bool AnyItem(IDispatch* list, Visit visit)
{
    // Status is the enumerator's answer: zero lets the loop go on, anything else ends it. The
    // reset lets callers walk the same list once per type, each time from the start.
    LONG Status = 0;
    if (FAILED(Dispatch_CallForNumber(list, u"reset", {}, &Status)))
        return false;
    while (Status == 0) {
        LvComPtr<IDispatch> Item;
        // A failed step or an empty item ends the walk, so callers see an error as a list without
        // a match.
        if (FAILED(Dispatch_NextItem(list, &Status, Item.Put())) || !Item)
            break;
        if (visit(Item.Get()))
            return true;
    }
    return false;
}

// The number property of an object; fallback when it has none.
LONG NumberOf(IDispatch* object, const WCHAR* name, LONG fallback)
{
    LvVariant Value;
    // Only S_OK counts; another success code also gives the fallback.
    return Dispatch_GetProperty(object, name, VT_I4, Value.Put()) == S_OK ? Value.Get()->lVal : fallback;
}

bool FlagOf(IDispatch* object, const WCHAR* name)
{
    LvVariant Value;
    // A property that cannot be read as a boolean counts as false.
    return Dispatch_GetProperty(object, name, VT_BOOL, Value.Put()) == S_OK && Value.Get()->boolVal != VARIANT_FALSE;
}

// The items as an item enumerator: E_INVALIDARG for anything else.
HRESULT AsItemList(IDispatch* items)
{
    // Only support for the interface is tested; the pointer is dropped and callers go on through
    // IDispatch.
    LvComPtr<IUnknown> List;
    if (items == NULL || FAILED(items->QueryInterface(IID_IEnumObj, List.PutVoid())))
        return E_INVALIDARG;
    return S_OK;
}

// Whether the items hold one of the type: the type itself, for documents
// also mail messages and local paths of files (or of folders with files
// below), for collections local paths of folders.
bool ItemsHoldType(IDispatch* items, LONG type)
{
    return AnyItem(items, [type](IDispatch* item) {
        // An item without a readable TypeNum gets -1 and goes on to the path tests on its Name.
        LONG ItemType = NumberOf(item, u"TypeNum", -1);
        if (ItemType == type)
            return true;
        if (type == ItemClassFile && ItemType == ItemClassMailMessage)
            return true;
        if (type != ItemClassFile && type != ItemClassCollection)
            return false;
        LvBstr Name;
        if (Dispatch_GetStringProperty(item, u"Name", Name.Put()) != S_OK || Name.Get() == NULL)
            return false;
        if (type == ItemClassFile)
            return File_Exists(Name.Get()) || HasFilesBelow(Name.Get());
        return File_IsDirectory(Name.Get()) != FALSE;
    });
}

// A class name list ("," between names) names the class of the type.
bool ListNamesType(const WCHAR* list, LONG type)
{
    LVXITEM_NumericHandleOfCustomClass Handle(type);
    std::u16string Name = Handle.GetClassName();
    // An empty name would match an empty entry, such as the one between two adjoining commas.
    if (Name.empty())
        return false;
    std::u16string All = list;
    size_t Start = 0;
    // Entries are compared as they stand, so case and blanks count. For "A,BC" the size is 4: the
    // first pass compares characters 0 to 1 and moves Start to 2, the second finds no comma and
    // compares 2 to 4, and Start 5 ends the loop.
    while (Start <= All.size()) {
        size_t End = All.find(u',', Start);
        if (End == std::u16string::npos)
            End = All.size();
        if (All.compare(Start, End - Start, Name) == 0)
            return true;
        Start = End + 1;
    }
    return false;
}

}  // namespace

// Handlers are tried in order from Handler0, and the first to pass the tests decides: if creating
// it fails, that error is returned and later handlers are not tried.
HRESULT CCheckinServiceManager::OpenUIService(BSTR TaskId, VARIANT* ServiceId, IDispatch** UIService)
{
    LV_RETURN_IF_FAILED(Lv_OutParam(UIService));
    if (TaskId == NULL || TaskId[0] == 0)
        return E_INVALIDARG;
    if (!OwnerServer)
        return E_UNEXPECTED;
    std::u16string TaskKey = std::u16string(u"LVKVT\\Helpers\\") + TaskId;
    DWORD Count;
    {
        LVClientRegistryKey Task(TaskKey.c_str());
        Count = Task.QueryDword(u"Count", 0);
    }
    // A Count of 0, which a missing value gives too, still runs one pass over Handler0, and only
    // that pass may fall back to DefaultCheckinUIService. With a Count of 2, Handler0 and Handler1
    // are tried and one without a ProgID is skipped.
    bool DefaultMayStandIn = Count == 0;
    DWORD Handlers = DefaultMayStandIn ? 1 : Count;
    for (DWORD n = 0; n < Handlers; n++) {
        WCHAR Number[16];
        swprintf_s(Number, 16, u"\\Handler%u", n);
        std::u16string HandlerKey = TaskKey + Number;
        LVClientRegistryKey Handler(HandlerKey.c_str());
        WCHAR ProgId[HandlerTextChars] = {};
        Handler.QueryStringOrEmpty(u"ProgID", HandlerTextChars, ProgId);
        const WCHAR* Chosen = ProgId;
        if (ProgId[0] == 0) {
            if (!DefaultMayStandIn)
                continue;
            Chosen = DefaultCheckinUIService;
        }
        // The caller's filter applies only when it is a string, and it binds the default service
        // too. A NULL string is compared as an empty one, so it matches a handler whose ServiceID
        // is empty.
        if (ServiceId != NULL && ServiceId->vt == VT_BSTR) {
            WCHAR Service[HandlerTextChars] = {};
            Handler.QueryStringOrEmpty(u"ServiceID", HandlerTextChars, Service);
            if (_wcsicmp(Service, ServiceId->bstrVal != NULL ? ServiceId->bstrVal : u"") != 0)
                continue;
        }
        return CreateService(Chosen, TaskId, OwnerServer.Get(), UIService);
    }
    return E_UNEXPECTED;
}

// Reads the flags, derives the types from the task, then examines type by type. A true Result
// comes with S_FALSE when the shared setting forced the form before any class was examined, and
// with S_OK when a class asked for it.
HRESULT CCheckinServiceManager::IsCheckinFormRequired(BSTR TaskId, VARIANT* ItemsToCheckIn, VARIANT* ICFRFlags,
                                                      VARIANT_BOOL* Result)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, Result);
    *Result = VARIANT_FALSE;
    LONG Flags = FlagsOf(ICFRFlags);
    bool AlwaysForm = !(Flags & CheckinFormIgnoreAlways) && AlwaysFormFlagSet();
    // Stays NULL when the caller passes a class name list, which has no items to collect types
    // from.
    IDispatch* Items = ItemsToCheckIn != NULL && ItemsToCheckIn->vt == VT_DISPATCH ? ItemsToCheckIn->pdispVal : NULL;

    // Documents are the type to examine when the task is missing or not one of those below.
    LONG Types[MaxTypes] = {ItemClassFile};
    int Count = 1;
    const WCHAR* Task = TaskId != NULL && TaskId[0] != 0 ? TaskId : NULL;
    const WCHAR* ClassText = NULL;
    bool AskAlways = false;
    if (Task == NULL) {
    } else if (IsTask(Task, u"BulkCheckin")) {
        Types[Count++] = ItemClassCollection;
        AskAlways = true;
    } else if (IsTask(Task, u"DocCheckin")) {
        AskAlways = true;
    } else if (IsTask(Task, u"NewObject") || IsTask(Task, u"BulkAdd")) {
        // The types are refilled from the items here, overwriting the document preset. Without an
        // item enumerator, or with one that yields no type, the call fails with E_INVALIDARG.
        Count = Items != NULL ? CollectItemTypes(Items, (Flags & CheckinFormMailAsDocument) != 0, Types, MaxTypes) : 0;
        if (Count == 0)
            return E_INVALIDARG;
        AskAlways = true;
    } else if ((ClassText = ClassAfter(Task, u"NewObject")) != NULL ||
               (ClassText = ClassAfter(Task, u"BulkAdd")) != NULL) {
        LV_RETURN_IF_FAILED(TypeOfHandleText(ClassText, Types, &Count));
        AskAlways = true;
    } else if (IsTask(Task, u"SetDefaultProps")) {
        // AskAlways stays false for the SetDefaultProps tasks, so the shared setting cannot force
        // a form for them.
        Types[Count++] = ItemClassCollection;
    } else if ((ClassText = ClassAfter(Task, u"SetDefaultProps")) != NULL) {
        LV_RETURN_IF_FAILED(TypeOfHandleText(ClassText, Types, &Count));
    }
    if (AskAlways && AlwaysForm) {
        *Result = VARIANT_TRUE;
        return S_FALSE;
    }

    for (int i = 0; i < Count; i++) {
        LONG Type = Types[i];
        bool Found = false;
        if (ItemsToCheckIn != NULL && ItemsToCheckIn->vt == VT_DISPATCH) {
            // An object that is no item enumerator fails the whole call instead of counting as an
            // empty list.
            LV_RETURN_IF_FAILED(AsItemList(Items));
            Found = ItemsHoldType(Items, Type);
        }
        else if (ItemsToCheckIn != NULL && ItemsToCheckIn->vt == VT_BSTR && ItemsToCheckIn->bstrVal != NULL)
            Found = ListNamesType(ItemsToCheckIn->bstrVal, Type);
        // A required property matters only when an item of its class is being checked in, so the
        // schema is not fetched for types that were not found.
        if (Found && ClassHasRequiredProperty(OwnerServer.Get(), Type, (Flags & CheckinFormIgnoreDefaults) != 0)) {
            *Result = VARIANT_TRUE;
            return S_OK;
        }
        // This test does not look at Found: a class derived from the type asks for the form even
        // when no item of the type is present.
        if ((Flags & CheckinFormCustomSubclass) && HasCustomSubclass(OwnerServer.Get(), Type)) {
            *Result = VARIANT_TRUE;
            return S_OK;
        }
    }
    return S_OK;
}

// The count must be at least 1, because the first type is stored before the limit is tested. An
// empty list and an object that is no enumerator both give 0.
int CollectItemTypes(IDispatch* items, bool mailAsDocument, LONG* types, int count)
{
    if (FAILED(AsItemList(items)))
        return 0;
    int Held = 0;
    AnyItem(items, [&](IDispatch* item) {
        LvVariant Type;
        if (Dispatch_GetProperty(item, u"TypeNum", VT_I4, Type.Put()) != S_OK)
            return false;
        LONG Number = Type.Get()->lVal;
        for (int i = 0; i < Held; i++)
            if (types[i] == Number)
                return false;
        types[Held++] = Number;
        // Held has just grown, so the room is tested again: with a count of 8, a mail message
        // stored as the eighth type adds no document type.
        if (Number == ItemClassMailMessage && mailAsDocument && Held < count) {
            LONG State = 0;
            if (SUCCEEDED(Dispatch_CallForNumber(item, u"GetStateInfo", {LongVariant(MailCarriesDocuments)}, &State)) &&
                (State & MailCarriesDocuments))
                types[Held++] = ItemClassFile;
        }
        // Answering true stops the walk once the array is full, which keeps the next store inside
        // it.
        return Held >= count;
    });
    return Held;
}

// Creates an object of the class through the server and walks the property definitions in its
// SchemaEnumerator. If the object or the schema cannot be had, the answer is false.
bool ClassHasRequiredProperty(IServer* server, int type, bool ignoreWithDefault)
{
    if (server == NULL)
        return false;
    LVXITEM_NumericHandleOfCustomClass Handle(type);
    LvBstr ClassName(Handle.FormatStatic());
    LvComPtr<IDispatch> Item;
    if (ClassName.Get() == NULL || FAILED(server->CreateObject(ClassName.Get(), Item.Put())) || !Item)
        return false;
    LvVariant Schema;
    if (Dispatch_GetProperty(Item.Get(), u"SchemaEnumerator", VT_DISPATCH, Schema.Put()) != S_OK ||
        Schema.Get()->pdispVal == NULL)
        return false;
    return AnyItem(Schema.Get()->pdispVal, [ignoreWithDefault](IDispatch* property) {
        if (FlagOf(property, u"IsSystem") || !FlagOf(property, u"IsRequired"))
            return false;
        LvVariant Default;
        // A default counts as present when DefaultValue reads with S_OK, whatever the value. Such
        // a property is passed over with ignoreWithDefault; without that flag DefaultValue is not
        // read at all.
        return !(ignoreWithDefault && Dispatch_GetProperty(property, u"DefaultValue", Default.Put()) == S_OK);
    });
}

bool HasCustomSubclass(IServer* server, int type)
{
    LONG Version = 0;
    if (server == NULL || FAILED(server->get_Version(&Version)) || Version < 0x30001)
        return false;
    LvBstr Name(u"ClassEnumerator");
    LvComPtr<IDispatch> Classes;
    if (Name.Get() == NULL || FAILED(server->CreateObject(Name.Get(), Classes.Put())) || !Classes)
        return false;
    return AnyItem(Classes.Get(), [type](IDispatch* item) {
        // The fallbacks differ so that incomplete entries do not match: a missing BaseTypeNum
        // gives -1, and a missing TypeNum gives the type itself, which fails the second test. That
        // test also keeps out a class listed as its own base.
        return NumberOf(item, u"BaseTypeNum", -1) == type && NumberOf(item, u"TypeNum", type) != type;
    });
}
