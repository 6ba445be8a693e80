/*
 * Loads the driver's settings from the registry into global variables and the device state, and
 * lets a numbered subset of them be read and changed while the driver runs. Config_ReadParameters
 * first puts the built-in values back, then lays over them what the Parameters key holds.
 * Config_SetParam and Config_GetParam find the same variables through a table and a few switches,
 * and the text variants do so for the lists and the log folder. A list swapped at run time goes
 * onto a chain guarded by PlvGlobalLock, which Config_FreeAppLists empties; that call must wait
 * until no reader can still be walking a list.
 */
#include "config.h"

#include "astring.h"
#include "buffers.h"
#include "devstate.h"
#include "fshelp.h"
#include "plvmrxio.h"
#include "pool.h"
#include "psock.h"
#include "settings.h"
#include "desktopini.h"
#include "textutil.h"
#include "trace.h"

namespace {

constexpr WCHAR ParametersKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PLVMRX\\Parameters";
constexpr WCHAR UserHives[] = u"\\Registry\\User\\";
constexpr WCHAR UserProductKey[] = u"\\SOFTWARE\\Pelam\\LumavaultDrive";
constexpr WCHAR ConfigFile[] = u"\\DosDevices\\C:\\ProgramData\\LumavaultDrive\\plvmrx.cfg";
constexpr WCHAR DosDevices[] = u"\\DosDevices\\";
// Counts the prefix without its terminator, so a copy of this many characters leaves the text open
// for the path that follows.
constexpr ULONG DosDevicesChars = 12;

// Partial-information buffers: a string value holds at most 508 bytes.
constexpr ULONG DwordInfoBytes = 64;
// Room for the longest string value and its terminator.
constexpr ULONG TextChars = 255;

constexpr LONGLONG Second = PLV_TICKS_PER_SECOND;
constexpr ULONG Size64K = 0x10000;
constexpr ULONG Size1M = 0x100000;

// The application lists in their slot (and parameter) order.
const PCWSTR AppListValues[PlvAppList_Count] = {
    u"ListTempFileExtensions", u"ListWriteEnabledApps", u"ListSilentCheckinApps", u"ListConsoleApps",
    u"ListDelayedUnlockApps",  u"ListSafesaveApps",     u"ListSyncReadApps",      u"ListSeqwriteApps",
    u"ListFsFilterApps",       u"ListUnsafeApps",
};

// One row per kind of desktop.ini: the registry value that may replace the tip, the tip used
// without it, and the icon index for the template.
struct DesktopIniSpec {
    PCWSTR ValueName;
    PCWSTR DefaultTip;
    ULONG IconIndex;
};
// Indexed by kind in BuildDesktopIniTemplates, so the rows must keep the order of the
// PlvDesktopIni enumeration.
const DesktopIniSpec DesktopIniSpecs[PlvDesktopIni_Count] = {
    {u"InfoTip.PersonalCollection", u"Your personal files can be found in here.", 3},
    {u"InfoTip.Shortcuts", u"Shortcuts to mapped and homeless Collections are kept in here.", 122},
    {u"InfoTip.Workspace", u"A workspace for collaborative work.", 121},
    {u"InfoTip.WebCheckouts", u"Documents checked out using the web browser inteface are kept in here.", 134},
};

// Lists replaced at run time: a predicate may still be walking one, since
// they read the lists without a lock, so they live until unload.
struct RetiredList {
    RetiredList* Next;
    ValueList* List;
};
// Head of the chain. ReplaceList pushes to it and Config_FreeAppLists detaches it, both while
// holding PlvGlobalLock.
RetiredList* Retired;

// OBJ_KERNEL_HANDLE keeps the handle out of the handle table of whatever process the driver
// happens to run in. On success the caller owns the handle and must close it with ZwClose.
NTSTATUS OpenKey(PCWSTR Path, PHANDLE Key)
{
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, Path);
    OBJECT_ATTRIBUTES Attributes;
    InitializeObjectAttributes(&Attributes, &Name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL, NULL);
    return ZwOpenKey(Key, KEY_READ, &Attributes);
}

// Many callers pass a setting's own variable and ignore the result; they rely on a failed query
// leaving that variable as it was.
BOOLEAN ReadDword(HANDLE Key, PCWSTR Name, PULONG Value)
{
    return NT_SUCCESS(PSOCK_RegQueryDword(Key, Name, Value));
}

// Text holds TextChars characters.
BOOLEAN ReadText(HANDLE Key, PCWSTR Name, PWCHAR Text)
{
    // The size goes in bytes: 255 characters are 510 bytes, that is 254 characters of text and the
    // terminator.
    return NT_SUCCESS(PSOCK_RegQueryString(Key, Name, Text, TextChars * sizeof(WCHAR)));
}

// At most Width characters; Target holds Width + 1.
void CopyCut(PWCHAR Target, ULONG Width, PCWSTR Text)
{
    ULONG Length = WStr_Length(Text);
    if (Length > Width)
        Length = Width;
    RtlCopyMemory(Target, Text, Length * sizeof(WCHAR));
    Target[Length] = 0;
}

// A count of Unit-sized blocks in bytes; FALSE when that does not fit 32 bits.
BOOLEAN ScaleSize(ULONG Count, ULONG Unit, PULONG Bytes)
{
    // Dividing the limit avoids the overflow that multiplying first could cause. With a 64 KB unit
    // 65535 is the largest count accepted, with a 1 MB unit 4095. On refusal Bytes is not written,
    // so a setting passed in directly keeps its former value.
    if (Count > MAXULONG / Unit)
        return FALSE;
    *Bytes = Count * Unit;
    return TRUE;
}

// "\DosDevices\" + Text into a PLV_CONFIG_FOLDER_CHARS buffer.
void SetDosDevicesFolder(PWCHAR Folder, PCWSTR Text)
{
    // Clearing the whole buffer supplies the terminator, which neither copy below writes. The
    // length is not checked here: ReadFolders lets through at most 247 characters, which with the
    // prefix and terminator fill 260.
    RtlZeroMemory(Folder, PLV_CONFIG_FOLDER_CHARS * sizeof(WCHAR));
    RtlCopyMemory(Folder, DosDevices, DosDevicesChars * sizeof(WCHAR));
    RtlCopyMemory(Folder + DosDevicesChars, Text, WStr_Length(Text) * sizeof(WCHAR));
}

void AppendBackslash(PWCHAR Folder)
{
    ULONG Length = WStr_Length(Folder);
    // An empty folder stays empty instead of becoming a lone backslash, and a folder with no room
    // for both the backslash and the terminator is left as it is.
    if (Length != 0 && Length + 1 < PLV_CONFIG_FOLDER_CHARS && Folder[Length - 1] != u'\\') {
        Folder[Length] = u'\\';
        Folder[Length + 1] = 0;
    }
}

void SetTransportSwitches(PlvDeviceState* State, ULONG Options)
{
    // All 32 switches are written, so a bit missing from Options turns its switch off; bits
    // outside the known set come out FALSE whatever Options says.
    for (ULONG Index = 0; Index < 32; Index++)
        State->TransportSwitches[Index] = (Options & PLV_TRANSPORT_KNOWN_BITS & ((ULONG)1 << Index)) != 0;
}

// Frees the list at once, unlike ReplaceList, so it may be used only when no predicate can be
// walking the list.
void DeleteList(ValueList** Slot)
{
    ValueList_Delete(*Slot);
    *Slot = NULL;
}

// A comma list from a string value that is present and not empty; a list
// that cannot be built for lack of memory stays absent.
void ReadList(HANDLE Key, PCWSTR Name, BOOLEAN QuestionMarkIsEmpty, ValueList** Slot)
{
    WCHAR Text[TextChars];
    // Leaves the slot alone when there is nothing to take. Otherwise the slot is overwritten
    // without freeing what it held, so it has to be empty on entry; SetBuiltInValues sees to that
    // for the application lists.
    if (!ReadText(Key, Name, Text) || Text[0] == 0 || (QuestionMarkIsEmpty && Text[0] == u'?'))
        return;
    *Slot = ValueList_FromWide(',', Text);
}

// Every setting as the driver has it before the Parameters key is read.
void SetBuiltInValues(PlvDeviceState* State)
{
    Settings_ResetDefaults();
    for (ULONG List = 0; List < PlvAppList_Count; List++)
        DeleteList(&State->AppLists[List]);
    SetTransportSwitches(State, 0);
    State->ReadBlockSize = 0;
    State->ReadCacheLimit = PLV_DEFAULT_READ_CACHE_LIMIT;
    State->PrefetchSize = PLV_DEFAULT_PREFETCH_LIMIT;
    State->ReadCatchupWindow = PLV_DEFAULT_READ_CATCHUP_WINDOW;
    State->NtlmV1Forced = FALSE;
    // BuildDesktopIniTemplates builds the templates again when the key can be read; without the
    // key they stay released.
    for (PlvDesktopIniFile& Template : PlvDesktopIniFiles)
        Config_FreeDesktopIni(&Template);
}

// A missing or empty server name ends the function before anything is copied. Otherwise the fields
// are gathered first and judged together: server name, server address and user name must be
// present and not begin with '?', or the whole map is wiped again.
void ReadFirstMap(HANDLE Key)
{
    PlvFirstMapSettings* Map = &PlvFirstMap;
    WCHAR Text[TextChars];
    if (!ReadText(Key, u"FirstMap.ServerName", Text) || Text[0] == 0)
        return;
    CopyCut(Map->ServerName, 56, Text);
    if (ReadText(Key, u"FirstMap.ProxyAddress", Text))
        CopyCut(Map->ProxyAddress, 128, Text);
    if (ReadText(Key, u"FirstMap.ServerAddress", Text))
        CopyCut(Map->ServerAddress, 128, Text);
    if (ReadText(Key, u"FirstMap.Domain", Text))
        CopyCut(Map->Domain, 40, Text);
    if (ReadText(Key, u"FirstMap.UserName", Text))
        CopyCut(Map->UserName, 40, Text);
    if (ReadText(Key, u"FirstMap.Password", Text))
        CopyCut(Map->Password, 40, Text);
    // The '?' is tested before the copy here, so the placeholder never reaches the field; for the
    // domain it is copied first and removed below.
    if (ReadText(Key, u"FirstMap.Cred", Text) && Text[0] != u'?')
        CopyCut(Map->Cred, 254, Text);
    RtlZeroMemory(Text, sizeof(Text));

    // Besides other schemes, this also drops a proxy address that is empty or holds the '?'
    // placeholder.
    if (WStr_CompareN(Map->ProxyAddress, u"http", 4, FALSE) != 0)
        Map->ProxyAddress[0] = 0;
    if (Map->Domain[0] == u'?')
        Map->Domain[0] = 0;
    // The server name needs only the '?' test, since an empty one has already ended the function.
    if (Map->ServerAddress[0] == 0 || Map->UserName[0] == 0 || Map->ServerName[0] == u'?' ||
        Map->ServerAddress[0] == u'?' || Map->UserName[0] == u'?') {
        // Wiping everything also removes the password and credential copied above, so no
        // half-filled map stays behind.
        RtlZeroMemory(Map, sizeof(*Map));
        return;
    }
    ULONG Length = WStr_Length(Map->ServerAddress);
    // The address is known not to be empty here, so Length - 1 is a valid index. The field holds
    // 129 characters: an address of 127 gets its slash at index 127 and the terminator at 128,
    // while one of 128 has no room and stays without a slash.
    if (Map->ServerAddress[Length - 1] != u'/' && Length < 128) {
        Map->ServerAddress[Length] = u'/';
        Map->ServerAddress[Length + 1] = 0;
    }
    // Set last, so the flag is TRUE only for a map that passed all the tests above.
    Map->Complete = TRUE;
}

// "\DosDevices\" and the UTF-8 path of at most 248 bytes; a longer path
// would name another file once cut, so it is not taken.
void ReadPfxSettings(HANDLE Key)
{
    WCHAR Text[TextChars];
    AString Utf8;
    AString_Init(&Utf8);
    // The byte limit is tested after the conversion because one UTF-16 character can take three
    // UTF-8 bytes: 100 such characters pass the character test but make 300 bytes and are refused.
    // The longest path accepted, 248 bytes, makes 260 with the prefix.
    if (ReadText(Key, u"PfxPath", Text) && Text[0] != 0 && WStr_Length(Text) < 260 &&
        AString_AssignWideUtf8(&Utf8, Text, -1) && Utf8.Length <= 248) {
        // Neither copy writes a terminator, so the end of the path depends on the rest of the
        // buffer already being zero.
        RtlCopyMemory(PlvPfxPath, "\\DosDevices\\", DosDevicesChars);
        RtlCopyMemory(PlvPfxPath + DosDevicesChars, Utf8.Buffer, Utf8.Length);
    }
    AString_Free(&Utf8);
    if (ReadText(Key, u"PfxPass", Text) && WStr_Length(Text) < 40 && AString_AssignWideUtf8(&Utf8, Text, -1)) {
        RtlCopyMemory(PlvPfxPass, Utf8.Buffer, Utf8.Length);
        // Clears the converted pass phrase before its buffer is given back, so that it does not
        // linger in released memory.
        RtlZeroMemory(Utf8.Buffer, Utf8.Length);
    }
    AString_Free(&Utf8);
    RtlZeroMemory(Text, sizeof(Text));
}

void ReadFolders(HANDLE Key)
{
    WCHAR Text[TextChars];
    // A value that is missing, empty or too long leaves the folder as it stood, and that is what
    // the test for an empty base folder below looks at.
    if (ReadText(Key, u"BaseDataFolder", Text) && Text[0] != 0 && WStr_Length(Text) < 248)
        SetDosDevicesFolder(PlvBaseDataFolder, Text);
    if (ReadText(Key, u"WorkFolder", Text) && Text[0] != 0 && WStr_Length(Text) < 248)
        SetDosDevicesFolder(PlvWorkFolder, Text);

    // The presence of ProgramFolder picks the branch. With it, only the icon file's path is built,
    // as that folder plus the DLL name. Without it, the driver supplies default folders where
    // needed and creates those that do not exist.
    if (ReadText(Key, u"ProgramFolder", Text)) {
        // The folder is expected to end with a backslash.
        AString Icon;
        AString_Init(&Icon);
        if (WStr_Length(Text) < 235 && AString_AssignWideUtf8(&Icon, Text, -1) &&
            AString_Append(&Icon, "plvshext.dll", -1))
            RtlCopyMemory(PlvIconFile, Icon.Buffer, Icon.Length);
        AString_Free(&Icon);
    } else {
        // The two defaults go together: when the base folder is empty, a configured WorkFolder is
        // replaced as well.
        if (PlvBaseDataFolder[0] == 0) {
            SetDosDevicesFolder(PlvBaseDataFolder, u"C:\\LVDrive");
            SetDosDevicesFolder(PlvWorkFolder, u"C:\\LVDrive\\WorkFiles");
        }
        // The base folder is created first because the default work folder lies inside it.
        if (!FilesysFolder_ExistsW(PlvBaseDataFolder))
            FilesysFolder_CreateW(PlvBaseDataFolder);
        if (PlvWorkFolder[0] != 0 && !FilesysFolder_ExistsW(PlvWorkFolder))
            FilesysFolder_CreateW(PlvWorkFolder);
    }
    // Work-file paths are built by appending to the folder, so it always ends
    // in a backslash, also when it existed already.
    AppendBackslash(PlvWorkFolder);
}

void BuildDesktopIniTemplates(HANDLE Key)
{
    WCHAR Text[TextChars];
    for (ULONG Kind = 0; Kind < PlvDesktopIni_Count; Kind++) {
        const DesktopIniSpec& Spec = DesktopIniSpecs[Kind];
        // Only a failed read brings in the default tip; a value that is read as empty is used as
        // it is.
        if (!ReadText(Key, Spec.ValueName, Text))
            RtlStringCbCopyW(Text, sizeof(Text), Spec.DefaultTip);
        Config_FormatDesktopIni(&PlvDesktopIniFiles[Kind], Spec.IconIndex, Text);
    }
}

// "CredScrambleKey": a REG_BINARY of exactly the key's 8 bytes replaces the
// built-in scrambling key; it is read before anything scrambled is.
void ReadScrambleKey(HANDLE Key)
{
    // Declared as ULONGs so that the information structure laid over it is aligned. Its header
    // takes 12 of the 64 bytes. A value too long for the rest gives STATUS_BUFFER_OVERFLOW, which
    // is not a success, so the built-in key stays.
    ULONG Buffer[DwordInfoBytes / sizeof(ULONG)] = {};
    auto* Info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(Buffer);
    UNICODE_STRING Name;
    RtlInitUnicodeString(&Name, u"CredScrambleKey");
    ULONG ResultLength;
    if (NT_SUCCESS(ZwQueryValueKey(Key, &Name, KeyValuePartialInformation, Info, sizeof(Buffer), &ResultLength)) &&
        Info->Type == REG_BINARY && Info->DataLength == PLV_CRED_SCRAMBLE_KEY_BYTES)
        RtlCopyMemory(PlvCredScrambleKey, Info->Data, PLV_CRED_SCRAMBLE_KEY_BYTES);
}

// "CertPassCodeSalt": a non-empty text of at most 63 characters replaces the
// built-in salt of the client-certificate pass codes.
void ReadPassCodeSalt(HANDLE Key)
{
    WCHAR Text[TextChars];
    AString Utf8;
    AString_Init(&Utf8);
    if (ReadText(Key, u"CertPassCodeSalt", Text) && Text[0] != 0 && WStr_Length(Text) < 64 &&
        AString_AssignWideUtf8(&Utf8, Text, -1)) {
        // The whole buffer is cleared first, or a shorter salt would keep the tail of the built-in
        // one behind it.
        RtlZeroMemory(PlvCertPassCodeSalt, sizeof(PlvCertPassCodeSalt));
        RtlCopyMemory(PlvCertPassCodeSalt, Utf8.Buffer, Utf8.Length);
        RtlZeroMemory(Utf8.Buffer, Utf8.Length);
    }
    AString_Free(&Utf8);
    RtlZeroMemory(Text, sizeof(Text));
}

// The order matters in places: the WebCheckoutsFolder value adjusts the admin word, so it follows
// AdminOptions; the offline-share bits are cleared after GeneralOptions is read; and the
// scrambling key is read before the first-map credentials and the PFX settings.
void ReadAll(PlvDeviceState* State, HANDLE Key)
{
    ULONG Value;
    // Expiry times above their maximum are cut to it, not refused: 7200 here becomes 3600.
    if (ReadDword(Key, u"DirEntriesCacheFastExpirySeconds", &Value))
        PlvDirEntriesCacheFastExpirySeconds = Value > 3600 ? 3600 : Value;
    if (ReadDword(Key, u"DirEntriesCacheSlowExpirySeconds", &Value)) {
        // A configured slow expiry also becomes the period of the expiry pass, so the two change
        // together; the pass period takes the value after the cut.
        PlvDirEntriesCacheSlowExpirySeconds = Value > 86400 ? 86400 : Value;
        PlvDirEntriesCacheExpirePassSeconds = PlvDirEntriesCacheSlowExpirySeconds;
    }
    if (ReadDword(Key, u"DirCacheMultiEntryQueryExpirySeconds", &Value))
        PlvDirCacheMultiEntryQueryExpirySeconds = Value > 3600 ? 3600 : Value;
    if (ReadDword(Key, u"DirCacheSingleEntryQueryExpirySeconds", &Value))
        PlvDirCacheSingleEntryQueryExpirySeconds = Value > 86400 ? 86400 : Value;
    if (ReadDword(Key, u"DirectoryCacheLevel", &Value))
        PlvDirectoryCacheLevel = Value > 5 ? 5 : Value;
    // Unlike the expiry times, a value out of range is ignored, not cut: 101 to 65535 are taken,
    // and anything else leaves the former limit.
    if (ReadDword(Key, u"DirectoryMaxItems", &Value) && Value > 100 && Value < 65536)
        PlvDirectoryMaxItems = Value;
    ReadDword(Key, u"NFDircacheThreshold", &PlvNFDircacheThreshold);
    ReadDword(Key, u"FilenameOptions", &PlvFilenameOptions);
    ReadDword(Key, u"ConnectionExpirySeconds", &PlvConnectionExpirySeconds);
    ReadDword(Key, u"EventLogOptions", &PlvEventLogOptions);
    ReadDword(Key, u"TroubleshootOptions", &PlvTroubleshootOptions);
    ReadDword(Key, u"DbgLoggingOptions", &PlvDbgLoggingOptions);
    ReadDword(Key, u"FileBufferingOptions", &PlvFileBufferingOptions);
    ReadDword(Key, u"TraceLogBufferSize", &PlvTraceLogBufferSize);
    ReadDword(Key, u"LogFormatOptions", &PlvLogFormatOptions);
    // Needs TroubleshootOptions from above. The log file name is built at this point only when one
    // of the file-logging bits is set; SetLogFolder can build it later.
    if ((PlvTroubleshootOptions & TROUBLESHOOT_LOG_FILE_BITS) != 0) {
        PSOCK_RegQueryString(Key, u"LogFolder", PlvLogFolder, sizeof(PlvLogFolder));
        TraceLog_BuildFileName(PlvLogFolder, u"PLVMRX", u"log", PlvLogFileName, TRACE_LOG_FILE_CHARS);
    }
    for (ULONG List = 0; List < PlvAppList_Count; List++)
        ReadList(Key, AppListValues[List], FALSE, &State->AppLists[List]);
    // DriveronlyOptions is consulted only when GeneralOptions cannot be read. When both fail, the
    // word becomes the marker value, so that case can be told from a configured word.
    if (!ReadDword(Key, u"GeneralOptions", &PlvGeneralOptions) &&
        !ReadDword(Key, u"DriveronlyOptions", &PlvGeneralOptions))
        PlvGeneralOptions = PLV_GENERAL_OPTIONS_NO_VALUE;
    ReadDword(Key, u"AdminOptions", &PlvAdminOptions);
    ReadDword(Key, u"ExternalAuthOptions", &PlvExternalAuthOptions);
    // This value overrides a single bit of AdminOptions in either direction; read before
    // AdminOptions, it would be overwritten.
    if (ReadDword(Key, u"WebCheckoutsFolder", &Value)) {
        if (Value != 0)
            PlvAdminOptions |= PLV_ADMIN_WEB_CHECKOUTS_FOLDER;
        else
            PlvAdminOptions &= ~PLV_ADMIN_WEB_CHECKOUTS_FOLDER;
    }
    // A key without this value leaves the switches off, as SetBuiltInValues set them. That differs
    // from a missing key, for which Config_ReadParameters turns three of them on.
    if (ReadDword(Key, u"TransportOptions", &Value))
        SetTransportSwitches(State, Value);
    if (ReadDword(Key, u"DefaultSSLVersion", &Value) && Value >= 768 && Value <= 771)
        PlvDefaultSSLVersion = Value;
    ReadDword(Key, u"SequentialWriteOptions", &PlvSequentialWriteOptions);

    // For the receive time-outs 0 and anything above 600 fall back to the default rather than to
    // the limit: 601 gives the default, not 600.
    if (ReadDword(Key, u"SocketReceiveTimeout1", &Value))
        PlvSocketReceiveTimeout1 = (Value == 0 || Value > 600 ? PLV_DEFAULT_SOCKET_RECEIVE_TIMEOUT1 : Value) * Second;
    if (ReadDword(Key, u"SocketReceiveTimeout2", &Value))
        PlvSocketReceiveTimeout2 = (Value == 0 || Value > 600 ? PLV_DEFAULT_SOCKET_RECEIVE_TIMEOUT2 : Value) * Second;
    if (ReadDword(Key, u"ContinueReceiveTimeout1", &Value))
        PlvContinueReceiveTimeout1 = (Value == 0 || Value > 600 ? PLV_DEFAULT_CONTINUE_RECEIVE_TIMEOUT : Value) * Second;
    if (ReadDword(Key, u"ContinueReceiveTimeout2", &Value))
        PlvContinueReceiveTimeout2 = (Value == 0 || Value > 600 ? PLV_DEFAULT_CONTINUE_RECEIVE_TIMEOUT : Value) * Second;
    // Stored as a negative number of ticks, the form in which NT waits take an interval counted
    // from now; the receive time-outs above stay positive.
    if (ReadDword(Key, u"UserLoginTimeout", &Value))
        PlvUserLoginTimeout = -(LONGLONG)(Value == 0 || Value > 1200 ? PLV_DEFAULT_USER_LOGIN_TIMEOUT : Value) * Second;
    // The cast has to come before the minus sign: negating the ULONG itself would turn 1 into
    // 4294967295. This value and the next three have no range test, so 0 is stored as 0.
    if (ReadDword(Key, u"LVCommandStartTimeout", &Value))
        PlvLVCommandStartTimeout = -(LONGLONG)Value * Second;
    if (ReadDword(Key, u"LVCommandStopTimeout", &Value))
        PlvLVCommandStopTimeout = -(LONGLONG)Value * Second;
    if (ReadDword(Key, u"FileBlockTransferTimeout", &Value))
        PlvFileBlockTransferTimeout = -(LONGLONG)Value * Second;
    if (ReadDword(Key, u"FileBlockWriteTimeout", &Value))
        PlvFileBlockWriteTimeout = -(LONGLONG)Value * Second;

    ReadList(Key, u"SocketConnectRetryHosts", TRUE, &PlvSocketConnectRetryHosts);
    if (ReadDword(Key, u"SocketConnectTimeout", &Value))
        PlvSocketConnectTimeout = (USHORT)Value;
    // Zero is tested after the cut to 16 bits, so 65536 gives the default just as 0 does.
    // SocketConnectTimeout above has no such test and keeps a 0.
    if (ReadDword(Key, u"ServerResponseReceiveTimeout", &Value))
        PlvServerResponseReceiveTimeout = (USHORT)Value != 0 ? (USHORT)Value : PLV_DEFAULT_SERVER_RESPONSE_TIMEOUT;
    if (ReadDword(Key, u"ClientRequestSendTimeout", &Value))
        PlvClientRequestSendTimeout = (USHORT)Value != 0 ? (USHORT)Value : PLV_DEFAULT_CLIENT_SEND_TIMEOUT;

    // The result of ScaleSize is ignored on purpose in these five: a count that does not fit
    // leaves the setting as it was. A FileReadCacheMB of 64 gives 67108864 bytes, while 4096 is
    // one too many and changes nothing.
    if (ReadDword(Key, u"FileReadBlock64KB", &Value) && Value != 0)
        ScaleSize(Value, Size64K, &State->ReadBlockSize);
    if (ReadDword(Key, u"FileReadCacheMB", &Value) && Value != 0)
        ScaleSize(Value, Size1M, &State->ReadCacheLimit);
    if (ReadDword(Key, u"FileReadSLSMB", &Value) && Value != 0)
        ScaleSize(Value, Size1M, &State->PrefetchSize);
    if (ReadDword(Key, u"FileReadCatchup64KB", &Value) && Value != 0)
        ScaleSize(Value, Size64K, &State->ReadCatchupWindow);
    if (ReadDword(Key, u"FileReadSLSThresholdMB", &Value) && Value != 0)
        ScaleSize(Value, Size1M, &PlvFileReadSLSThreshold);

    if (ReadDword(Key, u"AutogenDesktopini", &Value))
        PlvAutogenDesktopini = (UCHAR)Value;
    if (ReadDword(Key, u"AddOfflineShare", &Value))
        PlvAddOfflineShare = (UCHAR)Value;
    // Runs even when AddOfflineShare is missing, so the offline-share bits survive only if the
    // setting's current value is not zero.
    if (PlvAddOfflineShare == 0)
        PlvGeneralOptions &= ~PLV_GENERAL_OFFLINE_SHARE_BITS;
    if (ReadDword(Key, u"AltCred.AuthFlags", &Value)) {
        PlvAltCredAuthFlags = Value;
        constexpr ULONG NtlmV1Bits = PLV_ALTCRED_NTLM | PLV_ALTCRED_FORCE_NTLMV1;
        // Both bits must be set; either one alone leaves NTLMv1 unforced.
        State->NtlmV1Forced = (Value & NtlmV1Bits) == NtlmV1Bits;
    }

    ReadScrambleKey(Key);
    ReadPassCodeSalt(Key);
    // Only bit 0x2 counts: a value of 2 or 3 has the first map read, a value of 1 does not.
    if (ReadDword(Key, u"MapFirstServer", &Value) && (Value & 0x2) != 0)
        ReadFirstMap(Key);
    ReadPfxSettings(Key);
    ReadFolders(Key);
    BuildDesktopIniTemplates(Key);
}

// ---- Numbered parameters ----

enum ParamWord : UCHAR { WordGeneral, WordAdmin, WordFilename, WordSequentialWrite, WordTransport };

// Flags of a switch parameter.
constexpr UCHAR Inverted = 0x1;     // answers 1 when the bit is clear
constexpr UCHAR AnyNonZero = 0x2;   // any non-zero value sets it, not only bit 0
constexpr UCHAR AsNumber = 0x4;     // answered as a number

// One on/off parameter: the number callers use, the word that holds its bit, and how a caller's
// value translates to the bit.
struct SwitchParam {
    UCHAR Id;
    ParamWord Word;
    UCHAR Flags;
    ULONG Bit;
};

// An Id must appear once, since FindSwitch returns the first match. It must also differ from the
// numbers of the other parameter kinds, because switches are looked up before them and would hide
// them.
const SwitchParam SwitchParams[] = {
    {6, WordGeneral, 0, 0x10},
    {10, WordGeneral, Inverted, 0x4000},
    {30, WordGeneral, 0, 0x20},
    {49, WordAdmin, 0, 0x1},
    {50, WordAdmin, 0, 0x2},
    {54, WordAdmin, 0, PLV_ADMIN_WEB_CHECKOUTS_FOLDER},
    {68, WordAdmin, 0, 0x8},
    {56, WordAdmin, Inverted, 0x20},
    {93, WordAdmin, 0, 0x1000},
    {65, WordAdmin, 0, 0x2000},
    {97, WordAdmin, 0, PLV_ADMIN_CERT_FILES},
    {51, WordAdmin, 0, PLV_ADMIN_NTLM_IN_USER_MODE},
    {72, WordAdmin, 0, 0x80000},
    {73, WordAdmin, 0, 0x100000},
    {94, WordAdmin, 0, 0x800000},
    {62, WordAdmin, 0, 0x1000000},
    {63, WordAdmin, 0, 0x2000000},
    {64, WordAdmin, 0, 0x4000000},
    {96, WordAdmin, 0, 0x8000000},
    {86, WordAdmin, 0, 0x20000000},
    {87, WordAdmin, 0, 0x40000000},
    {84, WordFilename, 0, 0x80000000},
    {85, WordFilename, 0, 0x1},
    {108, WordFilename, 0, 0x2},
    {41, WordSequentialWrite, 0, 0x10},
    {43, WordSequentialWrite, 0, 0x20},
    {44, WordSequentialWrite, 0, 0x40},
    {46, WordSequentialWrite, Inverted, 0x1},
    {27, WordTransport, 0, PLV_TRANSPORT_LOGIN_WITHOUT_USER_MODE},
    {38, WordTransport, 0, PLV_TRANSPORT_RELOGIN_THROUGH_DIALOG},
    {20, WordTransport, 0, PLV_TRANSPORT_RAM_READ_CACHE},
    {21, WordTransport, 0, PLV_TRANSPORT_SYNC_READ},
    {31, WordTransport, 0, PLV_TRANSPORT_REUSE_CONNECTIONS},
    {52, WordTransport, 0, PLV_TRANSPORT_TUNNEL_AUTH},
    {53, WordTransport, 0, PLV_TRANSPORT_TUNNEL_ASYNC},
    {35, WordTransport, AnyNonZero, PLV_TRANSPORT_KEEP_ALIVE},
    {36, WordTransport, AnyNonZero, PLV_TRANSPORT_NO_DELAY},
    {55, WordTransport, AnyNonZero | AsNumber, PLV_TRANSPORT_ASYNC_UPLOAD},
    {22, WordTransport, 0, PLV_TRANSPORT_WORK_FILE_READS},
    {98, WordTransport, AnyNonZero, PLV_TRANSPORT_EXPORTED_CERTS},
};

// Three-way choice of the two highest transport switches.
constexpr ULONG TlsChoiceParam = 88;
constexpr ULONG NtlmV1Param = 34;

// NULL is no error: it tells Config_SetParam and Config_GetParam to try the other kinds of
// parameter.
const SwitchParam* FindSwitch(ULONG Id)
{
    for (const SwitchParam& Param : SwitchParams) {
        if (Param.Id == Id)
            return &Param;
    }
    return NULL;
}

// Not meant for WordTransport, whose switches are separate flags in the device state. The callers
// handle that case first; here it would fall into the default and yield the sequential-write word.
ULONG* OptionWord(ParamWord Word)
{
    switch (Word) {
    case WordGeneral:
        return &PlvGeneralOptions;
    case WordAdmin:
        return &PlvAdminOptions;
    case WordFilename:
        return &PlvFilenameOptions;
    default:
        return &PlvSequentialWriteOptions;
    }
}

// The 32-bit number a parameter addresses, with the unit SETPARAM counts in.
ULONG* NumberParam(PlvDeviceState* State, ULONG Id, PULONG Unit)
{
    *Unit = 1;
    // Sizes are kept in bytes but set and answered in units: parameter 104 set to 64 stores
    // 67108864. Config_GetParam divides by the same unit, dropping any remainder.
    switch (Id) {
    case 23:
        return &PlvTroubleshootOptions;
    case 24:
        return &PlvEventLogOptions;
    case 29:
        return &PlvDirectoryCacheLevel;
    case 67:
        return &PlvExternalAuthOptions;
    case 89:
        return &PlvDbgLoggingOptions;
    case 90:
        return &PlvTraceLogBufferSize;
    case 102:
        return &PlvFileBufferingOptions;
    case 103:
        *Unit = Size64K;
        return &State->ReadBlockSize;
    case 104:
        *Unit = Size1M;
        return &State->ReadCacheLimit;
    case 105:
        *Unit = Size1M;
        return &State->PrefetchSize;
    case 106:
        *Unit = Size64K;
        return &State->ReadCatchupWindow;
    case 107:
        *Unit = Size1M;
        return &PlvFileReadSLSThreshold;
    default:
        return NULL;
    }
}

// The socket-layer time-outs, addressed as 100 times their stored count.
USHORT* TimeoutParam(ULONG Id)
{
    switch (Id) {
    case 39:
        return &PlvServerResponseReceiveTimeout;
    case 99:
        return &PlvClientRequestSendTimeout;
    case 100:
        return &PlvSocketConnectTimeout;
    default:
        return NULL;
    }
}

ValueList** ListSlot(PlvDeviceState* State, ULONG Id)
{
    // The numbers follow the slot order, so adding or moving an application list changes the
    // numbers callers must use for those after it.
    if (Id >= PLV_PARAM_FIRST_APP_LIST && Id < PLV_PARAM_FIRST_APP_LIST + PlvAppList_Count)
        return &State->AppLists[Id - PLV_PARAM_FIRST_APP_LIST];
    if (Id == PLV_PARAM_RETRY_HOSTS)
        return &PlvSocketConnectRetryHosts;
    return NULL;
}

// Whatever can fail is done before the exchange, so an error return leaves the old list in force.
NTSTATUS ReplaceList(PlvDeviceState* State, ValueList** Slot, PCWSTR Text, ULONG Length)
{
    // Length is in bytes; an odd last byte is dropped.
    ULONG Chars = Length / sizeof(WCHAR);
    ValueList* List = NULL;
    // Empty text is a valid request: List stays NULL and the exchange removes the configured list.
    if (Chars != 0 && Text != NULL && Text[0] != 0) {
        UString Copy;
        AString_Init(&Copy);
        if (Chars > USTRING_MAX_CHARS)
            return STATUS_INVALID_PARAMETER;
        // The copy supplies a terminator, which ValueList_FromWide needs as it is given no length
        // and the caller's text is taken by count.
        if (!UString_Assign(&Copy, Text, (LONG)Chars))
            return STATUS_INSUFFICIENT_RESOURCES;
        List = ValueList_FromWide(',', Copy.Buffer);
        AString_Free(&Copy);
        if (List == NULL)
            return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The node is allocated before the swap because afterwards the old list must be parked:
    // readers may still hold it, so it could not be freed if the allocation failed then.
    auto* Node = static_cast<RetiredList*>(Pool_Alloc(sizeof(RetiredList), PLV_TAG_MISC));
    if (Node == NULL) {
        ValueList_Delete(List);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The atomic exchange lets readers see either the old or the new list. It also hands two
    // concurrent callers different old lists, so none is retired twice.
    Node->List = static_cast<ValueList*>(InterlockedExchangePointer((PVOID volatile*)Slot, List));
    if (Node->List == NULL) {
        Pool_Free(Node);
        return STATUS_SUCCESS;
    }
    // The lock guards only the chain; the slot itself has already been changed without it.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    Node->Next = Retired;
    Retired = Node;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    return STATUS_SUCCESS;
}

NTSTATUS SetLogFolder(PCWSTR Text, ULONG Length)
{
    ULONG Chars = 0;
    // Text ends at its terminator or at Length bytes, whichever comes first; no text at all counts
    // as an empty folder.
    while (Text != NULL && Chars < Length / sizeof(WCHAR) && Text[Chars] != 0)
        Chars++;
    // Equality is refused too, since the last character of the buffer is needed for the
    // terminator.
    if (Chars >= PLV_LOG_FOLDER_CHARS)
        return STATUS_INVALID_PARAMETER;
    RtlZeroMemory(PlvLogFolder, sizeof(PlvLogFolder));
    if (Chars != 0)
        RtlCopyMemory(PlvLogFolder, Text, Chars * sizeof(WCHAR));
    TraceLog_BuildFileName(PlvLogFolder, u"PLVMRX", u"log", PlvLogFileName, TRACE_LOG_FILE_CHARS);
    return STATUS_SUCCESS;
}

// Answers from the log file name, so the caller gets the folder in use without the device prefix.
// "\DosDevices\C:\Logs\x.log" gives "C:\Logs": 7 characters, 16 bytes with the terminator. A name
// without a backslash gives an empty text. Size is written only on success.
NTSTATUS GetLogFolder(PWCHAR Buffer, PULONG Size)
{
    PCWSTR Folder = PlvLogFileName;
    if (WStr_CompareN(Folder, DosDevices, DosDevicesChars, TRUE) == 0)
        Folder += DosDevicesChars;
    PCWSTR FilePart = WStr_FindLastChar(Folder, u'\\');
    ULONG Chars = FilePart != NULL ? (ULONG)(FilePart - Folder) : 0;
    ULONG Needed = (Chars + 1) * sizeof(WCHAR);
    if (Needed > *Size)
        return STATUS_BUFFER_TOO_SMALL;
    if (Buffer == NULL)
        return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(Buffer, Folder, Chars * sizeof(WCHAR));
    Buffer[Chars] = 0;
    *Size = Needed;
    return STATUS_SUCCESS;
}

} // namespace

void Config_ReadParameters(PlvDeviceState* State)
{
    SetBuiltInValues(State);
    HANDLE Key;
    if (NT_SUCCESS(OpenKey(ParametersKey, &Key))) {
        ReadAll(State, Key);
        ZwClose(Key);
    } else {
        // Without the key these three are switched on by hand, because SetBuiltInValues has just
        // turned all the switches off.
        State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_RAM_READ_CACHE)] = TRUE;
        State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_SYNC_READ)] = TRUE;
        State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_REUSE_CONNECTIONS)] = TRUE;
        PlvFileBlockTransferTimeout = -120 * Second;
        PlvGeneralOptions |= PLV_GENERAL_OPTIONS_NO_KEY;
    }
    // The general word is where every user's flag word starts.
    State->GlobalUserFlags = PlvGeneralOptions;
}

// Returns FALSE only when the file cannot be opened; a failed read, a short file or one without
// either setting still gives TRUE. It has to run after Config_ReadParameters, which would
// otherwise reset the reuse switch set here.
BOOLEAN Config_ReadConfigFile()
{
    HANDLE File = Filesys_Open(ConfigFile, FSOPEN_READ);
    if (File == NULL)
        return FALSE;
    // At most 78 bytes are read into 79 zeroed ones, so the text is always terminated; a setting
    // beyond the first 78 bytes is not seen.
    CHAR Text[78 + 1] = {};
    LARGE_INTEGER Offset = {};
    ULONG Read = 0;
    if (!Filesys_Read(File, &Offset, Text, sizeof(Text) - 1, &Read))
        Read = 0;
    Filesys_Close(File);
    // Too short for either "Transport=None" (14 bytes) or "ReuseConnection=Yes" (19).
    if (Read <= 11)
        return TRUE;
    // Each offset added below is the length of the name searched for, 10 and 16. When a name is
    // present, any text other than the one compared with sets FALSE; when it is absent, the
    // setting keeps its value.
    PCSTR Value = Str_Find(Text, "Transport=");
    if (Value != NULL)
        PlvTransportOff = Str_CompareN(Value + 10, "None", 4, FALSE) == 0;
    Value = Str_Find(Text, "ReuseConnection=");
    if (Value != NULL)
        PlvDevice->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_REUSE_CONNECTIONS)] =
            Str_CompareN(Value + 16, "Yes", 3, FALSE) == 0;
    return TRUE;
}

void Config_FreeAppLists(PlvDeviceState* State)
{
    for (ULONG List = 0; List < PlvAppList_Count; List++)
        DeleteList(&State->AppLists[List]);
    // The chain is detached in one step, so the freeing below runs without the fast mutex held.
    ExAcquireFastMutex(&State->PlvGlobalLock);
    RetiredList* Node = Retired;
    Retired = NULL;
    ExReleaseFastMutex(&State->PlvGlobalLock);
    while (Node != NULL) {
        RetiredList* Next = Node->Next;
        ValueList_Delete(Node->List);
        Pool_Free(Node);
        Node = Next;
    }
    // Entry is a reference to the array element, so setting it to NULL clears the slot and a
    // second call does not free the same entry again.
    for (PlvDirEntry*& Entry : State->SpecialEntries) {
        Pool_Free(Entry);
        Entry = NULL;
    }
}

// Opens the key on each call, so it returns what the registry holds now, not what
// Config_ReadParameters loaded, and applies no range.
ULONG Config_ReadParameterDword(PCWSTR ValueName, ULONG Default)
{
    HANDLE Key;
    if (!NT_SUCCESS(OpenKey(ParametersKey, &Key)))
        return Default;
    ULONG Value;
    if (!ReadDword(Key, ValueName, &Value))
        Value = Default;
    ZwClose(Key);
    return Value;
}

namespace {

NTSTATUS ReadStringBelow(PCWSTR KeyPath, PCWSTR ValueName, PWCHAR Buffer, ULONG Size)
{
    HANDLE Key;
    NTSTATUS Status = OpenKey(KeyPath, &Key);
    if (!NT_SUCCESS(Status))
        return Status;
    Status = PSOCK_RegQueryString(Key, ValueName, Buffer, Size);
    ZwClose(Key);
    return Status;
}

void CopyDefault(PCWSTR Default, PWCHAR Buffer, ULONG Size)
{
    // With no default the buffer stays as the failed query left it. A default too long for the
    // buffer is cut and still terminated.
    if (Default != NULL && Size >= sizeof(WCHAR)) {
        RtlZeroMemory(Buffer, Size);
        RtlStringCbCopyW(Buffer, Size, Default);
    }
}

} // namespace

// The registry's status is returned even when the default was copied, so an error here can go with
// a usable text in Buffer. Size is in bytes.
NTSTATUS Config_ReadParameterString(PCWSTR ValueName, PCWSTR Default, PWCHAR Buffer, ULONG Size)
{
    NTSTATUS Status = ReadStringBelow(ParametersKey, ValueName, Buffer, Size);
    if (!NT_SUCCESS(Status))
        CopyDefault(Default, Buffer, Size);
    return Status;
}

// Builds \Registry\User\, the SID as text and the product key into one path. Only loaded hives
// appear under that root, so a user whose hive is not loaded gets the default, with the open's
// error as status.
NTSTATUS Config_ReadUserProductValue(PSID Sid, PCWSTR ValueName, PCWSTR Default, PWCHAR Buffer, ULONG Size)
{
    UNICODE_STRING SidText = {};
    UString Path;
    AString_Init(&Path);
    NTSTATUS Status = RtlConvertSidToUnicodeString(&SidText, Sid, TRUE);
    // Brings the conversion's own out-of-memory code in line with the one used for the path, so
    // callers see a single status for lack of memory.
    if (Status == STATUS_NO_MEMORY)
        Status = STATUS_INSUFFICIENT_RESOURCES;
    else if (NT_SUCCESS(Status) && (!UString_Assign(&Path, UserHives, -1) ||
                                    !UString_Append(&Path, SidText.Buffer, (LONG)(SidText.Length / sizeof(WCHAR))) ||
                                    !UString_Append(&Path, UserProductKey, -1)))
        Status = STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS(Status))
        Status = ReadStringBelow(Path.Buffer, ValueName, Buffer, Size);
    // SidText starts zeroed so that this frees nothing when the conversion failed.
    RtlFreeUnicodeString(&SidText);
    AString_Free(&Path);
    if (!NT_SUCCESS(Status))
        CopyDefault(Default, Buffer, Size);
    return Status;
}

// Returns the number of characters written, or 0 when the folder is empty or the path does not
// fit. No terminator is written, so the caller must go by the count. Capacity is in characters.
ULONG Path_BuildDosDevicesPath(PCWSTR Folder, PCWSTR FileName, PWCHAR Buffer, ULONG Capacity)
{
    ULONG FolderChars = WStr_Length(Folder);
    ULONG NameChars = WStr_Length(FileName);
    // The 14 covers the 12-character prefix, a backslash and one spare, counted even when they are
    // not needed. "C:\Data" with "a.txt" makes 25 characters and needs a capacity of at least 27.
    if (FolderChars == 0 || FolderChars + NameChars + 14 >= Capacity)
        return 0;
    ULONG Written = 0;
    // Only a drive path gets the prefix; any other folder is copied as given.
    if (Folder[1] == u':') {
        RtlCopyMemory(Buffer, DosDevices, DosDevicesChars * sizeof(WCHAR));
        Written = DosDevicesChars;
    }
    RtlCopyMemory(Buffer + Written, Folder, FolderChars * sizeof(WCHAR));
    Written += FolderChars;
    if (Folder[FolderChars - 1] != u'\\')
        Buffer[Written++] = u'\\';
    RtlCopyMemory(Buffer + Written, FileName, NameChars * sizeof(WCHAR));
    return Written + NameChars;
}

// Changes the values in memory and writes nothing to the registry, so the next
// Config_ReadParameters undoes them. GlobalUserFlags, copied from the general word there, is not
// updated here.
NTSTATUS Config_SetParam(PlvDeviceState* State, ULONG Id, ULONG Value)
{
    if (const SwitchParam* Param = FindSwitch(Id)) {
        // By default only bit 0 counts, so 2 turns an ordinary switch off but an AnyNonZero one
        // on. Inverted then flips the result: parameter 10 set to 1 clears bit 0x4000.
        BOOLEAN On = (Param->Flags & AnyNonZero) != 0 ? Value != 0 : (Value & 1) != 0;
        BOOLEAN BitSet = (Param->Flags & Inverted) != 0 ? !On : On;
        if (Param->Word == WordTransport) {
            State->TransportSwitches[PlvTransport_Index(Param->Bit)] = BitSet;
        } else {
            // Atomic, so that two callers changing bits of one word lose neither change.
            auto* Word = reinterpret_cast<LONG volatile*>(OptionWord(Param->Word));
            if (BitSet)
                InterlockedOr(Word, (LONG)Param->Bit);
            else
                InterlockedAnd(Word, (LONG)~Param->Bit);
        }
        return STATUS_SUCCESS;
    }
    if (Id == NtlmV1Param) {
        State->NtlmV1Forced = Value != 0;
        return STATUS_SUCCESS;
    }
    if (Id == TlsChoiceParam) {
        // 0 sets the first switch, 1 the second, and any other value clears both, which
        // Config_GetParam answers as 2.
        State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_NO_CLIENT_CERT)] = Value == 0;
        State->TransportSwitches[PlvTransport_Index(PLV_TRANSPORT_PRELOAD_CLIENT_CERT)] = Value == 1;
        return STATUS_SUCCESS;
    }
    ULONG Unit;
    if (ULONG* Number = NumberParam(State, Id, &Unit)) {
        ULONG Bytes;
        // Scaled into a local first, so a count too large for 32 bits is refused with the old
        // value still in place.
        if (!ScaleSize(Value, Unit, &Bytes))
            return STATUS_INVALID_PARAMETER;
        *Number = Bytes;
        return STATUS_SUCCESS;
    }
    // The division drops the remainder: 250 is stored as 2 and read back as 200.
    if (USHORT* Timeout = TimeoutParam(Id)) {
        *Timeout = (USHORT)(Value / 100);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS Config_GetParam(PlvDeviceState* State, ULONG Id, PULONG Value, PULONG Type)
{
    *Type = PLV_PARAM_TYPE_BOOLEAN;
    if (const SwitchParam* Param = FindSwitch(Id)) {
        // Undoes the translation of Config_SetParam, including the inversion, so a caller reads
        // back the state it set, as 0 or 1.
        BOOLEAN BitSet = Param->Word == WordTransport ? PlvTransport_IsOn(State, Param->Bit)
                                                       : (*OptionWord(Param->Word) & Param->Bit) != 0;
        *Value = ((Param->Flags & Inverted) != 0 ? !BitSet : BitSet) ? 1 : 0;
        if ((Param->Flags & AsNumber) != 0)
            *Type = PLV_PARAM_TYPE_NUMBER;
        return STATUS_SUCCESS;
    }
    if (Id == NtlmV1Param) {
        *Value = State->NtlmV1Forced ? 1 : 0;
        return STATUS_SUCCESS;
    }
    *Type = PLV_PARAM_TYPE_NUMBER;
    if (Id == TlsChoiceParam) {
        // The first switch is tested first, so 0 is the answer should both be on.
        if (PlvTransport_IsOn(State, PLV_TRANSPORT_NO_CLIENT_CERT))
            *Value = 0;
        else
            *Value = PlvTransport_IsOn(State, PLV_TRANSPORT_PRELOAD_CLIENT_CERT) ? 1 : 2;
        return STATUS_SUCCESS;
    }
    ULONG Unit;
    if (ULONG* Number = NumberParam(State, Id, &Unit)) {
        *Value = *Number / Unit;
        return STATUS_SUCCESS;
    }
    if (USHORT* Timeout = TimeoutParam(Id)) {
        *Value = (ULONG)*Timeout * 100;
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// Length is in bytes. The log folder is the one text that is not a list, so it is handled before
// the slots are looked up.
NTSTATUS Config_SetParamText(PlvDeviceState* State, ULONG Id, PCWSTR Text, ULONG Length)
{
    if (Id == PLV_PARAM_LOG_FOLDER)
        return SetLogFolder(Text, Length);
    ValueList** Slot = ListSlot(State, Id);
    if (Slot == NULL)
        return STATUS_INVALID_PARAMETER;
    return ReplaceList(State, Slot, Text, Length);
}

// The log folder comes back as wide characters but a list as narrow ones, so the caller must read
// Buffer according to Id.
NTSTATUS Config_GetParamText(PlvDeviceState* State, ULONG Id, PVOID Buffer, PULONG Size)
{
    if (Id == PLV_PARAM_LOG_FOLDER)
        return GetLogFolder(static_cast<PWCHAR>(Buffer), Size);
    ValueList** Slot = ListSlot(State, Id);
    if (Slot == NULL)
        return STATUS_INVALID_PARAMETER;
    // Reads the slot without a lock; a list replaced meanwhile stays valid because ReplaceList
    // retires it instead of freeing it.
    HRESULT Result = ValueList_JoinToBuffer(*Slot, static_cast<PCHAR>(Buffer), Size);
    if (Result == E_INVALIDARG)
        return STATUS_BUFFER_TOO_SMALL;
    return Result == S_OK ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
