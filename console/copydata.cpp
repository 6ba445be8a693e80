// The records other programs send the console by WM_COPYDATA: log lines
// (code 1), alerts (3) and change notices (5); every other code is the
// tray's. Each record is checked against its size before anything in it
// is read.
#include "console/drivewindow.h"

#include "console/logdump.h"
#include "console/recordtext.h"
#include "console/serverstatustable.h"

#include <cstring>
#include <exception>

namespace {

enum : ULONG_PTR {
    COPYDATA_LOGLINE = 1,
    COPYDATA_ALERT = 3,
    COPYDATA_NOTIFYCHANGE = 5,
};

// Code 1: the head, then the NUL-terminated text.
struct LogLineHead {
    DWORD Event;
    WORD Flags;
    // Byte count of the data as the sender states it; the record may carry less, which the hex
    // dump allows for.
    WORD DataLength;
};
static_assert(sizeof(LogLineHead) == 8);
// The 8-byte head plus 4 bytes that a log record must have beyond its text.
constexpr DWORD LogLineOverhead = 12;
constexpr DWORD LogLineMaxText = 4096;
constexpr WORD LOGLINE_TIMESTAMP = 0x1;
constexpr WORD LOGLINE_HEXDUMP = 0x4;

// Code 3: the alert header, then caption and text.
constexpr DWORD AlertHeadBytes = 24;
// Leaves 8 bytes after the header for the two strings, whose terminators alone take 4.
constexpr DWORD AlertMinBytes = 32;

// Code 5: code and size, then the notice.
struct NotifyHead {
    DWORD Code;
    // Counts the bytes after this head, so the full notice is Size + 8 bytes long.
    DWORD Size;
};
struct NotifyServer {
    NotifyHead Head;
    DWORD Flags;
    DWORD MapHandle;
    WCHAR ServerName[56];
};
// The 120 is made up of 4 for the flags, 4 for the handle and 56 * 2 for the name.
static_assert(sizeof(NotifyServer) == 8 + 120);
struct NotifyAutorefresh {
    NotifyHead Head;
    SHORT Interval;
    WORD Flags;
    DWORD MapHandle;
    WCHAR ServerName[56];
};
// The name check takes its offset from NotifyServer for both layouts, so the name has to stay at
// 16 here as well.
static_assert(offsetof(NotifyAutorefresh, MapHandle) == 12 && offsetof(NotifyAutorefresh, ServerName) == 16);
constexpr DWORD NotifyMinBytes = 12;
constexpr DWORD NotifyServerSize = 120;

enum : DWORD {
    K2U_TERMINATED = 1,
    K2U_PASSWORDEXPIRED = 2,
    K2U_AUTOLOGOUT = 3,
    K2U_AUTORELOGIN = 4,
    PREFS_TROUBLESHOOT_START = 5,
    PREFS_TROUBLESHOOT_STOP = 6,
    PREFS_AUTOREFRESH = 7,
};

}

// Codes 1, 3 and 5 end here even when the record is refused, and do not reach the tray. The answer
// is TRUE on every path, so a sender cannot tell a refused record from an accepted one. The data
// is valid only during the message; whatever is to outlast it must be copied.
BOOL DriveUiWindow::OnCopyData(HWND Sender, const COPYDATASTRUCT* Copy)
{
    if (!Copy)
        return TRUE;
    const BYTE* Data = (const BYTE*)Copy->lpData;
    // A null pointer counts as size 0 whatever cbData says, so the minimum sizes below turn it
    // away before a read.
    DWORD Size = Data ? Copy->cbData : 0;
    try {
        if (Copy->dwData == COPYDATA_LOGLINE) {
            if (Size < LogLineOverhead)
                return TRUE;
            LogLineHead Head;
            std::memcpy(&Head, Data, sizeof Head);
            if (Head.Flags & LOGLINE_HEXDUMP) {
                std::u16string Label;
                if (!RecordText(Data, Size, sizeof Head, Label))
                    return TRUE;
                DWORD LabelBytes = (DWORD)(Label.size() + 1) * sizeof(WCHAR);
                // LabelBytes includes the terminator: the label "Req" takes 8, so a 120-byte
                // record carries 100 bytes of data. The size is tested first because the unsigned
                // subtraction would wrap.
                DWORD Carried = Size >= LogLineOverhead + LabelBytes ? Size - LogLineOverhead - LabelBytes : 0;
                // A stated length that fits is dumped in full; otherwise the dump ends with the
                // last whole 16-byte row. With 100 bytes carried, a stated 64 shows 64 and a
                // stated 200 shows 96.
                DWORD Shown = Head.DataLength <= Carried ? Head.DataLength : Carried / 16 * 16;
                WString Heading;
                if (Heading.Format(u"Data of %s (%d bytes):", Label.c_str(), (int)Head.DataLength))
                    AddLogLine(Head.Event, Heading.GetText(), FALSE);
                FormatHexDump([&](DWORD Type, const WCHAR* Line) { AddLogLine(Type, Line, FALSE); }, NULL,
                              Data + sizeof Head + LabelBytes, Shown, 0, 0, Head.Event);
                return TRUE;
            }
            DWORD TextBytes = Size - LogLineOverhead;
            if (TextBytes > LogLineMaxText)
                return TRUE;
            // The terminator must stand right behind the whole characters: Size 22 leaves 10 bytes
            // of text, so it is expected at 8 + 10 = 18. An odd last byte is dropped by the
            // division. The overhead is 4 more than the head, which keeps this two-byte read
            // inside the record.
            DWORD NulAt = sizeof Head + TextBytes / 2 * sizeof(WCHAR);
            WCHAR Nul;
            std::memcpy(&Nul, Data + NulAt, sizeof Nul);
            if (Nul != 0)
                return TRUE;
            // Size 12 puts NulAt at 8 and gives an empty text.
            std::u16string Text(NulAt >= sizeof Head ? (NulAt - sizeof Head) / sizeof(WCHAR) : 0, u'\0');
            std::memcpy(Text.data(), Data + sizeof Head, Text.size() * sizeof(WCHAR));
            AddLogLine(Head.Event, Text.c_str(), (Head.Flags & LOGLINE_TIMESTAMP) != 0);
            return TRUE;
        }
        if (Copy->dwData == COPYDATA_ALERT) {
            if (Size < AlertMinBytes)
                return TRUE;
            std::u16string Caption, Text;
            // The text starts behind the caption and its terminator: a caption of 4 characters
            // takes 10 bytes, which puts the text at 24 + 10 = 34.
            if (!RecordText(Data, Size, AlertHeadBytes, Caption) ||
                !RecordText(Data, Size, AlertHeadBytes + (DWORD)(Caption.size() + 1) * sizeof(WCHAR), Text))
                return TRUE;
            Alert(Text.c_str(), Caption.c_str(), Data);
            return TRUE;
        }
        if (Copy->dwData == COPYDATA_NOTIFYCHANGE) {
            LogText(DRVUILOG_PROGRAM, u"NOTIFYCHANGE");
            if (Size < NotifyMinBytes)
                return TRUE;
            NotifyHead Head;
            std::memcpy(&Head, Data, sizeof Head);
            // The notices that carry a server: the declared size must lie in
            // the record and the name end inside it.
            bool WithServer = Head.Code == K2U_PASSWORDEXPIRED || Head.Code == K2U_AUTOLOGOUT ||
                              Head.Code == K2U_AUTORELOGIN || Head.Code == PREFS_AUTOREFRESH;
            std::u16string Name;
            if (WithServer) {
                // An auto-refresh notice may be longer than 120 bytes; the others must match
                // exactly. Size is at least 12 here, so taking off the head cannot wrap.
                bool Sized = Head.Code == PREFS_AUTOREFRESH ? Head.Size >= NotifyServerSize : Head.Size == NotifyServerSize;
                if (!Sized || Size - sizeof Head < Head.Size)
                    return TRUE;
                // The limit passed is the declared end of the notice, not the received size, so a
                // name may not run on into trailing bytes.
                if (!RecordText(Data, sizeof Head + Head.Size, offsetof(NotifyServer, ServerName), Name))
                    return TRUE;
            }
            switch (Head.Code) {
            case K2U_TERMINATED:
                LogText(DRVUILOG_PROGRAM, u"K2U_TERMINATED");
                ModifyFlags(DRVUIFLAG_DRIVESSTARTED, DRVUIFLAG_DRIVERUNAVAILABLE);
                break;
            case K2U_PASSWORDEXPIRED:
            case K2U_AUTOLOGOUT:
            case K2U_AUTORELOGIN: {
                NotifyServer Notice;
                // Only the 16 bytes before the name are copied. The name array stays unset, and
                // the checked Name is used in its place.
                std::memcpy(&Notice, Data, offsetof(NotifyServer, ServerName));
                const WCHAR* Format = u"K2U_AUTORELOGIN: %s (Handle=%X)";
                if (Head.Code == K2U_PASSWORDEXPIRED) {
                    if (Later)
                        Later->MarkServerStatus(Notice.MapHandle, SERVERSTATUS_PASSWORDEXPIRED);
                    Format = u"K2U_PASSWORDEXPIRED: %s (Handle=%X)";
                } else if (Head.Code == K2U_AUTOLOGOUT) {
                    if (Later)
                        Later->MarkServerStatus(Notice.MapHandle, SERVERSTATUS_AUTOLOGOUT);
                    Format = u"K2U_AUTOLOGOUT: %s (Handle=%X)";
                }
                LogFormat(DRVUILOG_PROGRAM, Format, Name.c_str(), Notice.MapHandle);
                break;
            }
            case PREFS_TROUBLESHOOT_START:
                // The gateway call is made as an argument of the log call, so removing the log
                // line would remove the call too. Without Later, 0 is logged.
                LogFormat(DRVUILOG_PROGRAM, u"PREFS_TROUBLESHOOT_START: %d", Later ? Later->CallGatewaySetParam(7) : 0);
                break;
            case PREFS_TROUBLESHOOT_STOP:
                LogFormat(DRVUILOG_PROGRAM, u"PREFS_TROUBLESHOOT_STOP: %d", Later ? Later->CallGatewaySetParam(0) : 0);
                break;
            case PREFS_AUTOREFRESH: {
                NotifyAutorefresh Notice;
                std::memcpy(&Notice, Data, offsetof(NotifyAutorefresh, ServerName));
                // A notice of exactly 120 bytes is logged without a server, even when its handle
                // is set.
                if (Head.Size > NotifyServerSize && Notice.MapHandle != 0)
                    LogFormat(DRVUILOG_PROGRAM, u"PREFS_AUTOREFRESH: %d; 0x%X; PER SERVER '%s' (0x%X)",
                              (int)Notice.Interval, (unsigned)Notice.Flags, Name.c_str(), Notice.MapHandle);
                else
                    LogFormat(DRVUILOG_PROGRAM, u"PREFS_AUTOREFRESH: %d; 0x%X", (int)Notice.Interval,
                              (unsigned)Notice.Flags);
                break;
            }
            }
            return TRUE;
        }
    } catch (const std::exception&) {
        // Building the strings can throw, and an exception must not leave through a window
        // procedure called by Windows.
        OutputDebugStringW(u"PLVDRIVE.OnCopyData: caught exception\n");
        return TRUE;
    }
    if (Tray)
        Tray->OnCopyData(m_window, Sender, Copy->dwData, Size, Data);
    return TRUE;
}
