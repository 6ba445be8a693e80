// The class-schema cache refreshed from the server: the server's schema
// list loaded into the item library's enumerator and one cache file
// written per class; the server's versions and the schema version taken
// over. UpdateSchemaCache runs it on a session of its own.
#include "servermap/gateway.h"
#include "servermap/keypaths.h"
#include "servermap/mapalerts.h"
#include "servermap/mapstore.h"
#include "servermap/schemafiles.h"
#include "servermap/server.h"
#include "servermap/sessionstatus.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <ctime>

namespace {

// Seconds that must pass after the newest cache file was written before the schema is fetched
// again.
constexpr DWORD RefreshInterval = 15;
constexpr LONG LoadSchemaList = 110;
// Items of this type carry their class name in the "Class Name" property; for other types the
// item's handle serves as the name.
constexpr LONG ClassListItemType = 16;
constexpr DWORD NoMessageBox = 0x8000;

// For an unknown code the returned pointer leads into other, so other must outlive the use of the
// result.
const WCHAR* FailureText(LONG code, WString& other)
{
    switch (code) {
    case LVOSTR_E_BADDIR: return u"Invalid Cache Directory";
    case LVOSTR_E_CREATEFILE: return u"File Creation Failed";
    case LVOSTR_E_WRITEDATA: return u"Data Write Failed";
    case LVOSTR_E_DATACORRUPTED: return u"Data Corruption";
    default: other.Format(u"Unknown Error Code %d", code); return other.GetText();
    }
}

// A text custom property of an item; FALSE when the item has none.
BOOL CustomText(IItemObj* item, const WCHAR* name, LvBstr& out)
{
    LvBstr Name(name);
    LvVariant Value;
    if (FAILED(item->get_CustomProp(Name.Get(), 1, Value.Put())) || Value.Value.vt != VT_BSTR)
        return FALSE;
    // The string passes to out without a copy. Marking the variant empty afterwards keeps its
    // destructor from freeing the same string a second time.
    out.Attach(Value.Value.bstrVal);
    Value.Value.vt = VT_EMPTY;
    return TRUE;
}

}  // namespace

// Leaves the last failure in the client's registry, with a running count, and then raises the
// console alert. The alert is raised even when the key cannot be created.
void CServer::ReportSchemaCacheFailure(LONG code, const WCHAR* className)
{
    WCHAR Module[MAX_PATH] = {};
    if (GetModuleFileNameW(NULL, Module, MAX_PATH) == 0)
        wcscpy(Module, u"(Unknown)");
    LVClientRegistryKey Record(u"LvOstra\\SchemaCacheError");
    // Read before the new values go in; without a stored count the default 0 makes the first
    // failure number 1.
    DWORD Count = Record.QueryDword(u"ErrorCount", 0);
    Record.Close();
    if (Record.Create() == ERROR_SUCCESS) {
        Record.SetDword(u"ErrorCount", Count + 1);
        Record.SetDword(u"ErrorCode", (DWORD)code);
        Record.SetDword(u"ServerMapId", Handle());
        Record.SetString(Map.Text(SlotTitle).GetText(), u"ServerMapName");
        Record.SetString(Module, u"ModuleName");
        Record.SetString(className, u"ClassName");
    }
    WString Other, Text, Caption;
    Text.FormatResource(5499, Map.Text(SlotTitle).GetText(), Module, FailureText(code, Other));
    Caption.LoadModuleResourceText(5460);
    LvAlertConsole(Text.GetText(), Caption.GetText());
}

void CServer::TakeServerVersion(CGateway& session)
{
    DWORD Version = 0, Revision = 0;
    if (FAILED(session.GetServerVersion(&Version, &Revision)))
        return;
    // Packs the low byte of each half of Version into one word: 0x00050002 becomes 0x0502.
    // RefreshSchema relies on the major part being in the high byte.
    WORD Word = (WORD)(((Version >> 16) & 0xFF) << 8 | (Version & 0xFF));
    // Nothing is taken over when the revision is unchanged and the version is not higher. A
    // different revision is enough for both values to be replaced.
    if (Word <= Map.Get<WORD>(MapVersion) && (WORD)Revision == Map.Get<WORD>(MapRevision))
        return;
    Map.Set<WORD>(MapVersion, Word);
    Map.Set<WORD>(MapRevision, (WORD)Revision);
    if (Options & ServerOptNotStored)
        return;
    LONG Saved = 0;
    Save(&Saved);
    ServerMapKeyPath Key(MapIndexOf(), NULL);
    if (!Key.HasPath())
        return;
    LVClientRegistryKey Entry(Key.Path.c_str());
    // The registry value holds the revision in the high word and the packed version in the low
    // one: revision 7 with 0x0502 is stored as 0x00070502.
    if (Entry.Create() == ERROR_SUCCESS)
        Entry.SetDword(u"Version", (DWORD)(WORD)Revision << 16 | Word);
}

// Fetches the schema list into a temporary file, loads that into an enumerator and writes one
// cache file per class. The session must already be started. S_FALSE means that the cache was too
// fresh to fetch or that loading the list gave S_FALSE.
HRESULT CServer::RefreshSchema(CGateway& session, DWORD flags, BOOL tolerateEmpty)
{
    DWORD Newest = SchemaCache_NewestTime(static_cast<IDispatch*>(GetIServer()));
    // With the newest file at second 1000, a call at 1014 stops here and one at 1015 goes on. A
    // server without files gives 0 and is fetched at once.
    if (Newest != 0 && (DWORD)time(nullptr) < Newest + RefreshInterval)
        return S_FALSE;
    WCHAR Cache[MAX_PATH];
    LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH);
    WString ListFile;
    // The thread id in the name keeps refreshes running on different threads from writing the same
    // list file. Every return after InitiateSchema deletes it first.
    ListFile.Format(u"%s\\SCH%X.TMP", Cache, GetCurrentThreadId());
    LvBstr List(ListFile.GetText());

    LONG Flags = 0;
    get_SessionFlags(&Flags);
    // The flags go over as two words: 0x00030001 is passed as 1 and 3.
    LV_RETURN_IF_FAILED(session.PrepareAccessData(Options, (WORD)Flags, (WORD)((DWORD)Flags >> 16), NULL));
    session.SetRequestTimeout(-2);
    LONG Status = 0;
    HRESULT Hr = session.InitiateSchema(List.Get(), &Status);
    if (Hr == S_OK && Status == 0)
        Hr = session.AwaitCompletion(&Status);
    // Put back before the results are tested, so that neither failure path leaves the session with
    // the changed timeout.
    session.SetRequestTimeout(-1);
    if (FAILED(Hr)) {
        DeleteFileW(List.Get());
        return Hr;
    }
    if (Status != 0) {
        DeleteFileW(List.Get());
        session.GetStatusAndError();
        // The box appears only if no error display is in place and the caller did not forbid it.
        // The result is E_FAIL with or without it.
        if (session.status != 0 && session.status != -1 && !session.HasErrorDisplay() && !(flags & NoMessageBox)) {
            WString Text, Caption;
            Text.FormatResource(5496, session.status, (DWORD)session.error);
            Caption.LoadModuleResourceText(5460);
            MessageBoxW(NULL, Text.GetText(), Caption.GetText(), MB_OK | MB_TOPMOST | MB_TASKMODAL);
        }
        return E_FAIL;
    }
    TakeServerVersion(session);

    LvComPtr<IEnumObj> Classes;
    Hr = CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IEnumObj, Classes.PutVoid());
    if (FAILED(Hr)) {
        DeleteFileW(List.Get());
        return Hr;
    }
    LONG Loaded = 0, Length = 0;
    Hr = Classes->load(LoadSchemaList, List.Get(), &Loaded);
    // The enumerator has taken in the list by now, so the file can go whether or not loading
    // succeeded.
    DeleteFileW(List.Get());
    if (SUCCEEDED(Hr))
        Hr = Classes->get_Length(&Length);
    // A list that loads but holds no items counts as a failure, which keeps the old cache files
    // from being deleted for nothing.
    if (SUCCEEDED(Hr) && Length == 0)
        Hr = E_UNEXPECTED;
    if (FAILED(Hr) || Hr == S_FALSE) {
        // Only for a server whose major version is 2, and only if the caller allows it, does
        // S_FALSE pass as success; the cache is then left as it was.
        if (tolerateEmpty && Hr == S_FALSE && (Map.Get<WORD>(MapVersion) >> 8) == 2)
            return S_OK;
        return Hr;
    }

    // Done only once a usable list is loaded, so an earlier failure leaves the old files alone. It
    // must come before the loop, which writes the new ones.
    SchemaCache_DeleteServerFiles((LONG)Handle());
    if (Options & ServerOptNotStored)
        Options |= ServerOptDeleteSchemaCache;
    LvBstr SchemaVersion;
    LONG Result = 0;
    Classes->reset(&Result);
    // The last item comes with the end mark.
    LONG Next = 0;
    while (Next == 0) {
        LvComPtr<IDispatch> Item;
        if (FAILED(Classes->Next(&Next, Item.Put())) || !Item)
            break;
        LvComPtr<IItemObj> Class;
        if (FAILED(Item.As(IID_IItemObj, &Class)))
            continue;
        LvBstr Name;
        // The item with this property describes the schema as a whole and not a class, so its
        // value is kept for after the loop and no file is written for it.
        if (CustomText(Class.Get(), u"Schema Version", SchemaVersion))
            continue;
        LONG Type = 0;
        Class->get_TypeNum(&Type);
        if (Type == ClassListItemType)
            CustomText(Class.Get(), u"Class Name", Name);
        else
            Class->get_Handle(Name.Put());
        if (Name.Get() == NULL || *Name.Get() == 0)
            continue;
        LONG Written = SchemaCache_WriteClass(static_cast<IDispatch*>(GetIServer()), Name.Get(), Item.Get());
        if (Written != 0) {
            ReportSchemaCacheFailure(Written, Name.Get());
            break;
        }
    }
    Classes.Reset();
    // If no item carried a schema version, the stored one stays and the flag is not set.
    if (SchemaVersion.Get() != NULL && SUCCEEDED(put_ClassSchemaVersion(SchemaVersion.Get()))) {
        ServerMapStore->SaveClassSchemaVersion(Handle());
        TaskControlFlags |= 0x1;
    }
    Reference_Release(ClassSchemaEnumerator);
    return S_OK;
}

// Reports through pResult while the HRESULT stays a success: -200 without a status link, -100 when
// the session does not start, -102 when the refresh fails. A refresh skipped because the files are
// fresh counts as 0.
HRESULT CServer::UpdateSchemaCache(LONG* pResult)
{
    LV_RETURN_HR_IF_NULL(E_POINTER, pResult);
    put_LastError(0);
    SessionStatusLink Status(*this);
    if (!Status.Made()) {
        *pResult = -200;
        return S_FALSE;
    }
    CGateway Session(GetIServer());
    if (FAILED(StartSession(Session))) {
        put_LastError(Session.createResult);
        *pResult = -100;
        return S_OK;
    }
    *pResult = 0;
    Status.Attach(Session);
    // Options also serves as the flags here, so its bit 0x8000 silences the message box.
    HRESULT Refresh = RefreshSchema(Session, Options, FALSE);
    Status.Detach();
    if (FAILED(Refresh)) {
        // The session's error is fetched before it is read, since it becomes the server's
        // LastError.
        Session.GetStatusAndError();
        put_LastError(Session.error);
        *pResult = -102;
    }
    return S_OK;
}
