/*
 * Turns stored server maps into Windows network connections through the WNet calls, either on a
 * drive letter or as a bare share, and takes them down again. RemountNetworkDrives walks the
 * server store twice: it first records each map's state in the shared table and warns about old
 * servers, then loads and mounts the maps still marked for mounting. MapServerToMrx does the same
 * for one server and opens its folder. Both finish a successful mount with OnDriveMounted, which
 * updates the shared DriveMappingState. The load must come before the mount, and a DriverCallFlag
 * is held around the connection and enumeration calls.
 */
#include "console/networkdrive.h"

#include "console/mrxman.h"
#include "console/oserror.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "console/windowparts.h"
#include "itemcat.h"
#include "crt/crt.h"
#include "mpr/mpr.h"
#include "support/bstring.h"
#include "support/comptr.h"
#include "support/wstring.h"

#include <cstdlib>
#include <memory>

namespace {

constexpr const WCHAR* HomeShare = u"Home";
constexpr SHORT DriveMapFolderType = 1;
// RemountNetworkDrives writes these states into the table on its first pass. Its second pass skips
// an entry whose state is not StateMount.
constexpr ULONG StateMount = 0;
constexpr ULONG StateOtherFolderType = 4;
constexpr LONG ParamDriveLetter = 31;
// This size counts bytes, as WNetGetUniversalNameW expects, while RemoteNameChars counts
// characters, as WNetGetConnectionW expects. Mixing up the units would misstate the room in the
// buffer.
constexpr DWORD UniversalBufferBytes = 4096;
constexpr DWORD RemoteNameChars = 256;

enum : UINT {
    StringMountFailed = 1267,
    StringDisconnectDriveFailed = 1268,
    StringDisconnectShareFailed = 1269,
    StringMountedNotReachable = 1270,
    StringOldServer = 1313,
    StringOldServerCaption = 1314,
    StringRequiredPropsCaption = 1315,
    StringRequiredProps = 1316,
};

// Versions 2.3 to 6.4 of the server protocol are too old for the drive.
constexpr ULONG OldestVersion = 0x20003;
// The span is added to OldestVersion to give the last old version: 0x20003 + 0x40001 = 0x60004,
// which is 6.4 with the major number in the high word.
constexpr ULONG OldVersionSpan = 0x40001;

// The map's access flags of the classes whose check-in wants properties.
constexpr ULONG AccessFileProps = 0x1000000;
constexpr ULONG AccessCollectionProps = 0x2000000;
// The state flags a mount starts without.
constexpr ULONG StateFlagsClearedOnMount = 0x20002200;

// Builds the UNC name that the connect, compare and disconnect paths share, so a share is found
// again under the name it was mounted with. MapName must not be null; a null or empty Share falls
// back to Home. For example, map "abc" with a null share gives \\PLV@abc\Home.
std::u16string Remote(const WCHAR* MapName, const WCHAR* Share)
{
    return std::u16string(u"\\\\PLV@") + MapName + u"\\" + (Share != NULL && Share[0] ? Share : HomeShare);
}

// The variable arguments must match the placeholders of the string resource in type and order,
// since nothing checks them. Strings go in as character pointers, which is why callers pass
// c_str() or GetText() and not the objects.
void ShowFormatted(ProtoFrame* Frame, UINT Id, ...)
{
    va_list Arguments;
    va_start(Arguments, Id);
    WString Text;
    Text.FormatResourceV(Id, Arguments);
    va_end(Arguments);
    Frame->ShowMessage(Text.GetText(), MB_TASKMODAL);
}

void AlertFormatted(ProtoFrame* Frame, const WCHAR* Caption, UINT Id, ...)
{
    va_list Arguments;
    va_start(Arguments, Id);
    WString Text;
    Text.FormatResourceV(Id, Arguments);
    va_end(Arguments);
    Frame->Alert(Text.GetText(), Caption, NULL);
}

WString ResourceText(UINT Id)
{
    WString Text;
    Text.FormatResource(Id);
    return Text;
}

// Returns the WNet error code, with 0 for success. An empty Local connects the share without a
// drive letter. The resource structure borrows both name pointers, so the strings must outlive the
// call, and CONNECT_INTERACTIVE lets Windows prompt the user for credentials on the frame's
// window.
DWORD AddConnection(ProtoFrame* Frame, const WCHAR* Local, const std::u16string& RemoteName)
{
    NETRESOURCEW Resource = {};
    Resource.dwType = RESOURCETYPE_DISK;
    Resource.lpLocalName = (LPWSTR)Local;
    Resource.lpRemoteName = (LPWSTR)RemoteName.c_str();
    DriverCallFlag Busy(Frame);
    return WNetAddConnection3W(Frame->GetWindowHandle(), &Resource, NULL, NULL, CONNECT_INTERACTIVE);
}

// Writes diagnostics only: a failed allocation or query does not change the result of the mount
// that has just succeeded.
void LogUniversalNames(ProtoFrame* Frame, const WCHAR* Local)
{
    std::u16string Path = std::u16string(Local) + u"\\*";
    std::unique_ptr<BYTE[]> Buffer(new (std::nothrow) BYTE[UniversalBufferBytes]);
    if (!Buffer)
        return;
    DWORD Size = UniversalBufferBytes;
    DWORD Result = WNetGetUniversalNameW(Path.c_str(), UNIVERSAL_NAME_INFO_LEVEL, Buffer.get(), &Size);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"UNIVERSAL_NAME_INFO_LEVEL: RES=%d; InfoSize=%d", Result, Size);
    if (Result == 0)
        Frame->LogFormat(DRVUILOG_PROGRAM, u"UniversalName: %s",
                         ((UNIVERSAL_NAME_INFOW*)Buffer.get())->lpUniversalName);
    // The first query may have overwritten Size with the length it needed, so it is reset before
    // the buffer is reused. The names returned point into this same buffer, so those of the first
    // query must be logged before the second one runs.
    Size = UniversalBufferBytes;
    Result = WNetGetUniversalNameW(Path.c_str(), REMOTE_NAME_INFO_LEVEL, Buffer.get(), &Size);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"REMOTE_NAME_INFO_LEVEL: RES=%d; InfoSize=%d", Result, Size);
    if (Result == 0) {
        const REMOTE_NAME_INFOW* Info = (const REMOTE_NAME_INFOW*)Buffer.get();
        Frame->LogFormat(DRVUILOG_PROGRAM, u"UniversalName: %s", Info->lpUniversalName);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"ConnectionName: %s", Info->lpConnectionName);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"RemainingPath: %s", Info->lpRemainingPath);
    }
}

void LogServerMap(ProtoFrame* Frame, const WCHAR* Operation, IServer* Server, const std::u16string& Name)
{
    Frame->LogText(DRVUILOG_PROGRAM, Operation);
    LvBstr Domain, User;
    Server->get_Domain(Domain.Put());
    Server->get_UserName(User.Put());
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Server=%s; Domain=%s; User=%s", Name.c_str(),
                     Domain.Get() != NULL && Domain.Get()[0] ? Domain.Get() : u"Lumavault",
                     User.Get() != NULL ? User.Get() : u"");
}

// Returns 0 when the parameter cannot be read, so callers treat a failed read like a map with no
// letter.
WCHAR DriveLetterOf(IServer* Server)
{
    LONG Letter = 0;
    if (FAILED(Server->get_ConnectionParam(ParamDriveLetter, &Letter)))
        return 0;
    return (WCHAR)Letter;
}

}

// The name arrives as a malloc-style allocation and is released with free after being copied. A
// null name becomes an empty string, which the mount and map paths test for before building a
// share name.
std::u16string GetServerMapName(IServer* Server)
{
    std::unique_ptr<WCHAR, decltype(&free)> Name(GetServerFullName(Server), free);
    return Name ? std::u16string(Name.get()) : std::u16string();
}

// Mounts the map's Home share on the letter and returns a Win32 error code, 0 for success. A zero
// letter or a refused configuration is rejected before any network call. The letter comes without
// a colon, so 'Z' becomes "Z:".
DWORD MountNetworkDrive(ProtoFrame* Frame, WCHAR Letter, const WCHAR* MapName)
{
    if (Letter == 0)
        return ERROR_INVALID_PARAMETER;
    Frame->LogText(DRVUILOG_PROGRAM, u"MountNetworkDrive");
    WCHAR Local[3] = {Letter, u':', 0};
    std::u16string RemoteName = Remote(MapName, HomeShare);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Mounting net share '%s' as drive %s", RemoteName.c_str(), Local);
    if (Frame->GetFlags() & DRVUIFLAG_CONFIGREFUSED) {
        Frame->LogText(DRVUILOG_PROGRAM, u"Drive mount aborted. Driver not ready.");
        return ERROR_NOT_READY;
    }
    DWORD Result = AddConnection(Frame, Local, RemoteName);
    if (Result == 0) {
        Frame->LogText(DRVUILOG_PROGRAM, u"Drive mount succeeded");
        LogUniversalNames(Frame, Local);
        return 0;
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"WNetAddConnection3 failed: RES=%X", Result);
    // A letter already in use is returned without a message here, leaving the caller to decide
    // what to say. RemountNetworkDrives shows the message itself and defers the map.
    if (Result != ERROR_ALREADY_ASSIGNED)
        ShowFormatted(Frame, StringMountFailed, Local, RemoteName.c_str(), (int)Result, TOSErrorString(Result).GetText());
    return Result;
}

DWORD ConnectToNetworkShare(ProtoFrame* Frame, const WCHAR* MapName)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"ConnectToNetworkShare");
    std::u16string RemoteName = Remote(MapName, HomeShare);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Connecting to net share '%s'", RemoteName.c_str());
    if (Frame->GetFlags() & DRVUIFLAG_CONFIGREFUSED) {
        Frame->LogText(DRVUILOG_PROGRAM, u"Drive mount aborted. Driver not ready.");
        return ERROR_NOT_READY;
    }
    // The empty local name asks for a connection without a device, so no drive letter is used up.
    DWORD Result = AddConnection(Frame, u"", RemoteName);
    if (Result == 0) {
        Frame->LogText(DRVUILOG_PROGRAM, u"Net share connect succeeded");
        return 0;
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"WNetAddConnection3 failed: RES=%X", Result);
    if (Result != ERROR_ALREADY_ASSIGNED)
        ShowFormatted(Frame, StringMountFailed, u"(unassigned)", RemoteName.c_str(), (int)Result,
                      TOSErrorString(Result).GetText());
    return Result;
}

// Works in two steps: it frees the letter if it belongs to this map, then cancels the share
// connection itself. A letter of 0 skips the first step, so maps without a drive can be passed
// too. The return value is the first failure, or else the result of the share step.
DWORD DisconnectNetworkDrive(ProtoFrame* Frame, WCHAR Letter, const WCHAR* MapName)
{
    WCHAR Local[3] = {Letter, u':', 0};
    std::u16string RemoteName = Remote(MapName, HomeShare);
    DWORD LetterFailure = 0, ShareFailure = 0;
    {
        // The inner block ends the busy flag before the error messages below are shown.
        DriverCallFlag Busy(Frame);
        if (Letter >= u'A') {
            WCHAR Found[RemoteNameChars] = {};
            DWORD Chars = RemoteNameChars;
            DWORD Result = WNetGetConnectionW(Local, Found, &Chars);
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Connection status from WNetGetConnection: %X; %s; %s", Result, Local,
                             Found);
            if (Result == 0) {
                // The letter is cancelled only if it points at this map's share, compared without
                // regard to case. A letter now held by another share is left alone, and
                // LetterFailure stays 0, so the share step still runs.
                if (_wcsicmp(Found, RemoteName.c_str()) != 0) {
                    Frame->LogText(DRVUILOG_PROGRAM, u"Lumavault server not mapped as target drive");
                } else {
                    // TRUE forces the disconnect even with files open on the drive, and the
                    // profile flag stops Windows from restoring it at the next logon. The share
                    // step below passes FALSE, so open files make it fail instead.
                    Result = WNetCancelConnection2W(Local, CONNECT_UPDATE_PROFILE, TRUE);
                    Frame->LogFormat(DRVUILOG_PROGRAM, u"Disconnect result from WNetCancelConnection2: %X; %s", Result,
                                     Local);
                    LetterFailure = Result;
                }
            }
        }
        if (LetterFailure == 0) {
            ShareFailure = WNetCancelConnection2W(RemoteName.c_str(), CONNECT_UPDATE_PROFILE, FALSE);
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Disconnect result from WNetCancelConnection2: %X; %s", ShareFailure,
                             RemoteName.c_str());
        }
    }
    if (LetterFailure != 0) {
        ShowFormatted(Frame, StringDisconnectDriveFailed, Local, RemoteName.c_str(), (int)LetterFailure,
                      TOSErrorString(LetterFailure).GetText());
        return LetterFailure;
    }
    // A share that was not connected gives no message, but ERROR_NOT_CONNECTED is still returned,
    // so callers can receive a nonzero code without the user having seen an error.
    if (ShareFailure != 0 && ShareFailure != ERROR_NOT_CONNECTED)
        ShowFormatted(Frame, StringDisconnectShareFailed, RemoteName.c_str(), (int)ShareFailure,
                      TOSErrorString(ShareFailure).GetText());
    return ShareFailure;
}

// Returns 1 if the letter is connected to the given share of the map, otherwise 0. The remote name
// is compared without regard to case, and a null or empty Share means Home.
int IsServerShareConnected(ProtoFrame* Frame, WCHAR Letter, const WCHAR* MapName, const WCHAR* Share,
                           WCHAR Expected)
{
    WCHAR Local[3] = {Letter, u':', 0};
    WCHAR Found[RemoteNameChars] = {};
    DWORD Chars = RemoteNameChars;
    DWORD Result;
    {
        DriverCallFlag Busy(Frame);
        Result = WNetGetConnectionW(Local, Found, &Chars);
    }
    if (Result == 0)
        return _wcsicmp(Found, Remote(MapName, Share).c_str()) == 0 ? 1 : 0;
    // Without a logon session the remote name cannot be read, so a remote drive on the expected
    // letter is accepted as a match. RemountNetworkDrives passes the same letter twice, which
    // leaves the drive type as the deciding test there.
    if (Result == ERROR_NO_SUCH_LOGON_SESSION) {
        WCHAR Root[4] = {Letter, u':', u'\\', 0};
        return GetDriveTypeW(Root) == DRIVE_REMOTE && Letter == Expected ? 1 : 0;
    }
    return 0;
}

// Returns 0 if the letter has no usable root or its type is unknown, and 1 if something occupies
// it. For a remote drive the share is looked up for the log alone; a failed lookup still returns
// 1.
int GetDriveState(ProtoFrame* Frame, WCHAR Letter)
{
    WCHAR Root[4] = {Letter, u':', u'\\', 0};
    UINT Type = GetDriveTypeW(Root);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"DriveType of %s --> %d", Root, Type);
    if (Type == DRIVE_REMOTE) {
        WCHAR Found[RemoteNameChars] = {};
        DWORD Chars = RemoteNameChars;
        DWORD Result;
        {
            DriverCallFlag Busy(Frame);
            Result = WNetGetConnectionW(Root, Found, &Chars);
        }
        if (Result == 0)
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Drive %s maps to network share '%s'", Root, Found);
        else if (Result == ERROR_NOT_CONNECTED)
            Frame->LogFormat(DRVUILOG_PROGRAM, u"Drive %s maps to network share '%s' but is not connected", Root, Found);
        return 1;
    }
    return Type == DRIVE_UNKNOWN || Type == DRIVE_NO_ROOT_DIR ? 0 : 1;
}

// Makes the network provider resolve the server by opening an enumeration on its share and closing
// it at once, without reading entries. The result of the open is the answer. An empty or null
// MapName gives an empty remote name.
DWORD MrxLoadServer(ProtoFrame* Frame, const WCHAR* MapName, const WCHAR* Share)
{
    std::u16string RemoteName = MapName != NULL && MapName[0] ? Remote(MapName, Share) : std::u16string();
    NETRESOURCEW Resource = {};
    // WNetOpenEnumW rejects a resource that is not marked as a container, so that usage bit is
    // needed beside the connectable one.
    Resource.dwUsage = RESOURCEUSAGE_CONNECTABLE | RESOURCEUSAGE_CONTAINER;
    Resource.lpRemoteName = (LPWSTR)RemoteName.c_str();
    HANDLE Enumeration = NULL;
    DWORD Result;
    {
        DriverCallFlag Busy(Frame);
        Result = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, &Resource,
                               &Enumeration);
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"MrxLoadServer: WNetOpenEnum=%d; %s", Result, RemoteName.c_str());
    // The handle is valid only after a successful open, so a failed one must not be closed.
    if (Result == 0)
        WNetCloseEnum(Enumeration);
    return Result;
}

// Creates a blank object of each class and asks whether its required properties are already set.
// Classes that answer no are collected in Found and named in one alert. The result is that of the
// schema update, which runs whether or not a class was found.
HRESULT UpdateRequiredPropsFlags(ProtoFrame* Frame, IServer* Server)
{
    struct Class {
        const WCHAR* Name;
        ULONG Bit;
    } const Classes[] = {{u"File", AccessFileProps}, {u"Collection", AccessCollectionProps}};
    ULONG Found = 0;
    std::u16string List;
    for (const Class& C : Classes) {
        LvBstr Name(C.Name);
        LvComPtr<IDispatch> Object;
        LvComPtr<IItemObj> Item;
        if (FAILED(Server->CreateObject(Name.Get(), Object.Put())) || !Object ||
            FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())))
            continue;
        LONG Count = 0;
        // Starts as true so that a class is reported only on an explicit VARIANT_FALSE. A class
        // whose object or properties cannot be obtained is skipped, and its bit stays out of
        // Found.
        VARIANT_BOOL Set = VARIANT_TRUE;
        if (FAILED(Item->PreloadCustomProps(VARIANT_FALSE, &Count)) || FAILED(Item->get_RequiredPropsAreSet(&Set)) ||
            Set != VARIANT_FALSE)
            continue;
        LvBstr Type;
        Item->get_Type(Type.Put());
        if (!List.empty())
            List += u", ";
        List += Type.Get() != NULL ? Type.Get() : u"";
        Found |= C.Bit;
    }
    // Both bits are named and Found gives their new values, so the call is made even when Found is
    // 0. If both classes need properties, Found is 0x3000000.
    Frame->MrxUpdateServerMapFlags(Server, 1, AccessFileProps | AccessCollectionProps, Found, NULL, FALSE);
    if (Found != 0)
        AlertFormatted(Frame, ResourceText(StringRequiredPropsCaption).GetText(), StringRequiredProps,
                       GetServerMapName(Server).c_str(), List.c_str());
    return Frame->MrxUpdateClassSchema(Server);
}

// Restores the drives of the stored maps. One failed map does not stop the rest: both callbacks
// return true on every path, and a mount failure is passed to DeferDriveMount instead of becoming
// the return value. Status may be null.
HRESULT RemountNetworkDrives(ProtoFrame* Frame, DriveMappingState& State, DriveUiStatusPart* Status)
{
    ServerStatusTable& Table = State.Table;
    Frame->LogText(DRVUILOG_PROGRAM, u"RemountNetworkDrives");
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    LONG Word = 0, Length = 0;
    HRESULT Result = Store->Load(&Word);
    if (SUCCEEDED(Result))
        Store->get_Length(&Length);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Load: HR=%X, RES=%d", Result, Word);
    if (FAILED(Result))
        return Result;
    // A nonzero result word ends the work without mounting anything, although S_OK is returned
    // because the call itself succeeded.
    if (Word != 0)
        return S_OK;

    int CertFailures = 0;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        SHORT Type = 0;
        Server->get_FolderType(&Type);
        if (Type != DriveMapFolderType) {
            Table.Update(Server, StateOtherFolderType);
            return true;
        }
        Frame->AddServerSpecialFolders(Server);
        Table.Update(Server, StateMount);
        LONG Version = 0;
        Server->get_Version(&Version);
        // One unsigned comparison checks both ends of the range. A version below 2.3 wraps to a
        // huge number and fails: version 0 gives 0xFFFDFFFD. Version 0x60004 gives exactly 0x40001
        // and still counts as old, shown as 6 and 4.
        if ((ULONG)Version - OldestVersion <= OldVersionSpan)
            AlertFormatted(Frame, ResourceText(StringOldServerCaption).GetText(), StringOldServer,
                           GetServerMapName(Server).c_str(), (int)((ULONG)Version >> 16),
                           (int)(Version & 0xFFFF));
        if (Frame->GetServerCertMap(Server) == (int)E_FAIL)
            CertFailures++;
        return true;
    });
    // The export runs once, after all maps have been checked and before the second pass starts
    // connecting.
    if (CertFailures > 0)
        Frame->ExportSslCertificates();
    // Starts at -1 so that a Protect call that fails without writing a result is not read as 0.
    // After a save it holds the save's result word, which the final check uses again.
    LONG Saved = -1;
    if (SUCCEEDED(Store->Protect(&Saved)) && Saved == 0) {
        HRESULT SaveResult = Store->Save(&Saved);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Save: HR=%X, RES=%d", SaveResult, Saved);
    }
    LONG Unprotected = 0;
    Store->Unprotect(&Unprotected);

    BOOL Attempted = FALSE, LastMounted = FALSE;
    HRESULT Skipped = S_OK;
    Result = ForEachServerMap(Store.Get(), [&](IServer* Server) {
        // Only the instance ID is filled in for the lookup; the state is read after Find. Maps
        // with another folder type drop out here.
        ServerStatusEntry Entry = {GetServerInstanceId(Server), 0, 0};
        if (Table.Find(&Entry) < 0 || Entry.State != StateMount)
            return true;
        std::u16string Name = GetServerMapName(Server);
        WCHAR Letter = DriveLetterOf(Server);
        BOOL Integration = (Frame->GetFlags() & DRVUIFLAG_DESKTOPINTEGRATION) != 0;
        // Desktop integration needs no letter, so a missing one is an error only without it. The
        // map is skipped and the walk goes on, but E_UNEXPECTED replaces the final result.
        if (Name.empty() || (Letter == 0 && !Integration)) {
            Skipped = E_UNEXPECTED;
            return true;
        }
        // With integration the server is loaded but gets no drive letter. Attempted stays false,
        // so the final check then depends on the store results and not on LastMounted.
        if (Integration) {
            if (Status != NULL)
                Status->SetServer(Name.c_str());
            MrxLoadServer(Frame, Name.c_str(), HomeShare);
            Frame->MrxUpdateServerMapFlags(Server, 0, StateFlagsClearedOnMount, 0, NULL, TRUE);
            return true;
        }
        MrxLoadServer(Frame, Name.c_str(), HomeShare);
        LONG LastError = 0;
        Server->get_LastError(&LastError);
        Attempted = TRUE;
        // A drive that is already connected is not mounted again, and its state flags are left as
        // they are; only the required properties are refreshed.
        if (IsServerShareConnected(Frame, Letter, Name.c_str(), HomeShare, Letter)) {
            Frame->LogFormat(DRVUILOG_PROGRAM, u"PLV@%s\\%s has already been mounted as Drive %c:", Name.c_str(),
                             HomeShare, Letter);
            UpdateRequiredPropsFlags(Frame, Server);
        } else {
            if (Status != NULL)
                Status->SetServer(Name.c_str());
            Frame->MrxUpdateServerMapFlags(Server, 0, StateFlagsClearedOnMount, 0, NULL, TRUE);
            DWORD Mounted = MountNetworkDrive(Frame, Letter, Name.c_str());
            // Another share or device holds the letter: the map waits, and
            // the user learns why its drive is missing.
            if (Mounted == ERROR_ALREADY_ASSIGNED) {
                WCHAR Local[3] = {Letter, u':', 0};
                ShowFormatted(Frame, StringMountFailed, Local, Remote(Name.c_str(), HomeShare).c_str(), (int)Mounted,
                              TOSErrorString(Mounted).GetText());
            }
            // The error code goes along with the deferred map. LastMounted is reset because an
            // earlier map may have set it.
            if (Mounted != 0) {
                Frame->DeferDriveMount(Server, Mounted);
                LastMounted = FALSE;
                return true;
            }
            OnDriveMounted(Frame, State, Server);
            UpdateRequiredPropsFlags(Frame, Server);
        }
        LastMounted = TRUE;
        // This error was read before the mount, and the warning is reached only if the drive is
        // present, whether newly mounted or found connected.
        if (LastError != 0) {
            WString Text;
            Text.FormatResource(StringMountedNotReachable, Letter);
            Frame->Alert(Text.GetText(), Name.c_str(), NULL);
        }
        return true;
    });
    if (FAILED(Skipped))
        Result = Skipped;
    // LastMounted holds the outcome of the last map tried, so a failure followed by a success
    // passes this test. The unsettled count below is therefore needed too before the drives are
    // marked as restored.
    if ((Attempted && LastMounted) || (!Attempted && Saved == 0) || (!Attempted && Unprotected == 0)) {
        if (Table.CountUnsettled() == 0 && !(Frame->GetFlags() & DRVUIFLAG_FIRSTMAPDUE))
            Frame->ModifyFlags(0, DRVUIFLAG_DRIVESRESTORED);
    }
    return Result;
}

// Disconnects the maps that have a letter and skips the others. Each disconnect reports its own
// errors, and their codes are dropped: the return value tells only whether the store could be
// loaded.
HRESULT DisconnectNetworkDrives(ProtoFrame* Frame)
{
    Frame->LogText(DRVUILOG_PROGRAM, u"DisconnectNetworkDrives");
    LvComPtr<IStore> Store;
    if (FAILED(CreateServerStore(Store.Put())))
        return E_UNEXPECTED;
    LONG Word = 0;
    HRESULT Result = Store->Load(&Word);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"Store.Load: HR=%X, RES=%d", Result, Word);
    if (FAILED(Result))
        return Result;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        WCHAR Letter = DriveLetterOf(Server);
        if (Letter != 0)
            DisconnectNetworkDrive(Frame, Letter, GetServerMapName(Server).c_str());
        return true;
    });
    return Result;
}

// A letter below 1 selects the UNC path, which covers both 0 for no letter and -1 for a failed
// mount. A letter of 90 gives "Z:\".
std::u16string ServerFolderPath(const WCHAR* MapName, int Letter)
{
    return Letter < 1 ? Remote(MapName, HomeShare) : std::u16string{(WCHAR)Letter, u':', u'\\'};
}

// Loads the server, mounts its letter if it has one, and opens its folder. A map without a name
// stops with ERROR_FILE_NOT_FOUND before the provider is called.
DWORD MapServerToMrx(ProtoFrame* Frame, DriveMappingState& State, IServer* Server)
{
    std::u16string Name = GetServerMapName(Server);
    LogServerMap(Frame, u"MapServerToMrx", Server, Name);
    if (Name.empty())
        return ERROR_FILE_NOT_FOUND;
    WCHAR Letter = DriveLetterOf(Server);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"MappedDrive=%d", Letter);
    Frame->AddServerSpecialFolders(Server);
    DWORD Result = MrxLoadServer(Frame, Name.c_str(), HomeShare);
    if (Result == 0 && Letter != 0) {
        Result = MountNetworkDrive(Frame, Letter, Name.c_str());
        if (Result == 0)
            OnDriveMounted(Frame, State, Server);
    }
    // Unmounted, the stored letter may be another device's.
    std::u16string Path = ServerFolderPath(Name.c_str(), Result == 0 ? Letter : -1);
    // Called after a failure too, with the error code, so the frame learns the outcome either way.
    // The path is then the UNC name.
    Frame->OpenServerItem(Server, Result, Path.c_str());
    return Result;
}

DWORD DisconnectServerFromMrx(ProtoFrame* Frame, IServer* Server)
{
    std::u16string Name = GetServerMapName(Server);
    LogServerMap(Frame, u"DisconnectServerFromMrx", Server, Name);
    if (Name.empty())
        return ERROR_FILE_NOT_FOUND;
    return DisconnectNetworkDrive(Frame, DriveLetterOf(Server), Name.c_str());
}

// Call this only after a mount has succeeded, because it removes the server's deferred mount.
// State must be the caller's shared state, since the visibility maps are loaded into it.
void OnDriveMounted(ProtoFrame* Frame, DriveMappingState& State, IServer* Server)
{
    MrxMan(Frame).SetAutorefreshIntervalPerServer(Server, NULL);
    State.VisMaps.LoadHandleVisMaps(Server);
    Frame->RemoveDeferredMount(Server);
}
