// The records to the drive console, and the host's log, alert and notice
// operations built on them.
#include "reflector/consolelink.h"

#include "reflector/k2usupport.h"
#include "reflector/k2uwindow.h"

#include "lvservermap.h"
#include "support/narrowstring.h"
#include "support/consolealert.h"
#include "support/objlist.h"

#include <cstdarg>

namespace {

const WCHAR ConsoleClass[] = u"LumavaultDriveUI";
const WCHAR MessagingClass[] = u"LumavaultDriveMessagingWindow";
const WCHAR VekConsoleClass[] = u"LVVEKConsole";

// COPYDATA_LOGTEXT: u32 type, u16 flags, u16 dump length, then the text.
constexpr DWORD LogHeadBytes = 8;
// The four bytes beyond the head stay zero behind the text and end it: "abc" takes 6 bytes at
// offset 8 in a record of 18.
constexpr DWORD LogFrameBytes = 12;
// This allows 2047 UTF-16 units; a longer line is not sent at all.
constexpr size_t MaxLogTextBytes = 4094;
constexpr size_t MaxLogBodyBytes = 4096;
constexpr DWORD DumpBytesPerLine = 16;
// COPYDATA_ALERT: the context, both NULs and a zero tail around the texts.
constexpr DWORD AlertFrameBytes = 36;
// Caption and text together must stay below this many bytes, so 255 UTF-16 units pass and 256 do
// not.
constexpr size_t AlertTextsLimit = 512;
constexpr DWORD TerminatedBytes = 12;

constexpr UINT DRVUI_EVENT = 1328;
constexpr UINT DRVUI_BHOFORWARD = 1329;
constexpr WPARAM DRVUIEVT_K2UREQUEST = 8;
// LVVEKConsole messages: a served request ended well, badly, cancelled;
// the second three when the editor process was ending.
constexpr UINT VekRequestDone = 7537;
// Added to the three results 7537 to 7539, this gives 7553 to 7555.
constexpr UINT VekProcessEndingShift = 16;
constexpr NTSTATUS StatusProcessIsTerminating = (NTSTATUS)0xC000010A;

constexpr ULONGLONG PendedAlertDelay = 5;

void PutWord(BYTE* Record, size_t Offset, WORD Value)
{
    memcpy(Record + Offset, &Value, sizeof Value);
}

void PutDword(BYTE* Record, size_t Offset, DWORD Value)
{
    memcpy(Record + Offset, &Value, sizeof Value);
}

}  // namespace

// The sender is kept even when no console is found, so a later Refresh can succeed without
// attaching again.
BOOL ConsoleLink::Attach(HWND Sender)
{
    m_sender = Sender;
    m_console = FindConsoleWindow();
    return m_console != NULL;
}

BOOL ConsoleLink::Refresh()
{
    HWND Held = m_console;
    if (Held != NULL && IsWindow(Held))
        return TRUE;
    // The messaging window is message-only, and FindWindowW does not see such windows; it has to
    // be looked up under HWND_MESSAGE. It is sought only while the console's main window exists.
    // If either is missing, the stale handle is replaced by NULL and sending stops.
    m_console = FindWindowW(ConsoleClass, NULL) != NULL ? FindWindowExW(HWND_MESSAGE, NULL, MessagingClass, NULL)
                                                        : NULL;
    return m_console != NULL;
}

BOOL ConsoleLink::Send(ULONG_PTR Kind, const void* Record, DWORD Size)
{
    // The handle is read once, so the window tested is the one used even if the window's thread
    // changes it in between.
    HWND Console = m_console;
    if (Console == NULL)
        return FALSE;
    COPYDATASTRUCT Copy;
    Copy.dwData = Kind;
    Copy.cbData = Size;
    Copy.lpData = (PVOID)Record;
    // WM_COPYDATA has to be sent, not posted, because the record must live until the receiver
    // returns. The calling thread waits that long, and the callers may then free the record at
    // once. The console's answer is dropped, so TRUE does not mean that it accepted the record.
    SendMessageW(Console, WM_COPYDATA, (WPARAM)m_sender, (LPARAM)&Copy);
    return TRUE;
}

BOOL ConsoleLink::SendLogText(DWORD Type, const WCHAR* Text, WORD Flags)
{
    if (Text == NULL || m_console == NULL)
        return FALSE;
    size_t TextBytes = wcslen(Text) * sizeof(WCHAR);
    if (TextBytes > MaxLogTextBytes)
        return FALSE;
    DWORD Size = (DWORD)TextBytes + LogFrameBytes;
    // LPTR clears the memory; the dump length at offset 6 and the tail are left at zero on
    // purpose.
    BYTE* Record = (BYTE*)LocalAlloc(LPTR, Size);
    if (Record == NULL)
        return FALSE;
    PutDword(Record, 0, Type);
    PutWord(Record, 4, Flags);
    memcpy(Record + LogHeadBytes, Text, TextBytes);
    BOOL Sent = Send(COPYDATA_LOGTEXT, Record, Size);
    LocalFree(Record);
    return Sent;
}

BOOL ConsoleLink::SendLogDump(DWORD Type, const WCHAR* Label, const void* Data, ULONG Length, ULONG Lines)
{
    if (Label == NULL || m_console == NULL || (Data == NULL && Length != 0))
        return FALSE;
    // The label's NUL is counted because it separates the label from the raw bytes that follow.
    size_t LabelBytes = (wcslen(Label) + 1) * sizeof(WCHAR);
    // The product is made in 64 bits, since 16 * 0x10000000 lines would wrap to 0 in 32. A length
    // of 100 with 3 lines copies 48 bytes.
    size_t DumpBytes = std::min<ULONGLONG>(Length, (ULONGLONG)DumpBytesPerLine * Lines);
    if (LabelBytes + DumpBytes > MaxLogBodyBytes)
        return FALSE;
    DWORD Size = (DWORD)(LabelBytes + DumpBytes) + LogFrameBytes;
    BYTE* Record = (BYTE*)LocalAlloc(LPTR, Size);
    if (Record == NULL)
        return FALSE;
    PutDword(Record, 0, Type);
    PutWord(Record, 4, K2ULOGTEXT_DUMP);
    // This is the full length of the data, capped at 65535, and not the number of bytes copied:
    // with 100 bytes and 3 lines it says 100 while 48 follow.
    PutWord(Record, 6, (WORD)std::min<ULONG>(Length, 0xFFFF));
    memcpy(Record + LogHeadBytes, Label, LabelBytes);
    // Data may be NULL when the length is 0, and is not passed to memcpy then.
    if (DumpBytes != 0)
        memcpy(Record + LogHeadBytes + LabelBytes, Data, DumpBytes);
    BOOL Sent = Send(COPYDATA_LOGTEXT, Record, Size);
    LocalFree(Record);
    return Sent;
}

BOOL ConsoleLink::SendAlert(const WCHAR* Text, const WCHAR* Caption, const k2uAlertContext* Context)
{
    if (Text == NULL || Caption == NULL || m_console == NULL)
        return FALSE;
    size_t CaptionBytes = wcslen(Caption) * sizeof(WCHAR);
    size_t TextBytes = wcslen(Text) * sizeof(WCHAR);
    if (CaptionBytes + TextBytes >= AlertTextsLimit)
        return FALSE;
    DWORD Size = (DWORD)(AlertFrameBytes + CaptionBytes + TextBytes);
    BYTE* Record = (BYTE*)LocalAlloc(LPTR, Size);
    if (Record == NULL)
        return FALSE;
    // Without a context its 24 bytes stay zero, and the texts keep their place.
    if (Context != NULL)
        memcpy(Record, Context, sizeof *Context);
    memcpy(Record + sizeof(k2uAlertContext), Caption, CaptionBytes);
    // Skipping one character in the cleared record forms the caption's NUL. Caption "Hi" and text
    // "Ok." make 46 bytes: caption at 24, text at 30, zeros from 36 on.
    memcpy(Record + sizeof(k2uAlertContext) + CaptionBytes + sizeof(WCHAR), Text, TextBytes);
    BOOL Sent = Send(COPYDATA_ALERT, Record, Size);
    LocalFree(Record);
    return Sent;
}

BOOL ConsoleLink::SendTerminated()
{
    BYTE* Record = (BYTE*)LocalAlloc(LPTR, TerminatedBytes);
    if (Record == NULL)
        return FALSE;
    // There is no console test before the allocation here; Send makes it, and the record is freed
    // either way.
    PutDword(Record, 0, K2U_TERMINATED);
    BOOL Sent = Send(NOTIFYCHANGE, Record, TerminatedBytes);
    LocalFree(Record);
    return Sent;
}

BOOL k2uWindow::LogWanted(DWORD Type)
{
    // One read of the flags serves both tests. Progress lines need the verbose flag as well as the
    // log flag.
    DWORD Flags = m_flags;
    return (Flags & K2UFRAME_ENABLELOG) && (Type != K2ULOG_PROGRESS || (Flags & K2UFRAME_VERBOSELOG));
}

void k2uWindow::LogText(DWORD Type, const WCHAR* Text)
{
    if (LogWanted(Type))
        m_console.SendLogText(Type, Text, K2ULOGTEXT_PLAIN);
}

void k2uWindow::LogFormat(DWORD Type, const WCHAR* Format, ...)
{
    // Testing first saves the formatting when the log is off, but the caller's arguments have been
    // evaluated by then, so they should be cheap and free of side effects.
    if (!LogWanted(Type))
        return;
    WString Line;
    va_list Arguments;
    va_start(Arguments, Format);
    int Made = Line.FormatV(Format, Arguments);
    va_end(Arguments);
    if (Made)
        m_console.SendLogText(Type, Line.GetText(), K2ULOGTEXT_FORMATTED);
}

void k2uWindow::LogTextA(DWORD Type, const char* Text)
{
    // NULL is turned away here because the text is converted before SendLogText could test it.
    if (!LogWanted(Type) || Text == NULL)
        return;
    WString Line;
    if (Line.AssignAnsi(Text))
        m_console.SendLogText(Type, Line.GetText(), K2ULOGTEXT_PLAIN);
}

void k2uWindow::LogFormatA(DWORD Type, const char* Format, ...)
{
    if (!LogWanted(Type))
        return;
    AString Narrow;
    va_list Arguments;
    va_start(Arguments, Format);
    int Made = Narrow.FormatV(Format, Arguments);
    va_end(Arguments);
    WString Line;
    // The text is formatted in the ANSI code page and widened afterwards, so %s arguments here are
    // narrow strings, unlike those of LogFormat.
    if (Made && Line.AssignAnsi(Narrow.GetText()))
        m_console.SendLogText(Type, Line.GetText(), K2ULOGTEXT_FORMATTED);
}

void k2uWindow::LogDump(DWORD Type, const WCHAR* Label, const void* Data, ULONG Length, ULONG Lines)
{
    if (LogWanted(Type))
        m_console.SendLogDump(Type, Label, Data, Length, Lines);
}

BOOL k2uWindow::Alert(const WCHAR* Text, const WCHAR* Caption)
{
    // Alerts do not pass through LogWanted and go out even with the log switched off.
    return m_console.SendAlert(Text, Caption, NULL);
}

int k2uWindow::ShowMessage(const WCHAR* Text, UINT Type)
{
    WString Caption;
    k2uLoadText(K2UTEXT_PRODUCT, Caption);
    // The box has no owner window, and the calling thread waits here until the user answers.
    return MessageBoxW(NULL, Text, Caption.GetText(), Type);
}

void k2uWindow::NotifyConsoleOfRequest(ULONG Type, ULONG MapHandle)
{
    HWND Console = m_console.GetConsole();
    // The type goes above the low 16 bits, which hold the event code: type 3 gives 0x30008.
    // Posting lets the request go on without waiting for the console.
    if (Console != NULL)
        PostMessageW(Console, DRVUI_EVENT, ((WPARAM)Type << 16) + DRVUIEVT_K2UREQUEST, (LPARAM)MapHandle);
}

BOOL k2uWindow::PostToBrowserHelper(WPARAM wParam, LPARAM lParam)
{
    HWND Console = m_console.GetConsole();
    return Console != NULL && PostMessageW(Console, DRVUI_BHOFORWARD, wParam, lParam);
}

void k2uWindow::PostToVekConsole(NTSTATUS Status, NTSTATUS RequestStatus, IServer* Server, IDispatch* Item)
{
    if (!(m_flags & K2UFRAME_SUPPORTLIBRARY))
        return;
    HWND Vek = FindWindowW(VekConsoleClass, NULL);
    if (Vek == NULL)
        return;
    // Success gives 7537, a cancelled request 7539 and any other status 7538; a cancelled request
    // from an ending process becomes 7555.
    UINT Message = VekRequestDone + (RequestStatus == 0 ? 0 : RequestStatus == K2USTATUS_CANCELLED ? 2 : 1);
    if (Status == StatusProcessIsTerminating)
        Message += VekProcessEndingShift;
    LONG Instance = 0;
    if (Server != NULL)
        Server->get_InstanceId(&Instance);
    DWORD TypedHandle = 0;
    if (Item != NULL)
        TypedHandle = k2uTypedHandle(GetItemTypeNum(Item), GetItemHandleNum(Item));
    // The cast through ULONG keeps a negative instance id from being sign-extended in a 64-bit
    // WPARAM. Without a server or an item the value sent is 0.
    PostMessageW(Vek, Message, (WPARAM)(ULONG)Instance, (LPARAM)TypedHandle);
}

void k2uWindow::FlushPendedAlerts()
{
    ULONGLONG Now = k2uNowSeconds();
    WString Message, Caption;
    k2uAlertContext Context = {};
    // The lock covers the search and the removal but not the sending, which waits for the console
    // and would hold up threads that want the list.
    Lock();
    for (int i = m_pendedAlerts.GetCapacity() - 1; i >= 0; i--) {
        k2uPendedAlert* Alert = NULL;
        // An alert made at second 100 is held through 105 and leaves at 106. Empty slots are
        // passed over.
        if (m_pendedAlerts.GetAt(i, &Alert) != S_OK || Now <= Alert->Created + PendedAlertDelay)
            continue;
        // The texts are moved out before the entry is removed, since they are sent after the lock
        // is released.
        Alert->Message.MoveTo(Message);
        Alert->Caption.MoveTo(Caption);
        Context = Alert->Context;
        m_pendedAlerts.RemoveAt(i);
        m_pendedAlerts.Compact();
        // One call sends at most one alert; the others that are due wait for the next call.
        break;
    }
    Unlock();
    // An empty message means that nothing was due; an alert without text is removed and not shown.
    if (!Message.IsEmpty())
        m_console.SendAlert(Message.GetText(), Caption.GetText(), &Context);
}
