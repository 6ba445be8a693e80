// An edited property page written back: the page's saved HTML cut down to
// the edited fragment, stored through a fresh item of the server, then
// the view's own item, the hierarchy cache's entry and the change
// notifier told.
#include "views/propertyview.h"

#include "views/viewtext.h"

#include "support/records/itemhandle.h"
#include "support/resstring.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include "outside.h"

#include <vector>

namespace {

enum : UINT {
    TextSaveFailed = 7017,
    TextSaveRefused = 6990,
};
// Options of the fresh item while it saves only what was put.
constexpr LONG SaveChangedOnly = (LONG)0x80400000;
// The change notice: a changed property of an object in the folder.
constexpr DWORD NoticePropertyChanged = 16;
constexpr DWORD NoticeObjectKind = 0x10020;
// More than this is no page a user edited.
constexpr ULONGLONG MaxPageBytes = 0x7FFFFFFF;

HRESULT ReadStreamBytes(IStream* stream, std::string& bytes)
{
    LARGE_INTEGER Zero = {};
    ULARGE_INTEGER End = {};
    LV_RETURN_IF_FAILED(stream->Seek(Zero, STREAM_SEEK_END, &End));
    if (End.QuadPart > MaxPageBytes)
        return E_INVALIDARG;
    LV_RETURN_IF_FAILED(stream->Seek(Zero, STREAM_SEEK_SET, NULL));
    bytes.resize((size_t)End.QuadPart);
    ULONG Read = 0;
    if (!bytes.empty())
        LV_RETURN_IF_FAILED(stream->Read(bytes.data(), (ULONG)bytes.size(), &Read));
    return Read == bytes.size() ? S_OK : E_FAIL;
}

std::string Lower(std::string text)
{
    for (char& C : text)
        if (C >= 'A' && C <= 'Z')
            C = (char)(C - 'A' + 'a');
    return text;
}

// The code page the markup declares with charset=, 0 for none known.
UINT DeclaredCodePage(const std::string& bytes)
{
    std::string Text = Lower(bytes.substr(0, bytes.find("</head>") == std::string::npos ? bytes.size()
                                                                                        : bytes.find("</head>")));
    size_t At = Text.find("charset=");
    if (At == std::string::npos)
        return 0;
    At += 8;
    while (At < Text.size() && (Text[At] == '"' || Text[At] == '\'' || Text[At] == ' '))
        At++;
    size_t End = Text.find_first_of("\"'; >/", At);
    std::string Name = Text.substr(At, End == std::string::npos ? std::string::npos : End - At);
    if (Name == "utf-8" || Name == "utf8")
        return CP_UTF8;
    if (Name == "windows-1252" || Name == "iso-8859-1" || Name == "latin1" || Name == "us-ascii")
        return 1252;
    if (Name.rfind("windows-", 0) == 0)
        return (UINT)atoi(Name.c_str() + 8);
    return 0;
}

std::u16string Widen(const char* bytes, int length, UINT codePage)
{
    if (length <= 0)
        return std::u16string();
    int Count = MultiByteToWideChar(codePage, 0, bytes, length, NULL, 0);
    if (Count <= 0 && codePage != CP_ACP)
        return Widen(bytes, length, CP_ACP);
    std::u16string Out((size_t)(Count > 0 ? Count : 0), u'\0');
    if (Count > 0)
        MultiByteToWideChar(codePage, 0, bytes, length, Out.data(), Count);
    return Out;
}

std::string Utf8(const std::u16string& text)
{
    if (text.empty())
        return std::string();
    int Count = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
    std::string Out((size_t)(Count > 0 ? Count : 0), '\0');
    if (Count > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), Out.data(), Count, NULL, NULL);
    return Out;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t Found = 0;
    for (size_t At = text.find(what); At != std::string::npos; At = text.find(what, At + what.size()))
        Found++;
    return Found;
}

// The first of the two spellings of a tag, upper case first.
size_t FindTag(const std::string& text, const char* upper, const char* lower, size_t from, std::string* used)
{
    size_t At = text.find(upper, from);
    *used = upper;
    if (At == std::string::npos) {
        At = text.find(lower, from);
        *used = lower;
    }
    return At;
}

}  // namespace

std::u16string DecodeSavedPage(const std::string& bytes)
{
    if (bytes.size() >= 2 && (BYTE)bytes[0] == 0xFF && (BYTE)bytes[1] == 0xFE) {
        std::u16string Out((bytes.size() - 2) / 2, u'\0');
        for (size_t I = 0; I < Out.size(); I++)
            Out[I] = (char16_t)((BYTE)bytes[2 + 2 * I] | ((BYTE)bytes[3 + 2 * I] << 8));
        return Out;
    }
    if (bytes.size() >= 3 && (BYTE)bytes[0] == 0xEF && (BYTE)bytes[1] == 0xBB && (BYTE)bytes[2] == 0xBF)
        return Widen(bytes.data() + 3, (int)bytes.size() - 3, CP_UTF8);
    UINT Declared = DeclaredCodePage(bytes);
    return Widen(bytes.data(), (int)bytes.size(), Declared != 0 ? Declared : CP_ACP);
}

int ExtractHtmlBody(std::string& text)
{
    std::string Open, Close;
    size_t Start = FindTag(text, "<BODY>", "<body>", 0, &Open);
    size_t End = FindTag(text, "</BODY>", "</body>", 0, &Close);
    if (Start == std::string::npos || End == std::string::npos)
        return (int)text.size();
    Start += Open.size();
    size_t Meta = text.find("<META ", Start);
    if (Meta != std::string::npos && Meta < End) {
        size_t Closing = text.find('>', Meta);
        if (Closing != std::string::npos)
            Start = Closing + 1;
    }
    text = Start <= End ? text.substr(Start, End - Start) : std::string();
    // One paragraph alone is stored without its tags; our browser writes
    // its tags in lower case, the Part's in upper case.
    for (auto [Opening, Ending] : {std::pair{"<P>", "</P>"}, std::pair{"<p>", "</p>"}}) {
        if (Count(text, Ending) != 1)
            continue;
        size_t Last = text.find(Ending);
        size_t First = text.rfind(Opening, Last);
        if (First != std::string::npos)
            text = text.substr(First + 3, Last - First - 3);
        break;
    }
    return (int)text.size();
}

HRESULT BuildHierarchyCacheKey(LvHierarchyCacheKey* key, DWORD typeNum, DWORD handleNum, IServer* server)
{
    *key = LvHierarchyCacheKey();
    key->Size = sizeof(LvHierarchyCacheKey);
    key->TypeNum = typeNum;
    key->HandleNum = handleNum;
    LONG Instance = 0, User = 0, Digest = 0;
    LV_RETURN_IF_FAILED(server->get_InstanceId(&Instance));
    LV_RETURN_IF_FAILED(server->get_UserHandle(&User));
    LV_RETURN_IF_FAILED(server->get_AuthDigest(&Digest));
    key->InstanceId = (DWORD)Instance;
    key->UserHandle = (DWORD)User;
    key->AuthDigest = (DWORD)Digest;
    return S_OK;
}

HRESULT UpdateHierarchyCacheEntry(IHierarchyCache* cache, IItemObj* item, IServer* server)
{
    LONG Type = 0, Handle = 0;
    item->get_TypeNum(&Type);
    item->get_HandleNum(&Handle);
    LvHierarchyCacheKey Key;
    LV_RETURN_IF_FAILED(BuildHierarchyCacheKey(&Key, (DWORD)Type, (DWORD)Handle, server));
    DWORD Owner = 0;
    HRESULT Hr = cache->LockEntry(&Key, &Owner);
    if (FAILED(Hr))
        return Hr;
    if (Hr == S_FALSE) {
        SHORT Locked = 0;
        HRESULT Asked = cache->IsEntryLocked(&Key, &Locked);
        if (FAILED(Asked) || Locked == 0)
            return Asked;
    }
    Hr = cache->PutChildren(Owner, &Key, 1, item);
    cache->UnlockEntry(&Key, Owner);
    return Hr;
}

void CPropertyView::ShowControlMessage(const WCHAR* text)
{
    HWND Owner = ControlWindow() != NULL ? ControlWindow() : SiteWindow();
    MessageBoxW(Owner, text, u"", MB_OK);
}

HRESULT CPropertyView::SaveEditedProperty(const WCHAR* name, IStream* stream)
{
    if (!m_item) {
        MessageBeep(0);
        return E_FAIL;
    }
    std::string Bytes;
    HRESULT Hr = stream != NULL ? ReadStreamBytes(stream, Bytes) : E_POINTER;
    if (FAILED(Hr)) {
        TResString Text(TextSaveFailed);
        ShowControlMessage(Text.GetText() != NULL ? Text.GetText() : u"");
        return Hr;
    }
    std::string Fragment = Utf8(DecodeSavedPage(Bytes));
    ExtractHtmlBody(Fragment);

    LvComPtr<IServer> Server;
    LV_RETURN_IF_FAILED(ViewServer(Server.Put()));
    LvBstr Handle;
    m_item->get_Handle(Handle.Put());
    LvComPtr<IDispatch> FreshDispatch;
    LvComPtr<IItemObj> Fresh;
    LV_RETURN_IF_FAILED(Server->CreateObject(Handle.Get(), FreshDispatch.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, FreshDispatch.Get());
    LV_RETURN_IF_FAILED(FreshDispatch->QueryInterface(IID_IItemObj, Fresh.PutVoid()));

    std::u16string Value;
    if (Fragment != "&nbsp;")
        Value = Widen(Fragment.data(), (int)Fragment.size(), CP_UTF8);
    LvVariant PropName, PropValue;
    PropName.Value.vt = VT_BSTR;
    PropName.Value.bstrVal = SysAllocString(name);
    PropValue.Value.vt = VT_BSTR;
    PropValue.Value.bstrVal = SysAllocStringLen(Value.data(), (UINT)Value.size());
    LV_RETURN_HR_IF(E_OUTOFMEMORY, PropName.Value.bstrVal == NULL || PropValue.Value.bstrVal == NULL);
    LV_RETURN_IF_FAILED(Fresh->put_Prop(*PropName.Get(), *PropValue.Get()));
    LONG Options = 0, Result = 0;
    Fresh->get_Options(&Options);
    Fresh->put_Options(SaveChangedOnly);
    Hr = Fresh->LVSaveProps(&Result);
    Fresh->put_Options(Options);
    if (Hr != S_OK || Result != 0) {
        // Told, not silent: the page keeps its edits to try again.
        TResString Text(TextSaveRefused);
        ShowControlMessage(Text.GetText() != NULL ? Text.GetText() : u"");
        return E_FAIL;
    }
    m_item->put_Prop(*PropName.Get(), *PropValue.Get());
    PublishPropertyChange();
    return S_OK;
}

HRESULT CPropertyView::PublishPropertyChange()
{
    LvComPtr<IServer> Server;
    if (FAILED(ViewServer(Server.Put())) || !m_item)
        return E_FAIL;
    LvComPtr<IHierarchyCache> Cache;
    if (FAILED(CoCreateInstance(CLSID_CHierarchyCache, NULL, CLSCTX_INPROC_SERVER, IID_IHierarchyCache,
                                Cache.PutVoid())))
        return E_FAIL;
    UpdateHierarchyCacheEntry(Cache.Get(), m_item.Get(), Server.Get());
    Cache.Reset();

    LONG Type = 0, Number = 0;
    m_item->get_TypeNum(&Type);
    m_item->get_HandleNum(&Number);
    DWORD Typed = ((DWORD)Type << 24) | ((DWORD)Number & 0xFFFFFF);
    LvBstr Address;
    Server->get_LumavaultAddress(Address.Put());
    WString Text;
    LVXITEM_NumericHandleOfCustomClass Folder((int)m_folderType);
    Text.Format(u"%s%s-%u", Address.Get() != NULL ? Address.Get() : u"", Folder.GetClassName(),
                (unsigned)m_folderHandle);

    LvComPtr<IIpcChangeNotifier> Notifier;
    if (FAILED(CoCreateInstance(CLSID_IpcChangeNotifier, NULL, CLSCTX_INPROC_SERVER, IID_IIpcChangeNotifier,
                                Notifier.PutVoid())))
        return E_FAIL;
    Notifier->Notify(NoticePropertyChanged, NoticeObjectKind, Typed, 0, Text.GetText() != NULL ? Text.GetText() : u"");
    return S_OK;
}
