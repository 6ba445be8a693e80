// The console's half of the driver's copy of each server map: the record
// made from a server object, added or refreshed, its flag words changed,
// its stored passwords cleared, its directory auto-refresh interval.
#include "console/mrxman.h"

#include "console/serverhelpers.h"
#include "lvservermap.h"
#include "itemcat.h"
#include "support/bstring.h"
#include "support/records/itemhandle.h"
#include "support/texthelpers.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "support/weblogontoken.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr LONG OptionSecondLogon = 0x40000;
constexpr LONG OptionNameIsServerName = 0x800000;
constexpr LONG SessionProxy = 0x400;
constexpr LONG SessionSecondLogon = 0x2000;
constexpr LONG SessionKeepAlive = 0x4000;
constexpr LONG ConnectionSessionLifetime = 23;
constexpr ULONG AccessLifetime = 0x2000;
constexpr ULONG AccessKeepAlive = 0x1000;
constexpr ULONG SaveStore = 0x10000;
constexpr ULONG SaveStateOnly = 0x4000000;
constexpr ULONG SaveAccessOnly = 0x8000000;
constexpr ULONG SaveWithToken = 0x10FFF;
constexpr ULONG ClearedStateBits = 0x100181;
constexpr ULONG MaxAutorefreshInterval = 0xFFFF;
const WCHAR NoDomain[] = u"Lumavault";

size_t TextLength(const WCHAR* Text) { return Text ? std::char_traits<char16_t>::length(Text) : 0; }

// A text property read with an option of the server switched on for the
// read only (none when Option is 0); the caller wipes or frees the BSTR.
BSTR ReadText(IServer* Server, HRESULT (IServer::*Getter)(BSTR*), LONG Option)
{
    LONG Options = 0;
    if (Option) {
        Server->get_Options(&Options);
        Server->put_Options(Options | Option);
    }
    BSTR Text = NULL;
    if (FAILED((Server->*Getter)(&Text)))
        Text = NULL;
    if (Option)
        Server->put_Options(Options);
    return Text;
}

void PutProperty(IServer* Server, HRESULT (IServer::*Getter)(BSTR*), LONG Option, WCHAR* Field, size_t Chars,
                 const WCHAR* Default = NULL)
{
    BSTR Text = ReadText(Server, Getter, Option);
    const WCHAR* Value = TextLength(Text) ? Text : Default;
    size_t Length = TextLength(Value) < Chars - 1 ? TextLength(Value) : Chars - 1;
    if (Length != 0)
        std::memcpy(Field, Value, Length * sizeof(WCHAR));
    Field[Length] = 0;
    WipeBstr(&Text);
}

template <size_t Chars>
void PutProperty(IServer* Server, HRESULT (IServer::*Getter)(BSTR*), LONG Option, WCHAR (&Field)[Chars],
                 const WCHAR* Default = NULL)
{
    PutProperty(Server, Getter, Option, Field, Chars, Default);
}

ULONG AccessFlagsOf(IServer* Server)
{
    LONG Session = 0;
    Server->get_SessionFlags(&Session);
    ULONG Access = 0;
    if (Session & SessionProxy)
        Access |= SERVERMAP_ACCESS_HTTP_PROXY;
    LONG Lifetime = 0;
    if (SUCCEEDED(Server->get_ConnectionParam(ConnectionSessionLifetime, &Lifetime)) && Lifetime >= 1 &&
        Lifetime <= 0x7FFFFFFE)
        Access |= AccessLifetime;
    if (Session & SessionSecondLogon) {
        switch ((Session >> 20) & 0xF) {
        case 1: Access |= SERVERMAP_ACCESS_NTLM; break;
        case 2: Access |= SERVERMAP_ACCESS_KERBEROS; break;
        case 4: Access |= SERVERMAP_ACCESS_BASIC; break;
        case 5: Access |= SERVERMAP_ACCESS_DIGEST; break;
        case 6: Access |= SERVERMAP_ACCESS_SITEMINDER_FORM; break;
        default: break;
        }
    }
    if (Session & SessionKeepAlive)
        Access |= AccessKeepAlive;
    return Access;
}

// The map's name as the driver knows it.
std::u16string MapNameOf(IServer* Server)
{
    WCHAR* Name = GetServerFullName(Server);
    std::u16string Text = Name ? Name : u"";
    free(Name);
    return Text;
}

// The selector of a map by its name: the name, its NUL and two spare bytes.
std::vector<BYTE> SelectorByName(ProtoFrame* Frame, const std::u16string& Name)
{
    std::vector<BYTE> Record(sizeof(PlvMapSelector) + Name.size() * sizeof(WCHAR));
    PlvMapSelector Head{};
    Frame->GetUserNameUpper(&Head.SysuserId);
    Head.LookupFlags = MAPSELECT_SERVER_NAME;
    std::memcpy(Record.data(), &Head, offsetof(PlvMapSelector, Name));
    std::memcpy(Record.data() + offsetof(PlvMapSelector, Name), Name.data(), Name.size() * sizeof(WCHAR));
    return Record;
}

// The interval text as a number, at most 65535; FALSE when it holds none.
BOOL IntervalOf(const WCHAR* Text, ULONG* Interval)
{
    ULONG Value = 0;
    size_t i = 0;
    while (Text[i] == u' ')
        i++;
    if (Text[i] < u'0' || Text[i] > u'9')
        return FALSE;
    for (; Text[i] >= u'0' && Text[i] <= u'9'; i++)
        Value = Value * 10 + (Text[i] - u'0') > MaxAutorefreshInterval ? MaxAutorefreshInterval + 1
                                                                        : Value * 10 + (Text[i] - u'0');
    *Interval = Value > MaxAutorefreshInterval ? MaxAutorefreshInterval : Value;
    return TRUE;
}

}

HRESULT MrxMan::FillServerMapRecord(IServer* Server, PlvServerMap* Out)
{
    std::memset(Out, 0, sizeof *Out);
    Frame->GetUserNameUpper(&Out->SysuserId);
    Out->Handle = GetServerInstanceId(Server);
    PutProperty(Server, &IServer::get_Name, OptionNameIsServerName, Out->ServerName);
    PutProperty(Server, &IServer::get_Domain, 0, Out->Domain, NoDomain);
    PutProperty(Server, &IServer::get_Password, 0, Out->Password);
    PutProperty(Server, &IServer::get_LumavaultAddress, 0, Out->ServerAddress);
    PutProperty(Server, &IServer::get_UserName, 0, Out->UserName);
    Out->AccessFlags = AccessFlagsOf(Server);
    LONG Session = 0;
    Server->get_SessionFlags(&Session);
    if (Session & SessionSecondLogon) {
        PutProperty(Server, &IServer::get_Name, OptionSecondLogon, Out->WwwAuthRealm);
        PutProperty(Server, &IServer::get_Domain, OptionSecondLogon, Out->WwwAuthDomain);
        PutProperty(Server, &IServer::get_UserName, OptionSecondLogon, Out->WwwAuthUserName);
        PutProperty(Server, &IServer::get_Password, OptionSecondLogon, Out->WwwAuthPassword);
    }
    return S_OK;
}

HRESULT MrxMan::MrxUpdateServerMap(IServer* Server)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxUpdateServerMap");
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        PlvServerMap Map;
        FillServerMapRecord(Server, &Map);
        MrxDevice Device;
        USHORT Before = 0;
        if (FAILED(Device.Call(IOCTL_PLVMRX_COUNTMAPS, &Map.SysuserId, sizeof Map.SysuserId, &Before, sizeof Before)))
            Before = 0;
        ULONG Answer = 0;
        Result = Device.Call(IOCTL_PLVMRX_ADDMAP, &Map, sizeof Map, &Answer, sizeof Answer);
        ZeroSecret(&Map, sizeof Map);
        if (SUCCEEDED(Result)) {
            SetAutorefreshIntervalPerServer(Server, &Device);
            Result = (Answer >> 16) == Before ? S_FALSE : S_OK;
        }
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"ADDMAP HR=%X", Result);
    return Result;
}

HRESULT MrxMan::SetAutorefreshIntervalPerServer(IServer* Server, MrxDevice* Device)
{
    LvBstr Collection(u"AdminCfg"), Id(u"autorefresh_interval");
    LvComPtr<IPropCollection> Props;
    LvComPtr<ICustomProp> Item;
    LONG Loaded = 0;
    LvVariant Value;
    ULONG Interval = 0;
    if (FAILED(Server->get_CustomProps(Collection.Get(), Props.Put())) || !Props || FAILED(Props->Load(&Loaded)) ||
        FAILED(Props->Find(Id.Get(), Item.Put())) || !Item || FAILED(Item->get_Value(&Value.Value)) ||
        FAILED(VariantChangeType(&Value.Value, &Value.Value, 0, VT_BSTR)) || !Value.Value.bstrVal ||
        !IntervalOf(Value.Value.bstrVal, &Interval))
        return E_FAIL;
    std::u16string Name = MapNameOf(Server);
    std::vector<BYTE> Record(PLV_PARAM_SETPARAM_HEADER + (Name.size() + 1) * sizeof(WCHAR));
    PlvDriverParam Head{};
    Frame->GetUserNameUpper(&Head.SysuserId);
    Head.Number = MRXPARAM_AUTOREFRESHINTERVAL;
    Head.Type = PLV_PARAM_TYPE_NAMED;
    Head.Value = Interval;
    std::memcpy(Record.data(), &Head, PLV_PARAM_DATA_OFFSET);
    std::memcpy(Record.data() + PLV_PARAM_SETPARAM_HEADER, Name.c_str(), (Name.size() + 1) * sizeof(WCHAR));
    HRESULT Result;
    if (Device) {
        Result = Device->Call(IOCTL_PLVMRX_SETPARAM, Record.data(), (DWORD)Record.size(), NULL, 0);
    } else {
        MrxDevice Own;
        Result = Own.Call(IOCTL_PLVMRX_SETPARAM, Record.data(), (DWORD)Record.size(), NULL, 0);
    }
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SetAutorefreshIntervalPerServer: HR=%X; Interval=%d; Smap=%s", Result,
                     Interval, Name.c_str());
    return Result;
}

HRESULT MrxMan::MrxUpdateServerMapFlags(IServer* Server, ULONG Which, ULONG Mask, ULONG Bits, ULONG* Old,
                                        BOOL WithToken)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxUpdateServerMapFlags");
    DriverCallFlag Busy(Frame);
    std::string Token;
    if (WithToken) {
        BSTR Text = ReadText(Server, &IServer::get_AuthToken, 0);
        Token = Wide_ToNarrow(Text, CP_ACP);
        WipeBstr(&Text);
    }
    std::u16string Name = MapNameOf(Server);
    std::vector<BYTE> Selector = SelectorByName(Frame, Name);
    std::vector<BYTE> Request(sizeof(PlvSaveMapRequest) + Token.size());
    auto* Save = (PlvSaveMapRequest*)Request.data();
    MrxDevice Device;
    HRESULT Result =
        Device.Call(IOCTL_PLVMRX_LOADMAP, Selector.data(), (DWORD)Selector.size(), &Save->Map, sizeof Save->Map);
    ULONG Word = 0;
    if (SUCCEEDED(Result)) {
        ULONG& Field = Which == 0 ? Save->Map.StateFlags : Save->Map.AccessFlags;
        Word = Field;
        Field = Bits | (Word & ~Mask);
        Save->SaveFlags = Which == 0 ? SaveStateOnly : SaveAccessOnly;
        if (Which == 0 && (Bits & SERVERMAP_STATE_CONNECTED) && Save->Map.DriveLetter == 0)
            Save->Map.DriveLetter = (WCHAR)GetServerConnectionParam31(Server);
        if (!Token.empty()) {
            std::memcpy(Request.data() + PLV_SAVEMAP_TEXT_AREA, Token.data(), Token.size());
            Save->Texts[0].Offset = 0;
            Save->Texts[0].Length = (USHORT)Token.size();
            Save->SaveFlags |= SaveWithToken;
        }
        Result = Device.Call(IOCTL_PLVMRX_SAVEMAP, Request.data(), (DWORD)Request.size(), NULL, 0);
        if (SUCCEEDED(Result) && Old)
            *Old = Word;
    }
    ZeroSecret(Request.data(), Request.size());
    ZeroSecret(&Token[0], Token.size());
    Frame->LogFormat(DRVUILOG_PROGRAM, u"SAVEMAP: %s; RES=%d, Flag%d=%08X (%08X-->%08X)", Name.c_str(),
                     FAILED(Result) ? Result & 0xFFFF : 0, Which, Mask, Word, Bits);
    return Result;
}

HRESULT MrxMan::MrxClearCredCache(IServer* Server)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxClearCredCache");
    DriverCallFlag Busy(Frame);
    PlvMapSelector Selector{};
    Frame->GetUserNameUpper(&Selector.SysuserId);
    Selector.LookupFlags = MAPSELECT_HANDLE;
    Selector.Handle = GetServerInstanceId(Server);
    PlvSaveMapRequest Save{};
    MrxDevice Device;
    HRESULT Result = Device.Call(IOCTL_PLVMRX_LOADMAP, &Selector, sizeof Selector, &Save.Map, sizeof Save.Map);
    Frame->LogFormat(DRVUILOG_PROGRAM, u"LOADMAP HR=%X", Result);
    if (SUCCEEDED(Result)) {
        std::memset(Save.Map.Password, 0, sizeof Save.Map.Password);
        std::memset(Save.Map.WwwAuthPassword, 0, sizeof Save.Map.WwwAuthPassword);
        Save.Map.StateFlags = (Save.Map.StateFlags & ~ClearedStateBits) | SERVERMAP_STATE_TOKEN;
        Save.Map.Handle = Selector.Handle;
        Frame->GetUserNameUpper(&Save.Map.SysuserId);
        Save.SaveFlags = SaveStore;
        Result = Device.Call(IOCTL_PLVMRX_SAVEMAP, &Save, sizeof Save, NULL, 0);
        Frame->LogFormat(DRVUILOG_PROGRAM, u"SAVEMAP HR=%X", Result);
    }
    ZeroSecret(&Save, sizeof Save);
    return Result;
}

HRESULT MrxMan::MrxUpdateClassSchema(IServer* Server)
{
    Frame->LogText(DRVUILOG_MRXCALL, u"MrxUpdateClassSchema");
    LvBstr Name(u"ClassEnumerator");
    LvComPtr<IDispatch> Object;
    HRESULT Result = Server->CreateObject(Name.Get(), Object.Put());
    if (FAILED(Result))
        return Result;
    LvComPtr<IEnumObj> Classes;
    Result = Object ? Object->QueryInterface(IID_IEnumObj, Classes.PutVoid()) : E_NOINTERFACE;
    if (FAILED(Result))
        return Result;
    const LONG Bases[] = {ItemClassFile, ItemClassCollection, ItemClassWorkspace};
    std::u16string Lists[3];
    for (size_t i = 0; i < 3; i++) {
        LONG Status = 0;
        Classes->reset(&Status);
        while (Status == 0) {
            LvComPtr<IDispatch> Class;
            LvComPtr<IItemObj> Item;
            if (FAILED(Classes->Next(&Status, Class.Put())) || !Class ||
                FAILED(Class->QueryInterface(IID_IItemObj, Item.PutVoid())))
                break;
            LONG Base = 0, Type = 0;
            LvBstr Id;
            if (FAILED(Item->get_TypeNum(&Type)) || FAILED(Item->get_Handle(Id.Put())) || !Id.Get() || !Id.Get()[0])
                continue;
            // A class item of the list names its class without the server,
            // so a custom class answers its own number: its base class is
            // the one registered for the server.
            if (FAILED(Item->get_BaseTypeNum(&Base)) || Base == Type) {
                LVXITEM_StringHandleOfMappedCustomClass Mapped;
                Mapped.Init(Id.Get(), Server);
                Base = Mapped.GetBaseType();
            }
            if (Base != Bases[i] || Type == Base)
                continue;
            if (!Lists[i].empty())
                Lists[i] += u',';
            Lists[i] += Id.Get();
        }
    }
    if (Lists[0].empty() && Lists[1].empty() && Lists[2].empty()) {
        Frame->LogText(DRVUILOG_MRXCALL, u"No custom class exists on server");
        return S_FALSE;
    }
    DriverCallFlag Busy(Frame);
    MrxDevice Device;
    for (size_t i = 0; i < 3; i++) {
        if (Lists[i].empty())
            continue;
        // The list, its NUL and two spare bytes follow the selector's head.
        std::vector<BYTE> Request(sizeof(PlvMapSelector) + Lists[i].size() * sizeof(WCHAR));
        PlvMapSelector Head{};
        Frame->GetUserNameUpper(&Head.SysuserId);
        Head.StartPosition = (USHORT)Bases[i];
        Head.LookupFlags = MAPSELECT_HANDLE;
        Head.Handle = GetServerInstanceId(Server);
        std::memcpy(Request.data(), &Head, offsetof(PlvMapSelector, Name));
        std::memcpy(Request.data() + offsetof(PlvMapSelector, Name), Lists[i].data(),
                    Lists[i].size() * sizeof(WCHAR));
        LVXITEM_NumericHandle BaseClass((int)Bases[i]);
        Frame->LogFormat(DRVUILOG_MRXCALL, u"Custom classes of %s: %s", BaseClass.GetClassName(), Lists[i].c_str());
        Result = Device.Call(IOCTL_PLVMRX_SETLVCLASSLIST, Request.data(), (DWORD)Request.size(), NULL, 0);
        if (FAILED(Result))
            Frame->LogFormat(DRVUILOG_MRXCALL, u"SETLVCLASSLIST failed: error=%d", Result & 0xFFFF);
    }
    return Result;
}

namespace {

constexpr ULONG CachePathAlways = 0x1;
constexpr ULONG CachePathProperties = 0x80000000;
constexpr ULONG CachePathLockedByUser = 0x10000;
constexpr LONG ItemOptionTimesSet = 0x80000010;
constexpr LONG ItemOptionTimesClear = 0x40000010;
constexpr int CachePathHandleChars = 79;

// The parts of a backslash-separated path, blanks around each dropped.
std::vector<std::u16string> PathParts(const WCHAR* Path)
{
    std::vector<std::u16string> Parts;
    std::u16string Text = Path != NULL ? Path : u"";
    size_t Start = 0;
    while (Start <= Text.size()) {
        size_t End = Text.find(u'\\', Start);
        if (End == std::u16string::npos)
            End = Text.size();
        std::u16string Part = Text.substr(Start, End - Start);
        size_t First = Part.find_first_not_of(u' '), Last = Part.find_last_not_of(u' ');
        Part = First == std::u16string::npos ? std::u16string() : Part.substr(First, Last - First + 1);
        if (!Part.empty())
            Parts.push_back(Part);
        Start = End + 1;
    }
    return Parts;
}

// A wide text into a NUL-terminated slot of Chars characters, cut.
void PutSlot(WCHAR* Slot, size_t Chars, const std::u16string& Text)
{
    size_t N = std::min(Text.size(), Chars - 1);
    std::memcpy(Slot, Text.data(), N * sizeof(WCHAR));
    Slot[N] = 0;
}

LONGLONG FileTimeOf(DATE Value)
{
    SYSTEMTIME System;
    FILETIME File;
    if (Value == 0 || !VariantTimeToSystemTime(Value, &System) || !SystemTimeToFileTime(&System, &File))
        return 0;
    return (LONGLONG)((ULONGLONG)File.dwHighDateTime << 32 | File.dwLowDateTime);
}

// The base class of an ancestor: collections and workspaces by their
// handle, any other class as the server's item of the handle says; 0 when
// that fails.
USHORT AncestorType(IServer* Server, const std::u16string& Handle)
{
    LVXITEM_StringHandle Text(Handle.c_str());
    int Type = Text.GetType();
    if (Type == ItemClassCollection || Type == ItemClassWorkspace)
        return (USHORT)Type;
    LvBstr Name(Handle.c_str());
    LvComPtr<IDispatch> Object;
    LvComPtr<IItemObj> Item;
    LONG Base = 0;
    if (FAILED(Server->CreateObject(Name.Get(), Object.Put())) || !Object ||
        FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())) || FAILED(Item->get_BaseTypeNum(&Base)))
        return 0;
    return (USHORT)Base;
}

}  // namespace

HRESULT MrxMan::MrxCacheFsPath(IServer* Server, IDispatch* Object, BOOL Orphan, const WCHAR* HandlePath,
                               const WCHAR* NamePath, const WCHAR* DisplayName)
{
    LvComPtr<IItemObj> Item;
    if (Server == NULL || Object == NULL || FAILED(Object->QueryInterface(IID_IItemObj, Item.PutVoid())))
        return E_INVALIDARG;
    LONG Base = 0;
    LvBstr ItemHandle;
    Item->get_BaseTypeNum(&Base);
    Item->get_Handle(ItemHandle.Put());
    const std::u16string Name = DisplayName != NULL ? DisplayName : u"";
    SysuserId User;
    Frame->GetUserNameUpper(&User);
    ULONG MapHandle = GetServerInstanceId(Server);
    // One record per level; the item's own carries its properties.
    auto Record = [&](USHORT Level, USHORT Type, const std::u16string& Parent, const std::u16string& Handle,
                      const std::u16string& Text) {
        std::vector<BYTE> Bytes(sizeof(PlvCacheFsPathRecord) + Text.size() * sizeof(WCHAR));
        auto* R = (PlvCacheFsPathRecord*)Bytes.data();
        R->Size = (ULONG)Bytes.size();
        R->Flags = CachePathAlways;
        R->MapIndex = MapHandle;
        R->SysuserId = User;
        R->PathDepth = (SHORT)Level;
        R->ObjectType = Type;
        PutSlot(R->ParentHandles, CachePathHandleChars + 1, Parent);
        PutSlot(R->ObjectHandle, CachePathHandleChars + 1, Handle);
        std::memcpy(R->LongName, Text.data(), Text.size() * sizeof(WCHAR));
        return Bytes;
    };
    DriverCallFlag Busy(Frame);
    MrxDevice Device;
    USHORT Level = Orphan ? 1 : 0;
    std::u16string Parent = Orphan ? u"Collection-2" : u"";
    std::vector<std::u16string> Handles = PathParts(HandlePath), Names = PathParts(NamePath);
    HRESULT Result = S_OK;
    for (size_t i = 0; i < Handles.size() && i < Names.size() && SUCCEEDED(Result); i++, Level++) {
        std::vector<BYTE> Bytes = Record(Level, AncestorType(Server, Handles[i]), Parent, Handles[i], Names[i]);
        Result = Device.Call(IOCTL_PLVMRX_CACHEFSPATH, Bytes.data(), (DWORD)Bytes.size(), NULL, 0);
        Parent = Handles[i];
    }
    if (SUCCEEDED(Result)) {
        std::vector<BYTE> Bytes =
            Record(Level, (USHORT)Base, Parent, ItemHandle.Get() != NULL ? ItemHandle.Get() : u"", Name);
        auto* R = (PlvCacheFsPathRecord*)Bytes.data();
        LONG Parents = 0, Owner = 0, Modifier = 0, Locker = 0, Length = 0, UserHandle = 0;
        Item->get_ParentCount(&Parents);
        Item->get_OwnerNum(&Owner);
        Item->get_ModifiedByNum(&Modifier);
        Item->get_LockedByNum(&Locker);
        Item->get_Length(&Length);
        Server->get_UserHandle(&UserHandle);
        // The two times are read with the item's option 0x10 on.
        DATE Created = 0, Modified = 0;
        Item->put_Options(ItemOptionTimesSet);
        Item->get_TimeCreated(&Created);
        Item->get_TimeModified(&Modified);
        Item->put_Options(ItemOptionTimesClear);
        R->Flags |= CachePathProperties;
        if (Locker != 0 && Locker == UserHandle)
            R->Flags |= CachePathLockedByUser;
        R->ParentCount = (USHORT)Parents;
        R->OwnerId = (ULONG)Owner;
        R->ModifierId = (ULONG)Modifier;
        R->LockOwnerId = (ULONG)Locker;
        R->CreationTime = FileTimeOf(Created);
        R->LastWriteTime = FileTimeOf(Modified);
        R->EndOfFile = (ULONG)Length;
        Result = Device.Call(IOCTL_PLVMRX_CACHEFSPATH, Bytes.data(), (DWORD)Bytes.size(), NULL, 0);
    }
    if (FAILED(Result))
        Frame->LogFormat(DRVUILOG_PROGRAM, u"MrxCacheFsPath failed (%X) for %s, '%s\\%s' (IsOrphan=%d)", Result,
                         HandlePath != NULL ? HandlePath : u"", NamePath != NULL ? NamePath : u"", Name.c_str(),
                         (int)Orphan);
    return Result;
}
