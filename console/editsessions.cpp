/*
 * Reads the driver's edit records, keeps each as a byte copy and acts on them. Load asks the
 * driver page by page for the records of the store's server maps, AddReply turns a reply into
 * sessions, and Prune thins the list. Checkin and Lock send the stored record back to the driver,
 * so changes to its fields carry over from one call to the next. Lock goes to the document's
 * server first and informs the driver only once the lock is held.
 */
#include "console/editsessions.h"

#include "console/mrxman.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "itemcat.h"
#include "shell/shell.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/texthelpers.h"

#include <cstring>

namespace {

constexpr UINT StringNewDocument = 1222;
constexpr LONG GatewayModeLock = 0x1;
constexpr ULONG LockOperation = 2;

const struct {
    const WCHAR* Image;
    const WCHAR* Shown;
} KnownEditors[] = {
    {u"WINWORD.EXE", u"MS Word"},   {u"EXCEL.EXE", u"MS Excel"}, {u"POWERPNT.EXE", u"MS PowerPoint"},
    {u"NOTEPAD.EXE", u"Notepad"},   {u"MSPAINT.EXE", u"MS Paint"},
};

bool SameSession(const PlvEditRecord& A, const PlvEditRecord& B)
{
    // Titles and handles compare without regard to case; equal texts under different map handles
    // are still two sessions.
    return A.MapHandle == B.MapHandle &&
           _wcsicmp(Wide_OfField(A.Name, PLV_EDIT_NAME_CHARS).c_str(), Wide_OfField(B.Name, PLV_EDIT_NAME_CHARS).c_str()) ==
               0 &&
           _wcsicmp(Wide_OfField(A.Handle, PLV_EDIT_HANDLE_CHARS).c_str(),
                    Wide_OfField(B.Handle, PLV_EDIT_HANDLE_CHARS).c_str()) == 0;
}

}

std::u16string EditorDisplayName(const WCHAR* ImageName)
{
    std::u16string Image = ImageName != NULL ? ImageName : u"";
    if (Image.empty())
        return Image;
    for (const auto& Known : KnownEditors)
        if (_wcsicmp(Image.c_str(), Known.Image) == 0)
            return Known.Shown;
    // An image not in the table loses its folder and last extension: C:\Tools\edit.v2.exe becomes
    // edit.v2.
    size_t Slash = Image.rfind(u'\\');
    std::u16string Name = Slash == std::u16string::npos ? Image : Image.substr(Slash + 1);
    size_t Dot = Name.rfind(u'.');
    return Dot == std::u16string::npos ? Name : Name.substr(0, Dot);
}

PlvEditSession::PlvEditSession(const BYTE* Record, const WCHAR* Server)
{
    // A record begins with its own size in bytes. The caller must have checked it against the
    // buffer, as DriverList_ReadReply does, since exactly that many bytes are copied.
    ULONG Size = 0;
    std::memcpy(&Size, Record, sizeof Size);
    m_record.assign(Record, Record + Size);
    ServerName.Assign(Server);
    ApplicationName.Assign(EditorDisplayName(Wide_OfField(this->Record().ImageName, PLV_EDIT_IMAGE_CHARS).c_str()).c_str());
}

HRESULT PlvEditSession::Checkin()
{
    MrxDevice Device;
    // The output buffer is the record's own Handle field, so a handle the driver returns replaces
    // the stored one and shows up in HandleText.
    HRESULT Hr = Device.Call(IOCTL_PLVMRX_CHECKINWORK, m_record.data(), (DWORD)m_record.size(), Record().Handle,
                             sizeof Record().Handle);
    if (SUCCEEDED(Hr))
        Record().CloseCount = 0;
    return Hr;
}

HRESULT PlvEditSession::Lock(ProtoFrame* Frame)
{
    // Without the store or the session's server nothing can be locked.
    LvComPtr<IServer> Server;
    if (FAILED(OpenServerByMapHandle(Record().MapHandle, Server.Put())) || !Server)
        return E_HANDLE;
    LvBstr Handle(HandleText().c_str());
    LvComPtr<IDispatch> Object;
    HRESULT Hr = Server->CreateObject(Handle.Get(), Object.Put());
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IItemObj> Item;
    if (!Object || FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())) || !Item)
        return E_NOINTERFACE;
    LONG Mode = 0;
    Item->get_LVGatewayMode(&Mode);
    Item->put_LVGatewayMode(Mode | GatewayModeLock);
    // Starting at -1 makes a call that succeeds without setting Locked count as a failure.
    LONG Locked = -1;
    Hr = Item->LVLock(TRUE, &Locked);
    if (FAILED(Hr) || Locked != 0)
        return E_FAIL;

    // Set before the record is copied into the request below, so the driver receives it with the
    // locked flag.
    Record().Flags |= PLV_EDIT_LOCKED;
    std::vector<BYTE> Request(PLV_LOCKWORK_FIXED + m_record.size());
    auto* Lock = (PlvLockWorkRequest*)Request.data();
    Frame->GetUserNameUpper(&Lock->SysuserId);
    LONG UserHandle = 0;
    Server->get_UserHandle(&UserHandle);
    Lock->LockOwner = (ULONG)UserHandle;
    Lock->Flags = LockOperation;
    std::memcpy(Request.data() + PLV_LOCKWORK_FIXED, m_record.data(), m_record.size());
    MrxDevice Device;
    // A failure here leaves CloseCount as it was but not the result changed: the document is
    // already locked on the server, so Lock still returns S_OK.
    if (SUCCEEDED(Device.Call(IOCTL_PLVMRX_LOCKWORK, Request.data(), (DWORD)Request.size(), NULL, 0)))
        Record().CloseCount = 0;

    // Path runs to the end of the record, so its length in characters is the bytes left after its
    // offset, halved.
    std::u16string SharePath = Wide_OfField(Record().Path, (m_record.size() - offsetof(PlvEditRecord, Path)) / 2);
    WString Path;
    ULONG Letter = GetServerConnectionParam31(Server.Get());
    // The shell is told about both forms of the path, by drive letter if there is one and by the
    // server's full name. SharePath follows Home without a separator and must bring its own
    // backslash.
    if (Letter != 0) {
        Path.Format(u"\\\\PLV@%c:%s", (WCHAR)Letter, SharePath.c_str());
        SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, Path.GetText(), NULL);
    }
    WCHAR* FullName = GetServerFullName(Server.Get());
    Path.Format(u"\\\\PLV@%s\\%s%s", FullName != NULL ? FullName : u"", u"Home", SharePath.c_str());
    free(FullName);
    SHChangeNotify(SHCNE_ATTRIBUTES, SHCNF_PATHW, Path.GetText(), NULL);
    return S_OK;
}

std::u16string PlvEditSession::Title() const { return Wide_OfField(Record().Name, PLV_EDIT_NAME_CHARS); }

std::u16string PlvEditSession::HandleText() const { return Wide_OfField(Record().Handle, PLV_EDIT_HANDLE_CHARS); }

void PlvEditSession::GetDisplayText(WString& Out) const
{
    const PlvEditRecord& R = Record();
    std::u16string Shown = Title();
    if (R.Flags & PLV_EDIT_LOCAL_FOLDER) {
        std::u16string Work = Wide_OfField(R.WorkPath, PLV_EDIT_WORK_PATH_CHARS);
        size_t Slash = Work.rfind(u'\\');
        std::u16string File = Slash == std::u16string::npos ? Work : Work.substr(Slash + 1);
        // For a work file such as C:\Work\[3]Plan.docx the text after the bracket, Plan.docx, is
        // shown. Without a bracket the title stays.
        size_t Bracket = File.find(u']');
        if (Bracket != std::u16string::npos)
            Shown = File.substr(Bracket + 1);
    }
    WString New;
    if (R.Flags & PLV_EDIT_NO_OBJECT)
        New.FormatResource(StringNewDocument);
    std::u16string Handle = (R.Flags & PLV_EDIT_NO_OBJECT) ? std::u16string(New.GetText() != NULL ? New.GetText() : u"")
                                                           : HandleText();
    Out.Format(u"%s - %s (%s)", ApplicationName.GetText() != NULL ? ApplicationName.GetText() : u"", Shown.c_str(),
               Handle.c_str());
}

std::vector<std::vector<BYTE>> DriverList_ReadReply(const BYTE* Reply, DWORD Bytes, ULONG Fixed)
{
    std::vector<std::vector<BYTE>> Records;
    DWORD At = 0;
    // With Bytes 1000 and sizes 400, 400 and 0, two records come out and At stops at 800. Size is
    // compared with Bytes - At because adding a huge Size to At could overflow.
    while (At + sizeof(ULONG) <= Bytes) {
        ULONG Size = 0;
        std::memcpy(&Size, Reply + At, sizeof Size);
        if (Size == 0 || Size < Fixed || Size > Bytes - At)
            break;
        Records.emplace_back(Reply + At, Reply + At + Size);
        At += Size;
    }
    return Records;
}

int PlvEditSessions::AddReply(const BYTE* Reply, DWORD Bytes, const WCHAR* ServerName)
{
    std::vector<std::vector<BYTE>> Records = DriverList_ReadReply(Reply, Bytes, PLV_EDIT_RECORD_FIXED);
    for (const std::vector<BYTE>& Record : Records)
        if (!(((const PlvEditRecord*)Record.data())->Flags & PLV_EDIT_NOTICED))
            Add(new PlvEditSession(Record.data(), ServerName));
    // Records flagged as noticed are not added but still counted, because Load derives its next
    // start index from this number; counting only the added ones would fetch some records again.
    return (int)Records.size();
}

int PlvEditSessions::Load(ProtoFrame* Frame)
{
    // Emptied first, so a missing store or driver leaves an empty list rather than the earlier
    // sessions.
    DeleteAll();
    LvComPtr<IStore> Store;
    if (FAILED(LoadServerStore(Store.Put())))
        return 0;
    MrxDevice Device;
    if (!Device.IsOpen())
        return 0;
    std::vector<BYTE> Reply(EditListReplyBytes);
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        PlvListWorksRequest Request = {};
        PlvServerMap Map = {};
        if (FAILED(Frame->FillServerMapRecord(Server, &Map)))
            return true;
        static_assert(sizeof Map <= sizeof Request.ServerName);
        // The ServerName field carries the whole map record, not only a name, hence the size check
        // at compile time.
        std::memcpy(Request.ServerName, &Map, sizeof Map);
        std::u16string Name = Wide_OfField(Map.ServerName, sizeof Map.ServerName / sizeof(WCHAR));
        int Seen = 0;
        // Each call continues after the records seen: replies of 10, 6 and 0 records use start
        // indexes 0, 10 and 16, and the empty one ends the loop.
        for (int Call = 0; Call < EditListCalls; Call++) {
            Request.Size = sizeof Request;
            Request.Flags = 0;
            Request.StartIndex = (ULONG)Seen;
            // Cleared so that bytes of an earlier reply cannot pass for records after the new
            // ones.
            std::fill(Reply.begin(), Reply.end(), 0);
            DWORD Returned = 0;
            HRESULT Hr = Device.Call(IOCTL_PLVMRX_LISTEDITS, &Request, sizeof Request, Reply.data(),
                                     (DWORD)Reply.size(), &Returned);
            if (FAILED(Hr)) {
                Frame->LogFormat(DRVUILOG_PROGRAM, u"PlvEditSessions.Load failed for '%s' (HR=%X)", Name.c_str(), Hr);
                break;
            }
            int Added = AddReply(Reply.data(), Returned, Name.c_str());
            if (Added == 0)
                break;
            Seen += Added;
        }
        return true;
    });
    Prune();
    return GetCount();
}

void PlvEditSessions::Prune()
{
    for (int i = 0; i < GetCapacity(); i++) {
        PlvEditSession* First = NULL;
        for (int j = GetCapacity() - 1; j >= 0; j--) {
            // Fetched anew on each pass, as RemoveAt(i) below can empty this slot while the inner
            // loop runs.
            if (GetAt(i, &First) != S_OK)
                break;
            PlvEditSession* Second = NULL;
            if (j == i || GetAt(j, &Second) != S_OK)
                continue;
            if (Second->Record().CloseCount == 0) {
                RemoveAt(j);
                continue;
            }
            if (SameSession(First->Record(), Second->Record())) {
                if (Second->Record().Flags & PLV_EDIT_SAVE_SESSION) {
                    RemoveAt(j);
                    break;
                }
                RemoveAt(i);
            }
        }
    }
    Compact();
}
