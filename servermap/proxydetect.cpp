/*
 * Runs the automatic proxy detection for one address and reports the outcome to another window.
 * DetectProxyForUrl leaves the search to AutoProxyHelper, then sets up a ConnectionMonitor on its
 * stack: the window must be found and the switch read first, since Post, SendCopyData and Record
 * do nothing without a target and enabled. Only after the report is the result mapped to the
 * return codes, so the monitor sees the detection's own answer.
 */
#include "servermap/proxydetect.h"

#include "servermap/autoproxy.h"

#include "support/regkey.h"
#include "support/texthelpers.h"

#include <vector>

namespace {
const WCHAR ConsoleWindowClass[] = u"LumavaultDriveUI";
const WCHAR DebugKey[] = u"LvKvt\\Debug";
constexpr DWORD SwitchOn = 2;
constexpr DWORD CopyDataHeaderBytes = 8;
}

void ConnectionMonitor::ReadSwitch()
{
    enabled = (LVClientRegistryKey(u"LvOstra\\ConnMon").QueryDword(u"Enable", 0) & SwitchOn) != 0;
}

int ConnectionMonitor::Post(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (target == NULL || !enabled)
        return 0;
    return PostMessageW(target, message, wParam, lParam) ? 1 : 0;
}

LRESULT ConnectionMonitor::SendCopyData(const BYTE* bytes, DWORD length)
{
    if (sender == NULL || target == NULL || !enabled)
        return 0;
    DWORD Copied = length < ConnMonTextBytes ? length : ConnMonTextBytes;
    // Bytes 0 to 3 hold the full length, 4 to 7 the tick count, and the text follows from 8. A
    // text of 300 bytes announces 300 but carries 256, which makes cbData 264.
    std::vector<BYTE> Payload(CopyDataHeaderBytes + Copied);
    DWORD Tick = GetTickCount();
    memcpy(Payload.data(), &length, 4);
    memcpy(Payload.data() + 4, &Tick, 4);
    if (Copied != 0)
        memcpy(Payload.data() + CopyDataHeaderBytes, bytes, Copied);
    COPYDATASTRUCT Data = {};
    Data.dwData = ConnMonTextRecord;
    Data.cbData = (DWORD)Payload.size();
    Data.lpData = Payload.data();
    LRESULT Answer = SendMessageW(target, WM_COPYDATA, (WPARAM)sender, (LPARAM)&Data);
    // A zero answer can come from a living window that declined the record, so only a window that
    // no longer exists is dropped.
    if (Answer == 0 && !IsWindow(target))
        target = NULL;
    return Answer;
}

void ConnectionMonitor::Record(const BYTE* bytes, DWORD length)
{
    if (target == NULL || !enabled)
        return;
    if (sender != NULL && SendCopyData(bytes, length) != 0)
        return;
    // The two ids prefix the names of the three values and travel in the message, so the receiver
    // can find them. Thread 0x1234 in process 0x5678 gives 12345678.
    DWORD Id1 = (GetCurrentThreadId() << 16) | (GetCurrentProcessId() & 0xFFFF);
    DWORD Id2 = (GetTickCount() << 16) | (DWORD)((ULONG_PTR)this & 0xFFFF);
    // Registry writes are not checked: a failed one only loses the record.
    LVClientRegistryKey Data(u"LvOstra\\ConnMon\\Data");
    HKEY Key = NULL;
    if (RegCreateKeyExW(Data.GetRoot(), Data.GetPath(), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, NULL, &Key,
                        NULL) == ERROR_SUCCESS) {
        WCHAR Name[40];
        DWORD Type = ConnMonTextRecord;
        WString_FormatBuffer(Name, 40, u"%X-%X-BTYPE", Id1, Id2);
        RegSetValueExW(Key, Name, 0, REG_DWORD, (const BYTE*)&Type, sizeof Type);
        WString_FormatBuffer(Name, 40, u"%X-%X-BDATA", Id1, Id2);
        RegSetValueExW(Key, Name, 0, REG_BINARY, bytes, length < ConnMonTextBytes ? length : ConnMonTextBytes);
        WString_FormatBuffer(Name, 40, u"%X-%X-BLEN", Id1, Id2);
        RegSetValueExW(Key, Name, 0, REG_DWORD, (const BYTE*)&length, sizeof length);
        RegCloseKey(Key);
    }
    // Posted last, when the values the message points to have been written.
    Post(ConnMonRecordMessage, Id1, Id2);
}

void ConnectionMonitor::RecordText(const WCHAR* text)
{
    if (text == NULL)
        return;
    std::string Utf8 = Wide_ToUtf8(text);
    Record((const BYTE*)Utf8.data(), (DWORD)Utf8.size());
}

HRESULT DetectProxyForUrl(const WCHAR* serverUrl, DWORD flags, DWORD proxyChars, DWORD hostChars, WCHAR* proxy,
                          WCHAR* host, DWORD* port)
{
    AutoProxyHelper Helper(serverUrl);
    if (Helper.IsHostAddressLiteral())
        return 1;
    if (!Helper.IsAutoProxyWanted() || !Helper.ReadIEConfig())
        return E_NOTIMPL;
    // The text is recorded even when the caller gave no buffer of its own.
    WCHAR Found[256] = {};
    WCHAR* Text = proxy != NULL ? proxy : Found;
    DWORD TextChars = proxy != NULL ? proxyChars : 256;
    if (TextChars != 0)
        Text[0] = 0;
    HRESULT Result = Helper.GetProxyForServer(Text, TextChars, host, hostChars, port);

    ConnectionMonitor Monitor;
    Monitor.target = FindWindowW(ConsoleWindowClass, NULL);
    if (Monitor.target != NULL) {
        Monitor.ReadSwitch();
        if (Monitor.enabled) {
            Monitor.Post(ConnMonDetectionMessage, GetCurrentProcessId(), (LPARAM)Result);
            // No sender is set here, so the text takes the registry path of Record.
            if (Result == S_OK)
                Monitor.RecordText(Text);
        }
    }

    if (Result == ProxyDirect)
        return 1;
    // A forced proxy replaces only a failed detection. With Autoproxy.Force set but no
    // Autoproxy.Url, E_FAIL is returned as it is, because lastError is looked at only when nothing
    // is forced.
    if (Result == E_FAIL) {
        LVClientRegistryKey Debug(DebugKey);
        if (Debug.QueryDword(u"Autoproxy.Force", 0) != 0) {
            WCHAR Forced[256] = {};
            Debug.QueryString(u"Autoproxy.Url", 256, Forced);
            if (Forced[0] != 0) {
                if (TextChars != 0)
                    Wide_CopyN(Forced, (int)TextChars, Text);
                ParseProxyAddress(Forced, host, hostChars, port);
                return S_OK;
            }
        } else if (Helper.lastError == ERROR_WINHTTP_AUTODETECTION_FAILED) {
            return E_NOTIMPL;
        }
    }
    return Result;
}
