/*
 * Carries out the tray menu's driver commands and sets the check marks and greying of the popups
 * that show them. RunDriverMenuCommand turns a command id into a driver parameter and writes it
 * through the frame; InitDriverMenuPopup reads the parameters back and marks the items. Both
 * directions share the id tables below, so an item and its command stay in step only while both
 * use the same entry. The settings live in the driver, apart from the custom send buffer size, a
 * machine setting of the console; nothing is cached here between calls.
 */
#include "console/menucommands.h"

#include "console/mrxman.h"
#include "console/serverhelpers.h"
#include "console/serverstore.h"
#include "console/settingdlg.h"
#include "support/productkeys.h"
#include "support/wstring.h"

#include "support/comptr.h"

#include <cstdlib>
#include <iterator>

namespace {

// One menu item bound to one driver flag: toggled by its command, checked
// from the driver's value.
struct FlagItem {
    // Serves both as the command that arrives and as the item id for the by-command menu calls.
    WORD Id;
    const WCHAR* Name;
    // The driver's parameter number, unrelated to the menu id: command 146 toggles parameter 6.
    ULONG Param;
};

// Searched by id, so the order is free. An id must be listed once and must not be among those
// RunDriverMenuCommand tests further down, because this table is looked up first and the first
// match ends the search.
const FlagItem FlagItems[] = {
    {30, u"IDM_CONFIG_AUTOSAVECHECKIN", 11},
    {115, u"IDM_INTERNAL_USER1", 61},
    {116, u"IDM_EXTENDAUTOREFRESH", 62},
    {117, u"IDM_USERPROCTERMNOTIF", 63},
    {118, u"IDM_SAVEFSEVENTS", 64},
    {119, u"IDM_REFLECTFSEVENTS", 65},
    {120, u"IDM_FASTQUERY_BASIC", 49},
    {121, u"IDM_FASTQUERY_EXTENDED", 50},
    {146, u"IDM_CONFIG_DISABLESEQUPLOAD", 6},
    {147, u"IDM_CONFIG_ASSUMEWORKGROUP", 7},
    {148, u"IDM_CONFIG_SAFESAVE", 10},
    {149, u"IDM_CONFIG_REGAPPSALWAYSWRITABLE", 47},
    {150, u"IDM_CONFIG_KERNELPROCESSCHECKIN", 12},
    {151, u"IDM_CONFIG_USERCHECKOUTNOTIF", 13},
    {152, u"IDM_CONFIG_ALWAYSWRITABLE", 15},
    {153, u"IDM_CONFIG_ALWAYSREADONLY", 16},
    {154, u"IDM_CONFIG_MYFILESALWAYSWRITABLE", 14},
    {155, u"IDM_CONFIG_KEEPTMPLOCAL", 8},
    {156, u"IDM_CONFIG_KEEPHIDDENLOCAL", 9},
    {157, u"IDM_CONFIG_WEBCHECKOUT", 54},
    {158, u"IDM_CONFIG_DISABLERESYNC", 18},
    {159, u"IDM_CONFIG_READBUFFERING", 20},
    {160, u"IDM_CONFIG_READAHEAD", 21},
    {162, u"IDM_CONFIG_DEFERCHECKIN", 25},
    {163, u"IDM_CONFIG_CHECKINBLANKIMMEDIATE", 26},
    {164, u"IDM_CONFIG_RELOGINSILENT", 32},
    {167, u"IDM_CONFIG_ENABLEPROXYAUTH", 52},
    {168, u"IDM_CONFIG_USEASYNCPROXYAUTH", 53},
    {169, u"IDM_CONFIG_ASYNC_SEQUPLOAD", 55},
    {170, u"DRVUI_SUPPORTS_PROPFINDEXTENSION", 56},
    {175, u"IDM_CONFIG_SKIPCHECK", 33},
    {176, u"IDM_CONFIG_SOKEEPALIVE", 35},
    {177, u"IDM_CONFIG_TCPNODELAY", 36},
    {178, u"IDM_CONFIG_DOUBLEBUFFERSENDS", 37},
    {179, u"IDM_CONFIG_RELOGINUI", 38},
    {184, u"IDM_CONFIG_REUSESOCKET", 31},
    {186, u"IDM_CONFIG_BUFFERSEQUPLOAD", 41},
    {187, u"IDM_CONFIG_DEFERSEQBUFCLEAN", 43},
    {188, u"IDM_CONFIG_RECOVERFROMOUTOFORDERSEQWRITES", 46},
    {190, u"IDM_CONFIG_SAVESEQBUFDATA", 44},
    {191, u"IDM_CONFIG_REFLECTWEBAUTH", 51},
};

// Commands 31-38 and their extensions.
const WCHAR* const AutosaveExtensions[] = {u".docx", u".xlsx", u".pptx", u".vsdx",
                                           u".doc",  u".xls",  u".ppt",  u".vsd"};
// Runs parallel to AutosaveExtensions, both indexed by id - 31: command 33 takes index 2, .pptx. A
// change to one needs the same change in the other.
const WCHAR* const AutosaveNames[] = {
    u"IDM_CONFIG_AUTOSAVE_EXCLUDE_DOCX", u"IDM_CONFIG_AUTOSAVE_EXCLUDE_XLSX", u"IDM_CONFIG_AUTOSAVE_EXCLUDE_PPTX",
    u"IDM_CONFIG_AUTOSAVE_EXCLUDE_VSDX", u"IDM_CONFIG_AUTOSAVE_EXCLUDE_DOC",  u"IDM_CONFIG_AUTOSAVE_EXCLUDE_XLS",
    u"IDM_CONFIG_AUTOSAVE_EXCLUDE_PPT",  u"IDM_CONFIG_AUTOSAVE_EXCLUDE_VSD"};

// Commands 51-64: the trace event bits.
const ULONG TraceEventBits[] = {0x8000, 0x2000, 0x1000, 0x400, 0x200, 0x100, 0x80,
                                0x40,   0x20,   0x10,   0x1,   0x8,   0x4,   0x2};

// Commands 81, 83, 84, 85 and 138: the event-log bits they flip.
struct EventLogItem {
    WORD Id;
    ULONG Bit;
};
const EventLogItem EventLogItems[] = {{81, 0x1}, {83, 0x2}, {84, 0x10000}, {85, 0x20000}, {138, 0x1000}};

// Indexed by id - 110, which is also the level sent to the driver.
const WCHAR* const CachingLevelNames[] = {u"IDM_DIRECTORYCACHINGLEVEL_0", u"IDM_DIRECTORYCACHINGLEVEL_1",
                                          u"IDM_DIRECTORYCACHINGLEVEL_2", u"IDM_DIRECTORYCACHINGLEVEL_3",
                                          u"IDM_DIRECTORYCACHINGLEVEL_4"};

// Commands 125-128: the fixed send buffer sizes.
const ULONG FixedSendSizes[] = {3000, 10240, 65536, 1048576};
// Same order as FixedSendSizes, both indexed by id - 125: command 126 sends 10240.
const WCHAR* const FixedSendNames[] = {u"IDM_CONFIG_FIXEDDOUBLEBUFFERSIZE_MTU", u"IDM_CONFIG_FIXEDDOUBLEBUFFERSIZE_S",
                                       u"IDM_CONFIG_FIXEDDOUBLEBUFFERSIZE_M", u"IDM_CONFIG_FIXEDDOUBLEBUFFERSIZE_L"};

constexpr ULONG MRXPARAM_REFRESHCONNECTION = 17;
constexpr ULONG MRXPARAM_CACHINGLEVEL = 29;
constexpr ULONG MRXPARAM_SENDBUFFERING = 42;
constexpr ULONG MRXPARAM_SENDBUFFERSIZE = 45;
constexpr DWORD MenuLog = 0x8000;

void Toggle(ProtoFrame* Frame, const WCHAR* Name, ULONG Param)
{
    Frame->LogText(MenuLog, Name);
    Frame->ToggleMrxParam(Param);
}

// A read, an XOR and a write back, so the other bits survive: 0x10001 with bit 0x10000 becomes
// 0x1, and a second call restores it.
void FlipEventLogBit(ProtoFrame* Frame, ULONG Bit)
{
    Frame->LogText(MenuLog, u"MrxSetSyseventLogLevel");
    ULONG Value = 0;
    Frame->GetMrxParam(MRXPARAM_EVENTLOG, &Value, NULL);
    Frame->UpdateMrxParam(MRXPARAM_EVENTLOG, 2, Value ^ Bit, NULL);
}

// Both parameters are needed: InitSendBufferingItems looks at the size only when buffering is not
// 0.
void SetFixedSendBuffer(ProtoFrame* Frame, const WCHAR* Name, ULONG Size)
{
    Frame->LogText(MenuLog, Name);
    Frame->UpdateMrxParam(MRXPARAM_SENDBUFFERING, 1, 1, NULL);
    Frame->UpdateMrxParam(MRXPARAM_SENDBUFFERSIZE, 2, Size, NULL);
}

// A machine setting of the console; 0 when missing.
DWORD ConsoleMachineDword(const WCHAR* Name)
{
    return CommonSettingsKey(u"Console").QueryDword(Name, 0);
}

// Checked from the driver's value; greyed when the driver does not answer.
void CheckItemFromMrxParam(ProtoFrame* Frame, HMENU Menu, WORD Item, ULONG Param, const WCHAR* Key = NULL)
{
    ULONG Value = 0;
    if (Frame->GetMrxParam(Param, &Value, Key) != S_OK) {
        EnableMenuItem(Menu, Item, MF_BYCOMMAND | MF_GRAYED);
        return;
    }
    // For a keyed parameter bit 0 alone decides: 0x2 leaves the item unchecked, 0x3 checks it.
    // Without a key any value but 0 checks it.
    if (Key != NULL)
        Value &= 0x1;
    CheckMenuItem(Menu, Item, MF_BYCOMMAND | (Value != 0 ? MF_CHECKED : MF_UNCHECKED));
}

void Check(HMENU Menu, WORD Item, bool On)
{
    CheckMenuItem(Menu, Item, MF_BYCOMMAND | (On ? MF_CHECKED : MF_UNCHECKED));
}

void InitSendBufferingItems(ProtoFrame* Frame, HMENU Menu)
{
    DWORD Custom = ConsoleMachineDword(u"DefaultSendBufferSize");
    // Both bounds are included. A missing setting reads as 0, falls below them and greys the item.
    if (Custom >= 257 && Custom <= 16777215) {
        WString Text;
        Text.Format(u"Custom size 0x%X (%dB)", Custom, Custom);
        // The id is given again as the new item's id, so by-command calls still find it. A setting
        // of 4096 reads "Custom size 0x1000 (4096B)".
        ModifyMenuW(Menu, 129, MF_BYCOMMAND | MF_STRING, 129, Text.GetText());
        EnableMenuItem(Menu, 129, MF_BYCOMMAND | MF_ENABLED);
    } else {
        ModifyMenuW(Menu, 129, MF_BYCOMMAND | MF_STRING, 129, u"(No custom size)");
        EnableMenuItem(Menu, 129, MF_BYCOMMAND | MF_GRAYED);
    }
    ULONG Buffering = 0;
    // Without an answer the whole group is greyed, the custom item included, and the marks are
    // left as they are.
    if (Frame->GetMrxParam(MRXPARAM_SENDBUFFERING, &Buffering, NULL) != S_OK) {
        for (WORD Item = 124; Item <= 129; Item++)
            EnableMenuItem(Menu, Item, MF_BYCOMMAND | MF_GRAYED);
        return;
    }
    Check(Menu, 124, Buffering == 0);
    // 0 matches no item, so 125 to 129 are all unchecked when buffering is off or the size cannot
    // be read.
    WORD Marked = 0;
    ULONG Size = 0;
    if (Buffering != 0 && Frame->GetMrxParam(MRXPARAM_SENDBUFFERSIZE, &Size, NULL) == S_OK) {
        // The custom item stands for every size outside the table: 10240 moves the mark to 126,
        // 5000 leaves it on 129.
        Marked = 129;
        for (int i = 0; i < 4; i++)
            if (Size == FixedSendSizes[i])
                Marked = (WORD)(125 + i);
    }
    for (WORD Item = 125; Item <= 129; Item++)
        Check(Menu, Item, Item == Marked);
}

void InitKernelSettings(ProtoFrame* Frame, HMENU Menu)
{
    for (const FlagItem& F : FlagItems)
        CheckItemFromMrxParam(Frame, Menu, F.Id, F.Param);
    ULONG Word = 0;
    // Item 161 shows a masked part of a shared option word, not a parameter of its own, hence its
    // place outside FlagItems.
    if (Frame->GetMrxParam(MRXPARAM_OPTIONWORD, &Word, NULL) != S_OK)
        EnableMenuItem(Menu, 161, MF_BYCOMMAND | MF_GRAYED);
    else
        Check(Menu, 161, (Word & MRXPARAM_OPTIONWORD_MASK) != 0);
    // One parameter serves all eight items; the extension passed as the key selects the answer.
    for (int i = 0; i < 8; i++)
        CheckItemFromMrxParam(Frame, Menu, (WORD)(31 + i), MRXPARAM_OFFICEEXT, AutosaveExtensions[i]);
    // The command for this item writes 1 to the parameter instead of toggling it.
    CheckItemFromMrxParam(Frame, Menu, 10, MRXPARAM_REFRESHCONNECTION);
    InitSendBufferingItems(Frame, Menu);
    ULONG Level = 0;
    Frame->GetMrxParam(MRXPARAM_CACHINGLEVEL, &Level, NULL);
    // Level 2 checks 112; a level above 4 checks none of the five.
    for (WORD Item = 110; Item <= 114; Item++)
        Check(Menu, Item, Item - 110 == (int)Level);
}

void InitTroubleshooting(ProtoFrame* Frame, HMENU Menu)
{
    ULONG Trace = 0, Events = 0;
    Frame->GetMrxParam(MRXPARAM_TRACE, &Trace, NULL);
    Frame->GetMrxParam(MRXPARAM_EVENTLOG, &Events, NULL);
    // The trace value packs the event mask into its high 16 bits and the level into its low byte.
    // 0x80010003 gives mask 0x8001, which checks 51 and 61, and level 3, which checks 93.
    ULONG Mask = Trace >> 16, Level = Trace & 0xFF;
    for (int i = 0; i < 14; i++)
        Check(Menu, (WORD)(51 + i), (Mask & TraceEventBits[i]) != 0);
    // Levels above 4 are shown on the last item, 94.
    for (WORD Item = 90; Item <= 94; Item++)
        Check(Menu, Item, Item == 90 + (Level < 4 ? Level : 4));
    // Items 81 and 83 compare all of the low three bits, so a value of 0x3 checks neither; the
    // three items after them each test their own bit.
    Check(Menu, 81, (Events & 0x7) == 1);
    Check(Menu, 83, (Events & 0x7) == 2);
    Check(Menu, 84, (Events & 0x10000) != 0);
    Check(Menu, 85, (Events & 0x20000) != 0);
    Check(Menu, 138, (Events & 0x1000) != 0);
}

// Reconnect while no reflector runs, Disconnect while one does. Its
// message-only window is found among message-only windows only.
void InitReflectorItems(HMENU Menu)
{
    HWND Reflector = FindWindowExW(HWND_MESSAGE, NULL, u"PLVK2UMessageWnd", u"Lumavault Drive Reflector");
    // Both items are set on each call, which undoes the state left by an earlier opening.
    EnableMenuItem(Menu, Reflector != NULL ? 140 : 141, MF_BYCOMMAND | MF_GRAYED);
    EnableMenuItem(Menu, Reflector != NULL ? 141 : 140, MF_BYCOMMAND | MF_ENABLED);
}

// Each map of the user's store logged and handed to Clear, after Title; a
// store that does not load ends it after the "Store.Load" line.
void ForEachMapToClear(ProtoFrame* Frame, const WCHAR* Title, const std::function<void(ULONG)>& Clear)
{
    Frame->LogText(MenuLog, Title);
    LvComPtr<IStore> Store;
    if (FAILED(Frame->CreateServerStoreObject(Store.Put())) || !Store)
        return;
    // Starts at a failure value, so a Load that does not fill it in is not taken for success; both
    // the HRESULT and this result must be 0 to go on.
    LONG Loaded = -1;
    HRESULT Result = Store->Load(&Loaded);
    Frame->LogFormat(MenuLog, u"Store.Load: HR=%X, RES=%d", Result, Loaded);
    if (Result != S_OK || Loaded != 0)
        return;
    ForEachServerMap(Store.Get(), [&](IServer* Server) {
        // The name is a heap string freed below, and may be NULL, in which case an empty one is
        // logged. Clear gets just the instance id.
        WCHAR* Name = GetServerFullName(Server);
        ULONG Id = GetServerInstanceId(Server);
        Frame->LogFormat(MenuLog, u"ServerMap: %s (%X)", Name ? Name : u"", Id);
        free(Name);
        Clear(Id);
        return true;
    });
}

}

void OnClearDirectoryCache(ProtoFrame* Frame)
{
    MrxMan Mrx(Frame);
    ForEachMapToClear(Frame, u"OnClearDirectoryCache", [&](ULONG Id) { Mrx.MrxClearDirCache(Id); });
}

void OnClearMoreplaces(ProtoFrame* Frame)
{
    MrxMan Mrx(Frame);
    // Folder maps and file maps are separate calls to the driver, so both are made for each
    // server's id.
    ForEachMapToClear(Frame, u"OnClearMoreplaces", [&](ULONG Id) {
        Mrx.MrxClearFolderMaps(Id);
        Mrx.MrxClearFileMaps(Id);
    });
}

// Bit 0 clears all events, 0xFFFFFFFF sets all 16, and any other value flips its own bits. Bits
// must lie within 0xFFFF, since the mask is shifted into the high half of the value.
HRESULT MrxSetTraceEvent(ProtoFrame* Frame, ULONG Bit)
{
    Frame->LogText(MenuLog, u"MrxSetTraceEvent");
    ULONG Value = 0;
    // A failed read counts as no events and level 0, and the write still goes ahead from there.
    if (Frame->GetMrxParam(MRXPARAM_TRACE, &Value, NULL) != S_OK)
        Value = 0;
    ULONG Mask = Value >> 16;
    if (Bit == 0)
        Mask = 0;
    else if (Bit == 0xFFFFFFFF)
        Mask = 0xFFFF;
    else
        Mask ^= Bit;
    // The level byte is carried over: 0x00010003 with bit 0x8000 becomes 0x80010003.
    return Frame->UpdateMrxParam(MRXPARAM_TRACE, 2, (Mask << 16) | (Value & 0xFF), NULL);
}

HRESULT MrxSetTraceLevel(ProtoFrame* Frame, ULONG Level)
{
    Frame->LogText(MenuLog, u"MrxSetTraceLevel");
    ULONG Value = 0;
    if (Frame->GetMrxParam(MRXPARAM_TRACE, &Value, NULL) != S_OK)
        Value = 0;
    // The counterpart of MrxSetTraceEvent: the event mask stays and the low half is replaced, so
    // 0x80010003 with level 1 becomes 0x80010001.
    return Frame->UpdateMrxParam(MRXPARAM_TRACE, 2, (Value & 0xFFFF0000) | (Level & 0xFFFF), NULL);
}

// The two tables are tried first, then the single ids and ranges. TRUE means the id belongs here,
// not that the driver accepted the change, as the results of the calls are dropped; FALSE leaves
// the id to the caller. Window is used for the dialog of command 183 alone.
BOOL RunDriverMenuCommand(ProtoFrame* Frame, HWND Window, WORD Id)
{
    for (const FlagItem& F : FlagItems)
        if (F.Id == Id) {
            Toggle(Frame, F.Name, F.Param);
            return TRUE;
        }
    for (const EventLogItem& E : EventLogItems)
        if (E.Id == Id) {
            FlipEventLogBit(Frame, E.Bit);
            return TRUE;
        }
    if (Id == 10)
        Frame->UpdateMrxParam(MRXPARAM_REFRESHCONNECTION, 1, 1, NULL);
    else if (Id == 22)
        Toggle(Frame, u"OnCaptureRdrServerOpen", 48);
    else if (Id >= 31 && Id <= 38) {
        Frame->LogText(MenuLog, AutosaveNames[Id - 31]);
        MrxMan(Frame).ToggleAutosaveExclusion(AutosaveExtensions[Id - 31]);
    } else if (Id == 49 || Id == 50)
        MrxSetTraceEvent(Frame, Id == 49 ? 0 : 0xFFFFFFFF);
    else if (Id >= 51 && Id <= 64)
        MrxSetTraceEvent(Frame, TraceEventBits[Id - 51]);
    else if (Id >= 90 && Id <= 94)
        MrxSetTraceLevel(Frame, Id - 90u);
    else if (Id >= 110 && Id <= 114) {
        Frame->LogText(MenuLog, CachingLevelNames[Id - 110]);
        Frame->UpdateMrxParam(MRXPARAM_CACHINGLEVEL, 2, Id - 110u, NULL);
    } else if (Id == 124) {
        Frame->LogText(MenuLog, u"IDM_CONFIG_VARIABLEDOUBLEBUFFERSIZE");
        // Turns buffering off without touching the stored size; InitSendBufferingItems then checks
        // 124.
        Frame->UpdateMrxParam(MRXPARAM_SENDBUFFERING, 1, 0, NULL);
    } else if (Id >= 125 && Id <= 128)
        SetFixedSendBuffer(Frame, FixedSendNames[Id - 125], FixedSendSizes[Id - 125]);
    else if (Id == 129)
        SetFixedSendBuffer(Frame, u"IDM_CONFIG_FIXEDDOUBLEBUFFERSIZE_CUSTOM",
                           ConsoleMachineDword(u"DefaultSendBufferSize"));
    else if (Id == 161) {
        Frame->LogText(MenuLog, u"IDM_CONFIG_TRACKBUFFERING");
        MrxMan(Frame).ToggleMrxIntParam();
    } else if (Id == 174) {
        OnClearDirectoryCache(Frame);
    } else if (Id == 180) {
        OnClearMoreplaces(Frame);
    } else if (Id == 183) {
        Frame->LogText(MenuLog, u"IDM_CONFIG_SOCKRECVTIMEOUT");
        DlgUpdateIntMrxParam(Frame, Window);
    } else
        return FALSE;
    return TRUE;
}

// A popup is recognised by its position together with the id of its first item, so another menu at
// the same position is left alone. Returns 1 for a popup set up here, else 0 with the frame's
// flags unchanged.
LRESULT InitDriverMenuPopup(ProtoFrame* Frame, HMENU Menu, WORD Position)
{
    UINT First = GetMenuItemID(Menu, 0);
    // Remembers whether logging was already off before this call.
    DWORD Quiet = Frame->GetFlags() & DRVUIFLAG_NOLOG;
    if (Position == 1 && First == 140)
        InitReflectorItems(Menu);
    else if (Position == 3 && First == 10) {
        Frame->ModifyFlags(0, DRVUIFLAG_NOLOG);
        InitKernelSettings(Frame, Menu);
    } else if (Position == 5 && First == 50) {
        Frame->ModifyFlags(0, DRVUIFLAG_NOLOG);
        InitTroubleshooting(Frame, Menu);
    } else
        return 0;
    // Removes the flag only if it was clear on entry: when Quiet holds it, the mask becomes 0 and
    // the caller's setting stays.
    Frame->ModifyFlags(DRVUIFLAG_NOLOG & ~Quiet, 0);
    return 1;
}
