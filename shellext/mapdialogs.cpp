// The More Places dialogs (mapdialogs.h).
#include "shellext/mapdialogs.h"

#include "shellext/drivepaths.h"
#include "shellext/drivercalls.h"
#include "shellext/shextmodule.h"

#include "support/bstring.h"
#include "support/records/itemhandle.h"
#include "support/resstring.h"

#include "win32/win32dialog.h"

namespace {

constexpr int ComboId = 1015;
constexpr UINT StrCaption = 99;
constexpr UINT StrOtherServer = 407;
constexpr UINT StrNoViewUrl = 408;
constexpr UINT StrUnknownHandle = 406;
constexpr UINT StrNotADocument = 528;
constexpr LONG TypeDocument = ItemClassFile;

std::u16string Trimmed(const std::u16string& text)
{
    size_t From = text.find_first_not_of(u' ');
    if (From == std::u16string::npos)
        return u"";
    return text.substr(From, text.find_last_not_of(u' ') - From + 1);
}

std::u16string WindowText(HWND window)
{
    WCHAR Text[2084] = {};
    GetWindowTextW(window, Text, (int)(sizeof Text / sizeof Text[0]));
    return Text;
}

BOOL BeginsWithHttp(const std::u16string& text)
{
    return text.size() >= 4 && (text[0] | 0x20) == u'h' && (text[1] | 0x20) == u't' && (text[2] | 0x20) == u't' &&
           (text[3] | 0x20) == u'p';
}

std::u16string HandleText(int type, int number)
{
    LVHandleStringT Text(type, (DWORD)number);
    return Text.GetText() != NULL ? Text.GetText() : u"";
}

std::u16string Address(IServer* server)
{
    LvBstr Text;
    server->get_LumavaultAddress(Text.Put());
    return Text.Get() != NULL ? Text.Get() : u"";
}

DWORD DesktopOption(const WCHAR* name)
{
    return OpenCommonSettingsKey(u"DesktopIntegration").QueryDword(name, 0);
}

}  // namespace

LPARAM MapComboItemData(int type, DWORD number)
{
    // The whole number: a 24-bit field would fold numbers above 16777215
    // onto others.
    return (LPARAM)(((ULONGLONG)(type & 0xFFFF) << 32) | number);
}

BOOL ReadMapComboEntry(HWND combo, int index, std::u16string& title, int* level, std::u16string& handle)
{
    if (index < 0)
        return FALSE;
    LRESULT Length = SendMessageW(combo, CB_GETLBTEXTLEN, (WPARAM)index, 0);
    if (Length == CB_ERR)
        return FALSE;
    std::u16string Raw((size_t)Length + 1, u'\0');
    SendMessageW(combo, CB_GETLBTEXT, (WPARAM)index, (LPARAM)Raw.data());
    Raw.resize((size_t)Length);
    LPARAM Data = (LPARAM)SendMessageW(combo, CB_GETITEMDATA, (WPARAM)index, 0);
    int Type = (int)(((ULONGLONG)Data >> 32) & 0xFFFF);
    DWORD Number = (DWORD)((ULONGLONG)Data & 0xFFFFFFFF);
    if (Type < 2 || Number == 0)
        return FALSE;
    size_t Blanks = Raw.find_first_not_of(u' ');
    if (level != NULL)
        *level = (int)((Blanks == std::u16string::npos ? Raw.size() : Blanks) / 2);
    title = Trimmed(Raw);
    handle = HandleText(Type, (int)Number);
    return TRUE;
}

BOOL ParseMapHandle(const std::u16string& text, int* type, int* number)
{
    HandleParseCursor Cursor = {text.c_str(), FALSE, FALSE};
    int Version = 0;
    LVXITEM_StringHandle_ParseClass(Cursor, type, number, &Version);
    return *type != ItemClassNone && *number > 0;
}

UINT HandleFromServerUrl(const std::u16string& text, const std::u16string& address, const WCHAR* const* markers,
                         BOOL stopAtSlash, std::u16string& handle)
{
    if (address.empty() || text.compare(0, address.size(), address) != 0)
        return StrOtherServer;
    for (const WCHAR* const* Marker = markers; *Marker != NULL; Marker++) {
        size_t At = text.find(*Marker, address.size());
        if (At == std::u16string::npos)
            continue;
        std::u16string Rest = text.substr(At + std::u16string(*Marker).size());
        handle = stopAtSlash ? Rest.substr(0, Rest.find(u'/')) : Rest;
        return 0;
    }
    return StrNoViewUrl;
}

MapCollectionDialog::MapCollectionDialog(IServer* server, HWND parent)
    : CMyDialog(PlvMapCollectionTemplate, PlvShextModule.instance, parent), server(server),
      options(DesktopOption(u"MapCollectionOptions"))
{
}

BOOL MapCollectionDialog::OnInitDialog()
{
    combo = GetDlgItem(m_window, ComboId);
    CenterOnDesktop();
    return TRUE;
}

void MapCollectionDialog::OnOK()
{
    std::u16string Title, Handle;
    int Selected = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (ReadMapComboEntry(combo, Selected, Title, NULL, Handle)) {
        resultHandle = Handle;
        EndDialog(IDOK);
        return;
    }
    std::u16string Text = WindowText(combo);
    if (Text.empty()) {
        MessageBeep(MB_OK);
        return;
    }
    if (!BeginsWithHttp(Text)) {
        int Type = 0, Number = 0;
        if (ParseMapHandle(Text, &Type, &Number) && Type > 1) {
            resultHandle = Text;
            EndDialog(IDOK);
        }
        return;
    }
    static const WCHAR* const Markers[] = {u"/View/", u"/Services/", NULL};
    UINT Refusal = HandleFromServerUrl(Text, Address(server.Get()), Markers, FALSE, Handle);
    if (Refusal != 0) {
        MessageBoxW(m_window, TResString(Refusal).GetText(), NULL, MB_OK);
        return;
    }
    resultHandle = Handle;
    EndDialog(IDOK);
}

MapFileDialog::MapFileDialog(IServer* server, IItemObj* item, HWND parent)
    : CMyDialog(PlvMapFileTemplate, PlvShextModule.instance, parent), server(server), item(item),
      options(DesktopOption(u"MapFileOptions"))
{
}

BOOL MapFileDialog::OnInitDialog()
{
    combo = GetDlgItem(m_window, ComboId);
    CenterOnDesktop();
    return TRUE;
}

void MapFileDialog::OnOK()
{
    std::u16string Title, Handle;
    int Selected = (int)SendMessageW(combo, CB_GETCURSEL, 0, 0);
    int Type = 0, Number = 0;
    selectionResult = ReadMapComboEntry(combo, Selected, Title, NULL, Handle) && ParseMapHandle(Handle, &Type, &Number) &&
                              Type == TypeDocument
                          ? 0
                          : -1;
    if (selectionResult == 0) {
        title = Title;
        handle = Handle;
        EndDialog(IDOK);
        return;
    }
    std::u16string Text = WindowText(combo);
    if (Text.empty()) {
        MessageBeep(MB_OK);
        return;
    }
    if (BeginsWithHttp(Text)) {
        static const WCHAR* const Markers[] = {u"/Get/", u"/Services/", NULL};
        UINT Refusal = HandleFromServerUrl(Text, Address(server.Get()), Markers, TRUE, Text);
        if (Refusal != 0) {
            MessageBoxW(m_window, TResString(Refusal).GetText(), NULL, MB_OK);
            return;
        }
    }
    LONG Instance = 0;
    server->get_InstanceId(&Instance);
    TResString Caption(StrCaption);
    if (DriverGetFileMap(Text.c_str(), (ULONG)Instance) == S_OK) {
        MessageBoxW(m_window, u"The specified file has already been mapped.", Caption.GetText(), MB_OK);
        return;
    }
    LvBstr NewHandle(Text.c_str()), Empty(u"");
    item->put_Handle(NewHandle.Get());
    item->put_Title(Empty.Get());
    LONG Result = -1;
    if (FAILED(item->LVLoadProps(&Result)) || Result != 0) {
        WString Message;
        Message.FormatResource(StrUnknownHandle, Text.c_str());
        MessageBoxW(m_window, Message.GetText(), Caption.GetText(), MB_ICONWARNING);
        return;
    }
    LvBstr Name;
    item->get_ValidatedFileName(Name.Put());
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    if (Base != TypeDocument) {
        MessageBoxW(m_window, TResString(StrNotADocument).GetText(), Caption.GetText(), MB_ICONWARNING);
        return;
    }
    handle = Text;
    title = Name.Get() != NULL ? Name.Get() : u"";
    EndDialog(IDOK);
}
