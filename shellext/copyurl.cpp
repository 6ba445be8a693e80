/*
 * Turns a server object into the text of its web address and puts text on the clipboard.
 * CmdCopyUrl combines the stored options with the Shift key, then BuildObjectUrl either builds a
 * page address from the server's address or rewrites the item's own URL. Both append to the
 * caller's string and keep what it already holds. CopyTextToClipboard stands apart and takes
 * finished text.
 */
#include "shellext/copyurl.h"

#include "shellext/drivepaths.h"
#include "shellext/itemhelpers.h"

#include "support/bstring.h"
#include "support/comptr.h"

#include "ole/clipboard.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr LONG ServerVersionWithItemUrls = 0x30000;
constexpr DWORD ShiftOptions = CopyUrlTitle | CopyUrlNewline;

BOOL IsFolderBase(LONG base) { return base == 2 || base == 5 || base == 6 || base == 20; }

// Letters, digits and "-._~" stay; every other UTF-8 byte is %XX.
std::u16string PercentEncoded(const WCHAR* name)
{
    std::u16string Out;
    // The count includes the closing NUL, so 1 is an empty name and 0 a failed conversion; both
    // give an empty result.
    int Bytes = WideCharToMultiByte(CP_UTF8, 0, name, -1, NULL, 0, NULL, NULL);
    if (Bytes <= 1)
        return Out;
    std::string Utf8((size_t)Bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, &Utf8[0], Bytes, NULL, NULL);
    Utf8.resize((size_t)Bytes - 1);
    // The bytes are read as unsigned so that one above 0x7F prints as two hex digits: a space
    // becomes "%20" and "é", C3 A9 in UTF-8, becomes "%C3%A9".
    for (unsigned char C : Utf8) {
        if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' || C == '.' ||
            C == '_' || C == '~') {
            Out += (WCHAR)C;
            continue;
        }
        char Hex[4];
        snprintf(Hex, sizeof Hex, "%%%02X", C);
        for (const char* H = Hex; *H != 0; H++)
            Out += (WCHAR)*H;
    }
    return Out;
}

// A global block holding the bytes; NULL without memory.
HGLOBAL GlobalCopy(const void* data, SIZE_T size)
{
    HGLOBAL Block = GlobalAlloc(GMEM_DDESHARE | GMEM_ZEROINIT, size);
    if (Block == NULL)
        return NULL;
    void* At = GlobalLock(Block);
    memcpy(At, data, size);
    GlobalUnlock(Block);
    return Block;
}

}  // namespace

HRESULT BuildObjectUrl(BOOL servicesForm, IItemObj* item, WString& out, const WCHAR* baseUrl, BOOL withTitle,
                       BOOL withNewline, BOOL withFileName, BOOL viewProps)
{
    if (withTitle) {
        LvBstr Title;
        item->get_Title(Title.Put());
        out.Append(Title.Get() != NULL ? Title.Get() : u"");
        out.Append(u":\r\n");
    }
    LONG Base = 0, Type = 0, Number = 0;
    item->get_BaseTypeNum(&Base);
    item->get_TypeNum(&Type);
    item->get_HandleNum(&Number);
    LvComPtr<IServer> Server;
    GetItemServer(item, Server.Put());
    // Objects of base type 10 or 8 on a server below 0x30000 get the services form even when the
    // caller asked for their own URL.
    if ((Base == 10 || Base == 8) && Server) {
        LONG Version = 0;
        Server->get_Version(&Version);
        if (Version < ServerVersionWithItemUrls)
            servicesForm = TRUE;
    }
    LvBstr Handle;
    item->get_Handle(Handle.Put());
    const WCHAR* HandleText = Handle.Get() != NULL ? Handle.Get() : u"";
    WString Url;
    if (servicesForm) {
        LvBstr Address;
        // The server is asked for its address only when the caller brought none. No slash is put
        // before "lvweb/", so the address has to end in one.
        if ((baseUrl == NULL || baseUrl[0] == 0) && Server)
            Server->get_LumavaultAddress(Address.Put());
        const WCHAR* Base = baseUrl != NULL && baseUrl[0] != 0 ? baseUrl : Address.Get() != NULL ? Address.Get() : u"";
        WString Object(HandleText);
        // A Type 3 object is named by its number: 12 gives "lvweb/Services/Document-12". The
        // properties page keeps the handle text.
        if (!viewProps && Type == 3)
            Object.Format(u"Document-%u", (unsigned)Number);
        Url.Format(viewProps ? u"%s%sViewProps/%s" : u"%s%sServices/%s", Base, u"lvweb/", Object.GetText());
    } else {
        LvBstr Own;
        item->get_URL(Own.Put());
        Url.Assign(Own.Get() != NULL ? Own.Get() : u"");
        if (!viewProps) {
            // A folder URL without the view path gets it and the handle appended: one ending in
            // "/" with the handle "Collection-10" then ends in "/lvcgi/lv.py/View/Collection-10",
            // and the replacement below makes that "/lvweb/View/Collection-10".
            if (IsFolderBase(Base)) {
                if (Url.Find(u"/lvcgi/lv.py/View/") < 0) {
                    Url.Append(u"lvcgi/lv.py/View/");
                    Url.Append(HandleText);
                }
            } else if (Type == 3) {
                Url.ReplaceFirst(u"/Get/File-", u"/Get/Document-");
            }
            Url.ReplaceFirst(u"/lvcgi/lv.py/", u"/lvweb/");
        }
        if (withFileName && Base == 3) {
            LvBstr Name;
            item->get_ValidatedFileName(Name.Put());
            Url.Append(u"/");
            Url.Append(PercentEncoded(Name.Get() != NULL ? Name.Get() : u"").c_str());
        }
    }
    out.Append(Url.GetText() != NULL ? Url.GetText() : u"");
    if (withNewline)
        out.Append(u"\r\n");
    return S_OK;
}

HRESULT CmdCopyUrl(IItemObj* item, WString& out)
{
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(GetItemServer(item, Server.Put()));
    PlvSettingsKey Key = OpenPreferencesKey(u"General");
    DWORD Options = Key.Open(KEY_READ) == ERROR_SUCCESS ? Key.QueryDword(u"CopyUrlOptions", 0) : 0;
    if (GetKeyState(VK_SHIFT) < 0)
        Options |= ShiftOptions;
    LONG Base = 0;
    item->get_BaseTypeNum(&Base);
    BOOL Document = Base == 3;
    LvBstr Address;
    Server->get_LumavaultAddress(Address.Put());
    // Documents take the services form unless CopyUrlOwnUrl is set; other objects start from their
    // own URL, though BuildObjectUrl may still switch them.
    return BuildObjectUrl(Document && !(Options & CopyUrlOwnUrl), item, out, Address.Get(),
                          (Options & CopyUrlTitle) != 0, (Options & CopyUrlNewline) != 0,
                          Document && (Options & CopyUrlOwnUrl), (Options & CopyUrlViewProps) != 0);
}

HRESULT CopyTextToClipboard(const WCHAR* text)
{
    int Bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, NULL, 0, NULL, NULL);
    std::string Ansi(Bytes > 0 ? (size_t)Bytes : 1, '\0');
    if (Bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, text, -1, &Ansi[0], Bytes, NULL, NULL);
    HGLOBAL AnsiBlock = GlobalCopy(Ansi.data(), Ansi.size());
    // The Unicode form too, so a title outside the ANSI code page survives.
    HGLOBAL WideBlock = GlobalCopy(text, (wcslen(text) + 1) * sizeof(WCHAR));
    if (AnsiBlock == NULL || WideBlock == NULL) {
        GlobalFree(AnsiBlock);
        GlobalFree(WideBlock);
        return E_OUTOFMEMORY;
    }
    if (!OpenClipboard(NULL)) {
        GlobalFree(AnsiBlock);
        GlobalFree(WideBlock);
        return E_UNEXPECTED;
    }
    EmptyClipboard();
    // A block that SetClipboardData accepts belongs to the system and must not be freed here; a
    // refused one is still ours. If only the Unicode form fails, the ANSI text stays on the
    // clipboard although the result is E_UNEXPECTED.
    BOOL AnsiSet = SetClipboardData(CF_TEXT, AnsiBlock) != NULL;
    BOOL WideSet = AnsiSet && SetClipboardData(CF_UNICODETEXT, WideBlock) != NULL;
    CloseClipboard();
    if (!AnsiSet)
        GlobalFree(AnsiBlock);
    if (!WideSet)
        GlobalFree(WideBlock);
    return AnsiSet && WideSet ? S_OK : E_UNEXPECTED;
}
