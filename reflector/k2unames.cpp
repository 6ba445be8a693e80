// Names the host gives: item classes (built-in, or the server's own from
// its class enumerator and the driver's class numbers), the drive letter
// of a server, and the texts that describe requests and statuses.
#include "reflector/k2udriver.h"

#include "reflector/k2uwindow.h"

#include "lvservermap.h"
#include "mpr/mpr.h"
#include "support/comptr.h"
#include "support/customclasses.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"

#include <cstring>

namespace {

// Classes below this are the server's built-in ones.
constexpr ULONG FirstCustomClass = 23;
// The bases tried for a custom class whose base is not known: documents,
// collections, workspaces.
constexpr ULONG GuessedBases[] = {ItemClassFile, ItemClassCollection, ItemClassWorkspace};
constexpr LONG FindByHandle = 0x80000020;
constexpr ULONG ClassNumberAnswer = 8;

// The drive letters a server may be mapped on, tried in this order.
constexpr WCHAR FirstDrive = u'Z';
constexpr WCHAR LastDrive = u'M';
constexpr DWORD RemoteNameChars = 256;

// Base counts only when Class is 0, and ItemClassUnknown steps in when both are 0: Class 5 with
// Base 2 names 5, Class 0 with Base 2 names 2.
const WCHAR* BuiltInName(WString& Out, ULONG Class, ULONG Base)
{
    ULONG Named = Class != 0 ? Class : Base != 0 ? Base : ItemClassUnknown;
    LVXITEM_NumericHandle Handle((int)Named);
    Out.Assign(Handle.GetClassName());
    return Out.GetText();
}

// The driver's number of the class name (LVOBJHANDLENUM).
HRESULT ClassNumberOf(const WCHAR* Name, ULONG* Number)
{
    // The terminator travels with the name, so a four-character name makes a buffer of 10 bytes.
    std::vector<BYTE> In((wcslen(Name) + 1) * sizeof(WCHAR), 0);
    memcpy(In.data(), Name, In.size());
    BYTE Answer[ClassNumberAnswer] = {};
    DWORD Returned = 0;
    k2uDeviceCall Device;
    DWORD Error = Device.Send(IOCTL_PLVMRX_LVOBJHANDLENUM, In.data(), (ULONG)In.size(), Answer, sizeof Answer,
                              &Returned);
    // Win32 errors become failing HRESULTs, error 5 for example 0x80070005, so that FAILED
    // recognises them.
    if (Error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(Error);
    return CustomClass_AnswerNumber(Answer, Returned, Number);
}

struct StatusName {
    NTSTATUS Status;
    const WCHAR* Name;
};
// Searched from the top for an exact match. Each status stands here once, so the order is free,
// but two statuses may share a name, as IO_TIMEOUT shows.
const StatusName StatusNames[] = {
    {(NTSTATUS)0x102, u"IO_TIMEOUT"},                                     // STATUS_TIMEOUT
    {(NTSTATUS)0xC00000B5, u"IO_TIMEOUT"},                                // STATUS_IO_TIMEOUT
    {(NTSTATUS)0x4000000F, u"RECEIVE_PARTIAL"},
    {(NTSTATUS)0xC0000022, u"SERVER_INTERNAL_ERROR"},                     // STATUS_ACCESS_DENIED
    {(NTSTATUS)0xC0000030, u"INVALID_PARAMETER"},                         // STATUS_INVALID_PARAMETER_MIX
    {(NTSTATUS)0xC0000061, u"INSUFFICIENT_PRIVILEGE"},                    // STATUS_PRIVILEGE_NOT_HELD
    {(NTSTATUS)0xC000006D, u"AUTH_FAILURE_OR_INSUFFICIENT_PRIVILEGE"},    // STATUS_LOGON_FAILURE
    {(NTSTATUS)0xC0000071, u"PASSWORD_EXPIRED"},
    {(NTSTATUS)0xC0000080, u"SERVER_DISABLED"},
    {(NTSTATUS)0xC00000C4, u"UNEXPECTED_NETWORK_ERROR"},
    {(NTSTATUS)0xC00000CA, u"NETWORK_ACCESS_DENIED"},
    {(NTSTATUS)0xC00000E5, u"CLIENT_INTERNAL_ERROR"},                     // STATUS_INTERNAL_ERROR
    {(NTSTATUS)0xC0000224, u"PASSWORD_MUST_CHANGE"},
    {(NTSTATUS)0xC0000236, u"CONNECTION_REFUSED"},
    {(NTSTATUS)0xC000023C, u"NETWORK_UNREACHABLE"},
    {(NTSTATUS)0xC000023D, u"HOST_UNREACHABLE"},
    {(NTSTATUS)0xC000035C, u"NETWORK_SESSION_EXPIRED"},
};

// AccessFlags bits of the authentication kinds, the first match naming it.
struct AuthName {
    ULONG Bit;
    const WCHAR* Name;
};
// The order decides when several bits are set: 0x12 holds both BASIC and Kerberos and is named
// BASIC, which stands first.
const AuthName AuthNames[] = {
    {0x1, u"NTLM"}, {0x10, u"BASIC"}, {0x40, u"SiteMinder"}, {0x2, u"Kerberos"}, {0x20, u"Digest"},
};
constexpr ULONG AccessProxy = 0x100;
constexpr ULONG AccessProxyAuth = 0x200;
// Wider than the table: 0x80 alone passes this mask but has no entry, so it is described as
// Custom. The two proxy bits lie outside the mask and leave the kind at Standard.
constexpr ULONG AccessAuthBits = 0xFF;
constexpr ULONG EventLogin = 1;
constexpr ULONG EventQueryDir = 6;

}  // namespace

HRESULT k2uWindow::EnumerateCustomClasses(IServer* Server, ULONG ClassNumber, ULONG BaseClass, WString& Name)
{
    bool Examined = false;
    HRESULT Hr = CustomClass_FindName(Server, ClassNumber, BaseClass, ClassNumberOf, Name, &Examined);
    // S_FALSE with nothing examined is reported as S_OK. Success therefore does not promise a
    // name; callers have to look whether Name is empty.
    return Hr == S_FALSE && !Examined ? S_OK : Hr;
}

// Loads the store, finds the server by its map handle and lets ClassNameFromServer do the search.
// A failure on the way shows only as an empty text. The calling thread needs COM initialised for
// classes from 23 up; class 22 and below are named without the store.
const WCHAR* k2uWindow::ClassNameOfType(WString& Out, ULONG MapHandle, ULONG Class, ULONG Base)
{
    Out.Clear();
    if (Class < FirstCustomClass)
        return BuiltInName(Out, Class, Base);
    LvComPtr<IStore> Store;
    if (FAILED(CoCreateInstance(CLSID_Store, NULL, CLSCTX_INPROC_SERVER, IID_IStore, Store.PutVoid())))
        return Out.GetText();
    LONG Loaded = -1;
    LvComPtr<IServer> Server;
    LvVariant Criteria;
    Criteria.Value.vt = VT_I4;
    Criteria.Value.lVal = (LONG)MapHandle;
    // The order matters: the store is loaded before it is searched. Server is tested as well, so
    // that a search that succeeds without an object does not pass NULL on.
    if (SUCCEEDED(Store->Load(&Loaded)) && SUCCEEDED(Store->Find(Criteria.Get(), FindByHandle, Server.Put())) &&
        Server)
        ClassNameFromServer(Out, Server.Get(), Class, Base);
    return Out.GetText();
}

const WCHAR* k2uWindow::ClassNameFromServer(WString& Out, IServer* Server, ULONG Class, ULONG Base)
{
    Out.Clear();
    if (Class < FirstCustomClass)
        return BuiltInName(Out, Class, Base);
    // With a known base one search is enough. Its result code is dropped, so the caller has only
    // the text to go by.
    if (Base != 0) {
        EnumerateCustomClasses(Server, Class, Base, Out);
        return Out.GetText();
    }
    // Only a search that succeeds without a name moves on to the next base. A name found among the
    // collections ends the loop before workspaces are tried, and so does an error.
    for (ULONG Guess : GuessedBases) {
        HRESULT Hr = EnumerateCustomClasses(Server, Class, Guess, Out);
        if (FAILED(Hr) || !Out.IsEmpty())
            break;
    }
    return Out.GetText();
}

// Builds the remote name the drive should have and compares it without regard to case. Server
// "files" without a share is expected as \\PLV@files\Home.
BOOL k2uWindow::IsDriveMappedTo(WCHAR Letter, const PlvServerMap* Map, const WCHAR* Share)
{
    WCHAR Local[3] = {Letter, u':', 0};
    // One character longer than the length given to the call and zeroed, so the text stays
    // terminated. A remote name that does not fit makes the call fail and counts as not mapped.
    WCHAR Remote[RemoteNameChars + 1] = {};
    DWORD Chars = RemoteNameChars;
    if (WNetGetConnectionW(Local, Remote, &Chars) != NO_ERROR)
        return FALSE;
    WString Expected;
    std::u16string Server = Wide_OfField(Map->ServerName, ARRAYSIZE(Map->ServerName));
    if (!Expected.Format(u"\\\\PLV@%s\\%s", Server.c_str(), Share != NULL && *Share != 0 ? Share : u"Home"))
        return FALSE;
    return Expected.CompareNoCase(Remote) == 0;
}

WCHAR k2uWindow::FindDriveOfServer(const PlvServerMap* Map, const WCHAR* Share)
{
    // The highest matching letter wins: with both Z and P mapped to the share, Z is returned. A
    // mapping on L or below is not found and gives 0.
    for (WCHAR Letter = FirstDrive; Letter >= LastDrive; Letter--)
        if (IsDriveMappedTo(Letter, Map, Share))
            return Letter;
    return 0;
}

const WCHAR* k2uStatusCodeName(NTSTATUS Status, WString& Out)
{
    for (const StatusName& Entry : StatusNames)
        if (Entry.Status == Status) {
            Out.Assign(Entry.Name);
            return Out.GetText();
        }
    // A status outside the table is padded to eight digits: 0x103 becomes "NTSTATUS 0x00000103".
    Out.Format(u"NTSTATUS 0x%08X", (ULONG)Status);
    return Out.GetText();
}

const WCHAR* k2uDescribeRequest(ProtoFrame& Frame, const PlvK2UEvent* Event, const PlvServerMap* Map, WString& Out)
{
    const WCHAR* Operation = Event->Value2 == EventLogin ? u"LOGIN" : Event->Value2 == EventQueryDir ? u"QUERYDIR"
                                                                                                      : u"UNKNOWN";
    const WCHAR* Auth = u"Standard";
    if (Map->AccessFlags & AccessAuthBits) {
        Auth = u"Custom";
        for (const AuthName& Entry : AuthNames)
            if (Map->AccessFlags & Entry.Bit) {
                Auth = Entry.Name;
                break;
            }
    }
    std::u16string Server = Wide_OfField(Map->ServerAddress, ARRAYSIZE(Map->ServerAddress));
    std::u16string Proxy = Wide_OfField(Map->ProxyAddress, ARRAYSIZE(Map->ProxyAddress));
    std::u16string Domain = Wide_OfField(Map->Domain, ARRAYSIZE(Map->Domain));
    WString Item;
    // Number 0 means that no item is involved, which saves the class lookup. The base is passed as
    // 0, so a custom class is searched under the guessed bases.
    if (Event->HandleNumber != 0) {
        WString Class;
        Frame.ClassNameOfType(Class, Event->MapHandle, Event->HandleType, 0);
        Item.Format(u"%s-%d", Class.GetText(), (int)Event->HandleNumber);
    } else {
        Item.Assign(u"(NA)");
    }
    // A login without proxy or item reads, for example, "LOGIN @ host [PROXY=(NA) (0/0);
    // AUTH=NTLM; STATE=0x0; DOMAIN=; HANDLE=(NA)]".
    Out.Format(u"%s @ %s [PROXY=%s (%d/%d); AUTH=%s; STATE=0x%X; DOMAIN=%s; HANDLE=%s]", Operation, Server.c_str(),
               Proxy.empty() ? u"(NA)" : Proxy.c_str(), (Map->AccessFlags & AccessProxy) ? 1 : 0,
               (Map->AccessFlags & AccessProxyAuth) ? 1 : 0, Auth, Map->StateFlags, Domain.c_str(), Item.GetText());
    return Out.GetText();
}
