/*
 * Fills browser-based tab pages with the HTML of one property or with a preview of an item's
 * content. For a preview, the item's base type and registry settings decide between a mail layout,
 * text fetched through the gateway and an address to load. The address waits in m_pendingUrl until
 * its page is the current one; NavigatePending then loads it and records it in m_shownUrl, against
 * which OpensOutside measures links. The helpers turn a failed getter into empty text or 0, so the
 * code that decides treats a failure like a missing value.
 */
#include "views/htmlproppages.h"

#include "views/datafiletext.h"
#include "views/downloadfolder.h"
#include "views/mytabsheet.h"
#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/contenttype.h"
#include "support/regkey.h"
#include "support/resstring.h"
#include "support/utf8text.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "lvgateway.h"

#include <string>
#include <vector>

namespace {

constexpr UINT RetrievingText = 7024;
constexpr UINT NoPreviewText = 7025;
constexpr UINT TrailingDataText = 7083;
constexpr LONG BaseDocument = 3, BaseMailMessage = 19, BaseWiki = 21, BaseWeblog = 22;
constexpr LONG FirstDocumentServer = 0x30000;
// Values of the FileExtensions setting. With any other value, 0 included, ShowItem goes by the
// content type instead.
constexpr LONG ModeDocument = 1, ModeText = 2;
constexpr size_t MaxUrlPrefix = 231;
constexpr size_t MaxContentTypeKey = 128;
constexpr LONG EnoughTextBytes = 16384;
constexpr LONG StatusRunning = 1;
constexpr LONG StorageInMemory = 2;
constexpr LONG TextRequestMode = 0x02010001;
const WCHAR PropertiesBar[] = u"LvKvt\\ItemPane\\PropertiesBar";
const WCHAR DefaultMailProps[] = u"subject, from, to, cc, received, postedDate, contentType, body";

std::u16string TextOf(BSTR text) { return text != NULL ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

std::u16string ItemText(IItemObj* item, HRESULT (IItemObj::*get)(BSTR*))
{
    LvBstr Text;
    if (item == NULL || FAILED((item->*get)(Text.Put())))
        return std::u16string();
    return TextOf(Text.Get());
}

// The 0 given on failure equals none of the base type constants, so such an item is handled like
// one of the other types in ShowItem.
LONG ItemNumber(IItemObj* item, HRESULT (IItemObj::*get)(LONG*))
{
    LONG Value = 0;
    if (item == NULL || FAILED((item->*get)(&Value)))
        return 0;
    return Value;
}

// The item's property of the name as text: UTF-8 (converted is set when it
// held more than 7-bit ASCII); false for a value that is not text.
bool PropText(IItemObj* item, const WCHAR* name, std::string& text, BOOL& converted)
{
    LvVariant Name, Value;
    Name.Get()->vt = VT_BSTR;
    Name.Get()->bstrVal = SysAllocString(name);
    if (FAILED(item->get_Prop(*Name.Get(), Value.Put())) || Value.Get()->vt != VT_BSTR)
        return false;
    BOOL NonAscii = FALSE;
    Utf8Text Utf8(Value.Get()->bstrVal != NULL ? Value.Get()->bstrVal : u"", &NonAscii);
    text = Utf8.GetUtf8();
    // The flag is raised here but not lowered, so a caller that collects several properties learns
    // whether at least one held non-ASCII text. It must start as FALSE.
    converted = converted || NonAscii;
    return true;
}

// Changes the letters A to Z alone, so the result does not depend on the locale; other letters
// have to match exactly.
std::u16string Lower(std::u16string text)
{
    for (char16_t& C : text)
        if (C >= u'A' && C <= u'Z')
            C = (char16_t)(C - u'A' + u'a');
    return text;
}

// Keeps empty parts: "a;;b" gives "a", "" and "b", and an empty text gives one empty part. Callers
// skip the blank ones themselves.
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator)
{
    std::vector<std::u16string> Parts;
    size_t From = 0;
    for (;;) {
        size_t At = text.find(separator, From);
        Parts.push_back(text.substr(From, At == std::u16string::npos ? std::u16string::npos : At - From));
        if (At == std::u16string::npos)
            break;
        From = At + 1;
    }
    return Parts;
}

std::u16string SettingText(const WCHAR* subKey, const WCHAR* value, const WCHAR* defaultText)
{
    RegistryEntryString Entry(subKey, value, defaultText);
    return Entry.GetText() != NULL ? std::u16string(Entry.GetText()) : std::u16string();
}

// The result 0 covers a key that cannot be opened as well as a missing value, so a setting must
// not give 0 a meaning of its own.
DWORD SettingDword(const WCHAR* subKey, const WCHAR* value)
{
    LVClientRegistryKey Key(subKey);
    return Key.Open(KEY_READ) == ERROR_SUCCESS ? Key.QueryDword(value, 0) : 0;
}

// The extension of the name's last component, without the dot.
std::u16string ExtensionOf(const std::u16string& name)
{
    size_t Slash = name.find_last_of(u"\\/");
    size_t Dot = name.rfind(u'.');
    // A dot before the last separator belongs to a folder: in "a.b\c" Dot is 1 and Slash is 3, so
    // there is no extension.
    if (Dot == std::u16string::npos || (Slash != std::u16string::npos && Dot < Slash))
        return std::u16string();
    return name.substr(Dot + 1);
}

}  // namespace

// Tests a value against a list separated by semicolons. An entry without a star must equal the
// value exactly, case included. An entry with a star is compared word by word, ignoring the case
// of A to Z, and a star stands for one whole word: "a * c" matches "A x C" but not "A x y C". A
// null list or value matches nothing.
bool ListMatches(const WCHAR* list, const WCHAR* value)
{
    if (list == NULL || value == NULL)
        return false;
    std::u16string Value(value);
    for (std::u16string Entry : Split(list, u';')) {
        size_t First = Entry.find_first_not_of(u' ');
        if (First == std::u16string::npos)
            continue;
        // Only leading blanks are dropped; a trailing one remains part of the entry and counts in
        // the comparison.
        Entry = Entry.substr(First);
        if (Entry.find(u'*') == std::u16string::npos) {
            if (Entry == Value)
                return true;
            continue;
        }
        std::vector<std::u16string> Wanted = Split(Entry, u' '), Given = Split(Value, u' ');
        // Two blanks in a row produce an empty word, so they change the count too.
        if (Wanted.size() != Given.size())
            continue;
        bool All = true;
        for (size_t I = 0; All && I < Wanted.size(); I++)
            All = Wanted[I] == u"*" || Lower(Wanted[I]) == Lower(Given[I]);
        if (All)
            return true;
    }
    return false;
}

HRESULT HTMLTabPageLvProp::ShowItem(IItemObj* item)
{
    // Cleared before anything can return early, so that the previous item's permission to edit
    // does not carry over to a blank or failed page.
    m_flags &= ~(DWORD)HtmlEditable;
    LV_RETURN_IF_FAILED(CreateBrowser());
    if (item == NULL)
        return ShowBlank();
    // The links of the property open outside with the map of its item.
    LvComPtr<IDispatch> ServerDispatch;
    // Released first, so that an item whose server cannot be had leaves no server here instead of
    // the previous item's.
    m_server.Reset();
    if (SUCCEEDED(item->get_Server(ServerDispatch.Put())) && ServerDispatch)
        ServerDispatch->QueryInterface(IID_IServer, (void**)m_server.Put());
    const WCHAR* Name = m_text.GetWide();
    std::string Text;
    BOOL Utf8 = FALSE;
    HRESULT Hr;
    if (PropText(item, Name, Text, Utf8)) {
        // Text without any angle bracket is taken as plain and shown preformatted, "abstract"
        // whatever it holds. "<b>x</b>" in another property is passed on as HTML.
        BOOL Preformatted = std::u16string(Name) == u"abstract" || Text.find_first_of("<>") == std::string::npos;
        Hr = ShowHtml(Text.c_str(), Utf8, Preformatted);
    } else {
        Hr = ShowBlank();
    }
    if (SUCCEEDED(Hr) && ListMatches(SettingText(PropertiesBar, u"EditableProps", u"").c_str(), Name))
        m_flags |= HtmlEditable;
    return Hr;
}

void HTMLTabPageLvContents::ShowNoPreview(UINT textId)
{
    TResString Text(textId);
    if (HWND Control = GetControl(HtmlPageText))
        SetWindowTextW(Control, Text.GetText() != NULL ? Text.GetText() : u"");
    ShowBlank();
    ShowBrowser(FALSE);
}

// Loads the layout file named after the item's type and replaces each "__name__" in it with the
// property of that name. The registry may list the properties for the type; otherwise the default
// list applies.
void HTMLTabPageLvContents::ShowMailMessage(IItemObj* item)
{
    std::u16string TypeId = ItemText(item, &IItemObj::get_typeId);
    std::u16string FileName = TypeId + u".htm";
    AString Layout;
    std::string Html;
    BOOL Utf8 = FALSE;
    // The type names a file of the data folder: it must stay one plain name.
    if (IsPlainFileName(TypeId.c_str()) && SUCCEEDED(LoadDataFileText(Layout, FileName.c_str()))) {
        std::u16string Listed =
            SettingText(u"LvKvt\\ItemPane\\ShownItemProps", TypeId.c_str(), DefaultMailProps);
        for (std::u16string Name : Split(Listed, u',')) {
            size_t First = Name.find_first_not_of(u' ');
            if (First == std::u16string::npos)
                continue;
            // Blanks around the name would end up in the placeholder. For " from" First is 1 and
            // the last character is at 4, so 4 characters are kept and "__from__" is replaced.
            Name = Name.substr(First, Name.find_last_not_of(u' ') - First + 1);
            std::string Value, Escaped;
            // A property that is missing or not text leaves Value empty, so its placeholder
            // disappears from the page rather than staying visible.
            PropText(item, Name.c_str(), Value, Utf8);
            // Escaping makes markup characters in the message appear as text and keeps them from
            // changing the layout.
            HtmlEscape(Value.c_str(), Escaped);
            std::string Placeholder = "__" + std::string(Name.begin(), Name.end()) + "__";
            ReplaceAll(Layout, Placeholder.c_str(), Escaped.c_str(), FALSE);
        }
        Html = Layout.GetText();
    } else {
        // The type name comes from the item, so it is escaped like the property values.
        std::string Name(FileName.begin(), FileName.end()), Escaped;
        HtmlEscape(Name.c_str(), Escaped);
        Html = "[ERROR: Formatting file '" + Escaped + "' could not be found or could not be loaded]";
    }
    ShowHtml(Html.c_str(), Utf8, FALSE);
    ShowBrowser(TRUE);
}

// Decides how to preview the item. Mail and text are shown at once and return early; the other
// branches merely fill m_pendingUrl, and if it is still empty at the end the page says that there
// is no preview.
HRESULT HTMLTabPageLvContents::ShowItem(IItemObj* item)
{
    // An address still waiting for an earlier item must not be loaded when the page is selected
    // later.
    m_pendingUrl.Clear();
    LV_RETURN_IF_FAILED(CreateBrowser());
    if (item == NULL) {
        ShowNoPreview(RetrievingText);
        // With no address on record, NavigatePending loads the next one by navigation even if it
        // equals the last.
        m_shownUrl.Clear();
        return S_OK;
    }
    LONG Base = ItemNumber(item, &IItemObj::get_BaseTypeNum);
    if (Base == BaseMailMessage) {
        ShowMailMessage(item);
        return S_OK;
    }
    if (Base == BaseDocument) {
        std::u16string Name = ItemText(item, &IItemObj::get_Name);
        std::u16string Extension = ExtensionOf(Name);
        DWORD Mode = Extension.empty() ? 0
                                       : SettingDword(u"LvKvt\\ItemPane\\PropertiesBar\\FileExtensions",
                                                      Extension.c_str());
        if (Mode == ModeDocument) {
            // The result can be ignored because a failure leaves m_pendingUrl empty, which leads
            // to the no-preview text below.
            BuildDocumentUrl(item, m_pendingUrl);
        } else if (Mode == ModeText) {
            AString Text;
            if (SUCCEEDED(LoadTextContent(item, Text))) {
                ShowHtml(Text.GetText(), FALSE, TRUE);
                ShowBrowser(TRUE);
                return S_OK;
            }
        } else {
            std::u16string Type = ItemText(item, &IItemObj::get_MimeType);
            // This type says no more than that the content is binary, so the type registered for
            // the file name is used instead.
            if (Lower(Type) == u"application/octet-stream" && !Name.empty()) {
                WCHAR Registered[MAX_PATH] = {};
                LvGetContentTypeOfFile(Name.c_str(), Registered, MAX_PATH);
                Type = Registered;
            }
            const WCHAR* ContentTypes = u"LvKvt\\ItemPane\\PropertiesBar\\ContentTypes";
            // Being listed is not enough: the type also needs a registered handler whose file
            // exists. The comparison with S_OK matters, since HasInprocHandler reports a missing
            // file as 1, which SUCCEEDED would accept.
            if (ListMatches(SettingText(ContentTypes, NULL, u"").c_str(), Type.c_str()) &&
                HasInprocHandler(Type.c_str()) == S_OK) {
                BuildDocumentUrl(item, m_pendingUrl);
                // Servers below FirstDocumentServer get no document address, so the item's own URL
                // takes its place.
                if (m_pendingUrl.IsEmpty())
                    SetWideText(m_pendingUrl, ItemText(item, &IItemObj::get_URL).c_str());
            } else {
                const struct {
                    const WCHAR* Setting;
                    const WCHAR* Kind;
                } Representations[] = {{u"HtmlRepr", u"html"}, {u"PdfRepr", u"pdf"}, {u"ThumbRepr", u"thumb"}};
                // The order is the preference: a type listed for both html and pdf gets html. The
                // first match ends the search even if no address could be built from it.
                for (const auto& R : Representations)
                    if (ListMatches(SettingText(ContentTypes, R.Setting, u"").c_str(), Type.c_str())) {
                        BuildRepresentationUrl(R.Kind, item, m_pendingUrl);
                        break;
                    }
            }
        }
    } else if (Base == BaseWiki || Base == BaseWeblog ||
               SettingDword(PropertiesBar, u"ShowNonFileContents") != 0) {
        // Wiki and weblog items show their own URL in any case, other types only when the
        // ShowNonFileContents setting is not 0.
        SetWideText(m_pendingUrl, ItemText(item, &IItemObj::get_URL).c_str());
    }
    if (m_pendingUrl.IsEmpty() || m_pendingUrl.GetWide()[0] == 0) {
        ShowNoPreview(NoPreviewText);
        return S_OK;
    }
    LvComPtr<IDispatch> ServerDispatch;
    m_server.Reset();
    if (SUCCEEDED(item->get_Server(ServerDispatch.Put())) && ServerDispatch)
        ServerDispatch->QueryInterface(IID_IServer, (void**)m_server.Put());
    // Done before the navigation, so that the browser has the cookies when it requests the
    // address.
    if (m_server)
        UpdateBrowserCookies(m_server.Get());
    // On a page that is not the current one the address stays pending, and OnSelect loads it when
    // the user turns to the page.
    if (m_sheet != NULL && m_sheet->m_currentPage == m_index)
        NavigatePending();
    return S_OK;
}

// Loads the waiting address, if there is one, and makes it the shown one. Clearing m_pendingUrl at
// the end means that selecting the page again does not load it a second time.
void HTMLTabPageLvContents::NavigatePending()
{
    if (m_pendingUrl.IsEmpty())
        return;
    std::u16string Pending = m_pendingUrl.GetWide();
    // An address that is already shown is refreshed instead, because the content behind it may
    // have changed.
    if (m_shownUrl.IsEmpty() || Pending != m_shownUrl.GetWide())
        Navigate(Pending.c_str());
    else
        Refresh();
    ShowBrowser(TRUE);
    SetWideText(m_shownUrl, Pending.c_str());
    m_pendingUrl.Clear();
}

void HTMLTabPageLvContents::OnSelect() { NavigatePending(); }

void HTMLTabPageLvContents::Refresh()
{
    if (!m_browser)
        return;
    m_state = HtmlBrowserCreated;
    VARIANT Level;
    VariantInit(&Level);
    Level.vt = VT_I4;
    // This level makes the browser fetch the page from the server again instead of taking it from
    // its cache.
    Level.lVal = REFRESH_COMPLETELY;
    m_browser->Refresh2(Level);
}

// Tells whether a link leaves the shown page. The shown address itself and the same address
// followed by a fragment stay inside, ignoring the case of A to Z. With "x/a" shown, "x/A#top"
// stays inside, while "x/ab" and "x/a?b" go outside. With nothing shown, every address goes
// outside.
BOOL HTMLTabPageLvContents::OpensOutside(const WCHAR* url)
{
    std::u16string Shown = m_shownUrl.IsEmpty() ? std::u16string() : std::u16string(m_shownUrl.GetWide());
    std::u16string Given(url);
    if (Shown.empty() || Given.size() < Shown.size() || Lower(Given.substr(0, Shown.size())) != Lower(Shown))
        return TRUE;
    return Given.size() == Shown.size() || Given[Shown.size()] == u'#' ? FALSE : TRUE;
}

// Builds the address under which the server delivers the document. When it returns S_FALSE or an
// error, url is left as it was, so a caller can go by whether its url is still empty.
HRESULT HTMLTabPageLvContents::BuildDocumentUrl(IItemObj* item, AStringW& url)
{
    LvComPtr<IDispatch> ServerDispatch;
    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(item->get_Server(ServerDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, ServerDispatch.Get());
    LV_RETURN_IF_FAILED(ServerDispatch->QueryInterface(IID_IServer, (void**)Server.Put()));
    // If get_Version fails, the 0 stays and the server counts as too old.
    LONG Version = 0;
    Server->get_Version(&Version);
    if (Version < FirstDocumentServer)
        return S_FALSE;
    LvBstr Address;
    LV_RETURN_IF_FAILED(Server->get_LumavaultAddress(Address.Put()));
    LONG Number = ItemNumber(item, &IItemObj::get_HandleNum);
    WString Built;
    if (ItemNumber(item, &IItemObj::get_TypeNum) == BaseDocument) {
        // The server address is joined without a separator, so it has to end in a slash already.
        Built.Format(u"%slvweb/Get/Document-%d/", Address.Get() != NULL ? Address.Get() : u"", (int)Number);
    } else {
        std::u16string Handle = ItemText(item, &IItemObj::get_Handle);
        // For a type derived from document the class name is the handle up to its first hyphen:
        // "Report-12" with number 12 gives "lvweb/Get/Report-12/". A handle without a hyphen is
        // used whole.
        std::u16string Class = Handle.substr(0, Handle.find(u'-'));
        Built.Format(u"%slvweb/Get/%s-%d/", Address.Get() != NULL ? Address.Get() : u"", Class.c_str(), (int)Number);
    }
    SetWideText(url, Built.GetText() != NULL ? Built.GetText() : u"");
    return S_OK;
}

// Derives the address of a converted form from the item's URL. With the handle "File-7" and the
// kind "pdf", "s/Get/File-7" becomes "s/GetRepr/File-7/pdf". S_FALSE means that "/Get/" does not
// occur whole within the first MaxUrlPrefix characters; url is then unchanged.
HRESULT HTMLTabPageLvContents::BuildRepresentationUrl(const WCHAR* kind, IItemObj* item, AStringW& url)
{
    std::u16string Address = ItemText(item, &IItemObj::get_URL).substr(0, MaxUrlPrefix);
    size_t Get = Address.find(u"/Get/");
    if (Get == std::u16string::npos)
        return S_FALSE;
    // Get is the position of the slash before "Get", so the extra 1 keeps that slash.
    std::u16string Built = Address.substr(0, Get + 1) + u"GetRepr/" + ItemText(item, &IItemObj::get_Handle) + u"/" +
                           kind;
    SetWideText(url, Built.c_str());
    return S_OK;
}

// Follows the registry from the content type to its CLSID and on to the in-process server's path.
// S_OK means that the file exists, 1 that it is registered but not found, and an error that a key
// or value could not be read.
HRESULT HTMLTabPageLvContents::HasInprocHandler(const WCHAR* contentType)
{
    if (contentType == NULL || contentType[0] == 0)
        return E_INVALIDARG;
    std::u16string Key = std::u16string(u"MIME\\Database\\Content Type\\") + contentType;
    // The fixed part takes 27 characters, so a content type of up to 100 characters passes and one
    // of 101 is refused.
    if (Key.size() >= MaxContentTypeKey)
        return E_INVALIDARG;
    WCHAR Clsid[64] = {}, Server[MAX_PATH] = {};
    RegistryKey Type(HKEY_CLASSES_ROOT, Key.c_str());
    LSTATUS Result = Type.Open(KEY_READ);
    if (Result == ERROR_SUCCESS)
        Result = Type.QueryString(u"CLSID", 64, Clsid);
    if (Result != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32((DWORD)Result);
    std::u16string ServerKey = std::u16string(u"CLSID\\") + Clsid + u"\\InprocServer32";
    RegistryKey Registered(HKEY_CLASSES_ROOT, ServerKey.c_str());
    Result = Registered.Open(KEY_READ);
    if (Result == ERROR_SUCCESS)
        Result = Registered.QueryString(NULL, MAX_PATH, Server);
    if (Result != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32((DWORD)Result);
    return GetFileAttributesW(Server) != INVALID_FILE_ATTRIBUTES ? S_OK : 1;
}

// Fetches the item's content through its gateway and waits for it on the calling thread, then
// keeps at most EnoughTextBytes of it. S_FALSE means that the transfer was still running when the
// wait ended or that it brought no bytes; text is then empty, as it was cleared at the start.
HRESULT HTMLTabPageLvContents::LoadTextContent(IItemObj* item, AString& text)
{
    text.Clear();
    LvComPtr<IDispatch> GatewayDispatch;
    LvComPtr<IGatewayHandler> Gateway;
    LV_RETURN_IF_FAILED(item->OpenGateway(GatewayDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, GatewayDispatch.Get());
    LV_RETURN_IF_FAILED(GatewayDispatch->QueryInterface(IID_IGatewayHandler, (void**)Gateway.Put()));
    LvComPtr<IClientRequest> Request;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ClientRequest, NULL, CLSCTX_INPROC_SERVER, IID_IClientRequest, (void**)Request.Put()));
    std::u16string Target = u"Get/" + ItemText(item, &IItemObj::get_Handle);
    LvBstr Method(u"GET"), Uri(Target.c_str());
    LV_RETURN_IF_FAILED(Request->put_Method(Method.Get()));
    LV_RETURN_IF_FAILED(Request->put_RequestURI(Uri.Get()));
    LvComPtr<IGatewaySettings> Settings;
    // The storage medium is optional: without the settings object the request still goes out with
    // the gateway's own choice.
    if (SUCCEEDED(Gateway->get_GatewaySettings(Settings.Put())) && Settings)
        Settings->put_StorageMedium((LVX_STGMEDIUM)StorageInMemory);
    LONG Mode = 0, Status = 0, Bytes = 0, Percent = 0, Result = 0;
    Gateway->SetMode(TextRequestMode, TextRequestMode, &Mode);
    LV_RETURN_IF_FAILED(Gateway->Submit(Request.Get(), &Status));
    // The transfer's stream is read once the gateway is done with it: read
    // while it still runs, it would be read while the gateway's thread
    // writes it. The page then shows the first part alone.
    while (SUCCEEDED(Gateway->GetStatus(&Status)) && Status == StatusRunning) {
        // A negative result ends the wait early. Status then still says running, and the check
        // after the loop returns before the stream is touched.
        if (PumpMessages() < 0)
            break;
        // Gives up the rest of the time slice without a fixed delay, so a short transfer is
        // noticed at once.
        Sleep(0);
    }
    // If this fails, Bytes keeps its 0 and the function returns S_FALSE below.
    Gateway->GetTransferInfo(&Bytes, &Percent, &Result);
    if (Status == StatusRunning || Bytes <= 0)
        return S_FALSE;
    LvComPtr<IServerResponse> Response;
    LvComPtr<IDispatch> ContentDispatch;
    LvComPtr<IContentData> Content;
    LV_RETURN_IF_FAILED(Gateway->get_ServerResponse(Response.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, Response.Get());
    LV_RETURN_IF_FAILED(Response->get_ContentData(ContentDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, ContentDispatch.Get());
    LV_RETURN_IF_FAILED(ContentDispatch->QueryInterface(IID_IContentData, (void**)Content.Put()));
    LvVariant Stream;
    LV_RETURN_IF_FAILED(Content->get_Stream(Stream.Put()));
    LvComPtr<IStream> Data;
    if (Stream.Get()->vt != VT_UNKNOWN || Stream.Get()->punkVal == NULL ||
        FAILED(Stream.Get()->punkVal->QueryInterface(IID_IStream, (void**)Data.Put())))
        return E_FAIL;
    LV_RETURN_IF_FAILED(ReadStreamText(Data.Get(), text));
    // The first part is copied into a separate string, so that text is not assigned from its own
    // buffer.
    if (text.GetLength() > EnoughTextBytes)
        text.AssignN(std::string(text.GetText(), (size_t)EnoughTextBytes).c_str(), (int)EnoughTextBytes);
    // Taken before the note is appended, so the note does not count as content. Of 20000 bytes,
    // 16384 are shown and the note reports 3616.
    LONG Shown = (LONG)text.GetLength();
    if (Shown < Bytes) {
        AString Note;
        if (FormatResourceTextA(Note, TrailingDataText, (int)(Bytes - Shown)))
            text.Append(Note.GetText(), Note.GetLength());
    }
    return S_OK;
}

// Passes the server's session on to the browser as cookies. It reports no failure, so the caller
// navigates either way.
void HTMLTabPageLvContents::UpdateBrowserCookies(IServer* server)
{
    LvComPtr<IBrowser> Browser;
    LvComPtr<IDispatch> Server;
    if (FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_INPROC_SERVER, IID_IBrowser, (void**)Browser.Put())) ||
        FAILED(server->QueryInterface(IID_IDispatch, (void**)Server.Put())))
        return;
    LONG Result = 0;
    // No address: the cookies go to the map's own site alone.
    if (SUCCEEDED(Browser->Init(Server.Get(), &Result)))
        Browser->UpdateCookie(NULL, &Result);
}
