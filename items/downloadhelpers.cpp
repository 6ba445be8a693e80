// The download helpers: the choice and preparation of the download
// folder, the properties file, the parts of a compound or linked document
// below the folder, and the download plug-ins.
#include "items/downloadhelpers.h"
#include "items/enumobj.h"
#include "items/itemfields.h"
#include "items/itemfind.h"
#include "items/itemframe.h"
#include "items/itempersist.h"
#include "items/itemtexts.h"
#include "items/itemurl.h"
#include "items/objecttree.h"
#include "items/pathtests.h"
#include "items/uploadhelper.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/texthelpers.h"
#include "support/variantholder.h"
#include "support/wstring.h"

#include <string>

namespace {
constexpr DWORD OptAutoDelete = 0x1;
constexpr DWORD OptReload = 0x2;
constexpr DWORD OptObjectTree = 0x800;
constexpr DWORD OptPostProcess = 0x80000;
constexpr DWORD OptPreProcess = 0x10000000;
constexpr DWORD ModeListening = 0x1;
constexpr DWORD ModeSilentErrors = 0x10000;
// Bits taken out of a part's gateway mode while it downloads; DownloadPart puts the part's own
// mode back afterwards.
constexpr DWORD PartModeCleared = 0x2000000 | 0x800000;
constexpr LONG PartDownload = 0x20000000;
constexpr size_t BaseNameChars = 71;
constexpr size_t RenditionExtensionChars = 7;

const WCHAR PreProcessor[] = u"LVClient LvDownloadPreprocessorProgID";
const WCHAR PostProcessor[] = u"LVClient LvDownloadPostprocessorProgID";
// This mark is 24 characters long, the number that RunProcessor uses both to compare and to skip
// it. A change of the text needs a change of both.
const WCHAR DeferredMark[] = u"DeferredPreprocess.Level";
const WCHAR PropertiesFolder[] = u"_Properties";
const WCHAR RenditionsFolder[] = u"_AltRenditions";

// The file's base name: its last component cut to 71 characters, without
// an extension that holds more than the dot and no blank.
std::u16string BaseName(const std::u16string& path)
{
    // The cut to 71 comes before the search for the dot, so an extension beyond it is already
    // gone. C:\a\plan.v2.doc gives plan.v2, while "notes." and "a.b c" keep their dots. For .txt
    // nothing is left, and LvSafeComponent turns that into "_".
    size_t Slash = path.find_last_of(u"\\/");
    std::u16string Name = Slash == std::u16string::npos ? path : path.substr(Slash + 1);
    if (Name.size() > BaseNameChars)
        Name.resize(BaseNameChars);
    size_t Dot = Name.rfind(u'.');
    if (Dot != std::u16string::npos && Dot + 1 < Name.size() && Name.find(u' ', Dot) == std::u16string::npos)
        Name.resize(Dot);
    return LvSafeComponent(Name);
}

std::u16string Join(const std::u16string& folder, const std::u16string& name)
{
    // An empty folder yields the bare name, and a folder that already ends in a backslash, such as
    // C:\, gets no second one.
    if (folder.empty() || folder.back() == u'\\')
        return folder + name;
    return folder + u"\\" + name;
}

HRESULT WriteUtf8(const std::u16string& path, BSTR text)
{
    std::string Out = Wide_ToUtf8(std::u16string_view(text, SysStringLen(text)));
    HANDLE File = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD Written = 0;
    // A short write counts as a failure just like a failed one. The file is closed in both cases
    // but not removed.
    BOOL Ok = WriteFile(File, Out.data(), (DWORD)Out.size(), &Written, NULL) && Written == Out.size();
    CloseHandle(File);
    return Ok ? S_OK : E_FAIL;
}

// A part downloads on the helper's handler with the item's status objects.
HRESULT DownloadPart(CItemObj* item, CItemObj* part, IGatewayHandler* gateway, const std::u16string& local,
                     LONG flags, LONG* status)
{
    ShareStatusObjects(item, part);
    PutStringProp(part, local.c_str(), ItemPropName);
    part->AttachGateway(gateway, VARIANT_FALSE);
    DWORD Mode = part->m_gatewayMode;
    // The changed mode lasts for this one download. A mode of 0x2000001 becomes 0x10001: the
    // silent-errors bit is added and the bits of PartModeCleared go.
    part->m_gatewayMode = (Mode | ModeSilentErrors) & ~PartModeCleared;
    HRESULT Hr = part->LVDownload(flags, status);
    part->m_gatewayMode = Mode;
    LvComPtr<IDispatch> Detached;
    // Detached whatever the download returned, because the handler is the helper's and the next
    // part needs it.
    part->DetachGateway(Detached.Put());
    Detached.Reset();
    // The caller looks at the item, not at the part, so the part's error is copied over. S_FALSE
    // counts as a failure here as well.
    if (Hr != S_OK)
        CopyErrorState(part, item);
    return Hr;
}
}  // namespace

// Replaces separators, colons and control characters with "_", so a/b:c becomes a_b_c. An empty
// name, or one of dots and blanks alone, becomes a single "_"; thus ".." cannot lead to the parent
// folder.
std::u16string LvSafeComponent(const std::u16string& name)
{
    std::u16string Out;
    for (WCHAR Character : name)
        Out += Character == u'\\' || Character == u'/' || Character == u':' || Character < 0x20 ? u'_' : Character;
    if (Out.find_first_not_of(u". ") == std::u16string::npos)
        return u"_";
    return Out;
}

DownloadHelper::DownloadHelper(IGatewayHandler* gateway, CItemObj* item, LONG kind, const std::u16string& folder)
    : m_item(item), m_gateway(gateway), m_kind(kind), m_savedKeepAlive(0), m_keepAliveSaved(false),
      m_deferredLevel(0), m_folder(folder)
{
    // Keep-alive is switched on for the helper's lifetime, as several downloads share the handler.
    // The old value is noted only if it could be read. The helper keeps a raw pointer to the
    // handler, which must outlive it because the destructor uses it.
    LvComPtr<IGatewaySettings> Settings;
    if (SUCCEEDED(gateway->get_GatewaySettings(Settings.Put())) && Settings.Get() != NULL) {
        m_keepAliveSaved = SUCCEEDED(Settings->get_CanKeepAlive(&m_savedKeepAlive));
        Settings->put_CanKeepAlive(1);
    }
}

DownloadHelper::~DownloadHelper()
{
    // Sets keep-alive back only when the old value is known and was 0; in the other cases the 1
    // from the constructor stays.
    if (!m_keepAliveSaved || m_savedKeepAlive != 0)
        return;
    LvComPtr<IGatewaySettings> Settings;
    if (SUCCEEDED(m_gateway->get_GatewaySettings(Settings.Put())) && Settings.Get() != NULL)
        Settings->put_CanKeepAlive(0);
}

HRESULT DownloadHelper::RunProcessor(const WCHAR* property, LONG* status)
{
    m_deferredLevel = 0;
    bool Deferred;
    {
        LvVariant Name, Value;
        Name.Value.vt = VT_BSTR;
        Name.Value.bstrVal = SysAllocString(property);
        // A property value that starts with the mark asks for no plug-in but sets a level:
        // DeferredPreprocess.Level2 gives 2, and a mark without digits gives 0. The level is kept
        // in m_deferredLevel, and the status says that no plug-in ran.
        Deferred = SUCCEEDED(m_item->get_Prop(Name.Value, Value.Get())) && Value.Value.vt == VT_BSTR &&
                   Value.Value.bstrVal != NULL && wcsncmp(Value.Value.bstrVal, DeferredMark, 24) == 0;
        if (Deferred)
            m_deferredLevel = _wtoi(Value.Value.bstrVal + 24);
    }
    if (Deferred) {
        *status = HelperNoPlugin;
        return S_OK;
    }
    return LvRunTaskProcessor(m_item, property, 1, 0, status);
}

HRESULT DownloadHelper::PreProcess(LONG* status)
{
    *status = 0;
    if (!(m_item->m_options & OptPreProcess))
        return S_OK;
    HRESULT Hr = RunProcessor(PreProcessor, status);
    // Having no plug-in is no failure, so that status becomes 0. A deferred level survives this in
    // m_deferredLevel, where the derived PostProcess methods read it; PreProcess must therefore
    // run before them.
    if (*status == HelperNoPlugin)
        *status = 0;
    return Hr;
}

HRESULT DownloadHelper::PostProcess(LONG* status)
{
    // Without the option *status is left as the caller set it, unlike in PreProcess, which sets it
    // to 0 first.
    if (!(m_item->m_options & OptPostProcess))
        return S_OK;
    HRESULT Hr = RunProcessor(PostProcessor, status);
    if (*status == HelperNoPlugin)
        *status = 0;
    return Hr;
}

HRESULT DownloadHelper::MakeSubFolder(const std::u16string& path, LONG* status)
{
    // An existing folder is as good as a new one. CreateDirectoryW makes one level only, so the
    // parent must exist already.
    if (CreateDirectoryW(path.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS)
        return S_OK;
    ReportError(m_item, LVOSTR_E_CREATEFOLDER, ItemCaptionDownload, ItemTextBadUploadSource);
    *status = LVOSTR_E_CREATEFOLDER;
    return S_FALSE;
}

HRESULT DownloadHelper::WritePropertiesFile(LONG* status)
{
    std::u16string Folder = Join(m_folder, PropertiesFolder);
    HRESULT Hr = MakeSubFolder(Folder, status);
    if (Hr != S_OK)
        return Hr;
    LvComPtr<IDispatch> Dom;
    LvComPtr<IXMLDOMNode> Node;
    LvBstr Text;
    // The item's DOM is asked for its node and the node for its XML text, which goes to the file;
    // a step runs only if the one before delivered. For plan.doc the file is _Properties\plan.xml.
    Hr = m_item->get_XMLDOM(Dom.Put());
    if (SUCCEEDED(Hr) && Dom.Get() != NULL)
        Hr = Dom->QueryInterface(IID_IXMLDOMNode, Node.PutVoid());
    if (SUCCEEDED(Hr) && Node.Get() != NULL)
        Hr = Node->get_xml(Text.Put());
    if (SUCCEEDED(Hr) && Text.Get() != NULL)
        Hr = WriteUtf8(Join(Folder, BaseName(LvLocalFileOf(m_item)) + u".xml"), Text.Get());
    Text.Reset();
    if (FAILED(Hr) || Dom.Get() == NULL) {
        ReportError(m_item, LVOSTR_E_CREATEFILE, ItemCaptionDownload, ItemTextBadFile);
        *status = LVOSTR_E_CREATEFILE;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT DownloadHelper::DownloadParts(bool withSubFolders, LONG flags, LONG* status)
{
    CItemObj* Owner = m_item->GetContentsOwner();
    LvComPtr<IEnumObj> Parts;
    if (Owner == NULL || Owner->m_childList == NULL ||
        FAILED(Owner->m_childList->QueryInterface(IID_IEnumObj, Parts.PutVoid())))
        return S_OK;
    HRESULT Result = S_OK;
    // Returning false ends the enumeration, so the first part or folder that fails stops the rest,
    // and Result carries its code out. Empty parts are passed over.
    LvForEachListed(Parts.Get(), [&](IDispatch* listed) {
        CItemObj* Part = LvOwnItemOf(listed);
        if (Part == NULL || IsEmptyItem(Part))
            return true;
        // Names from the server become single components below the folder.
        std::u16string Folder = m_folder;
        if (withSubFolders && Part->m_referrerItem != NULL) {
            LvBstr Address;
            GetContentURL(Address.Put(), Part->m_referrerItem, true);
            std::u16string Path(Address.Get() != NULL ? Address.Get() : u"");
            Address.Reset();
            // The referrer's address is split at both kinds of slash and its folders are made one
            // below the other: images/icons makes images, then icons inside it. Empty steps, as
            // from a doubled slash, are skipped.
            for (size_t At = 0; At < Path.size();) {
                size_t Next = Path.find_first_of(u"\\/", At);
                std::u16string Step = Path.substr(At, Next == std::u16string::npos ? Next : Next - At);
                if (!Step.empty()) {
                    Folder = Join(Folder, LvSafeComponent(Step));
                    if ((Result = MakeSubFolder(Folder, status)) != S_OK)
                        return false;
                }
                At = Next == std::u16string::npos ? Path.size() : Next + 1;
            }
        }
        WString Name;
        GetStringProp(Part, ItemPropName, Name);
        const WCHAR* Last = Name.IsEmpty() ? u"" : Name.GetText();
        for (const WCHAR* At = Last; *At != 0; At++)
            if (*At == u'\\' || *At == u'/')
                Last = At + 1;
        // Last now points behind the last separator of the part's name, so a/b\c.gif is saved as
        // c.gif. An empty rest is saved as "_".
        Result = DownloadPart(m_item, Part, m_gateway, Join(Folder, LvSafeComponent(Last)), flags, status);
        return Result == S_OK;
    });
    return Result;
}

HRESULT LinkedFileDownloadHelper::PostProcess(LONG* status)
{
    *status = 0;
    HRESULT Hr = S_OK;
    // Level 0 writes the properties file and downloads the parts, 1 downloads the parts only, 2
    // goes straight to the plug-in, and any other level does nothing. The level must be read here,
    // before the base PostProcess runs, because RunProcessor resets it.
    switch (m_deferredLevel) {
    case 0:
        Hr = WritePropertiesFile(status);
        if (Hr == S_OK)
            Hr = DownloadParts(false, 0, status);
        break;
    case 1:
        Hr = DownloadParts(false, 0, status);
        break;
    case 2:
        *status = HelperNoPlugin;
        break;
    default:
        return S_OK;
    }
    if (Hr == S_OK && (*status == 0 || *status == HelperNoPlugin))
        Hr = DownloadHelper::PostProcess(status);
    return Hr;
}

HRESULT CompoundDownloadHelper::PostProcess(LONG* status)
{
    *status = 0;
    HRESULT Hr = S_OK;
    // The same levels as for linked files, but level 0 also fetches the alternate rendition and
    // sorts the parts into subfolders, while level 1 puts them all directly into the download
    // folder.
    switch (m_deferredLevel) {
    case 0: {
        Hr = WritePropertiesFile(status);
        CItemObj* Rendition = Hr == S_OK ? m_item->GetFirstContentsItem() : NULL;
        if (Rendition != NULL && !IsEmptyItem(Rendition)) {
            std::u16string Folder = Join(m_folder, RenditionsFolder);
            Hr = MakeSubFolder(Folder, status);
            WString Name;
            GetStringProp(Rendition, ItemPropName, Name);
            std::u16string Extension = Name.IsEmpty() ? u"" : Name.GetText();
            size_t Dot = Extension.rfind(u'.');
            // Keeps seven characters including the dot, so .jpeg stays whole and .htmlpage becomes
            // .htmlpa. The rendition takes the document's base name: plan.doc with view.gif gives
            // plan.gif, and without an extension plan_.
            Extension = Dot == std::u16string::npos ? u"" : Extension.substr(Dot, RenditionExtensionChars);
            std::u16string Local = Join(Folder, BaseName(LvLocalFileOf(m_item)) + LvSafeComponent(Extension));
            if (Hr == S_OK)
                Hr = DownloadPart(m_item, Rendition, m_gateway, Local, 0, status);
        }
        if (Hr == S_OK)
            Hr = DownloadParts(true, PartDownload, status);
        break;
    }
    case 1:
        Hr = DownloadParts(false, PartDownload, status);
        break;
    case 2:
        *status = HelperNoPlugin;
        break;
    default:
        return S_OK;
    }
    if (Hr != S_OK || (*status != 0 && *status != HelperNoPlugin))
        return Hr;
    return DownloadHelper::PostProcess(status);
}

HRESULT LvChooseDownloadHelper(CItemObj* item, IGatewayHandler* gateway, LONG kind, DownloadHelper** helper,
                               LONG* status)
{
    *helper = NULL;
    // Kind 19 gets its own helper, kind 4 is refused, and kind 3 goes through the preparation
    // below. Other kinds return S_OK with *helper left NULL, so callers must test the pointer. A
    // helper that is returned belongs to the caller.
    if (kind == 19) {
        *helper = new MailMessageDownloadHelper(gateway, item, kind);
        return S_OK;
    }
    if (kind == 4) {
        ReportError(item, LVOSTR_E_BADPARAM, ItemCaptionDownload, ItemTextBadObjectFormat);
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    if (kind != 3)
        return S_OK;
    int NewServer = 0;
    if (FAILED(LvServerVersionAtLeast3(gateway, item, &NewServer))) {
        ReportError(item, LVOSTR_E_BADPARAM, ItemCaptionDownload, ItemTextBadServer);
        *status = LVOSTR_E_BADPARAM;
        return S_FALSE;
    }
    if (item->m_options & OptReload) {
        DWORD Mode = item->m_gatewayMode;
        // The listening bit is set for the reload only; the old mode is put back before the result
        // is looked at, so a failure does not leave it changed.
        item->m_gatewayMode |= ModeListening;
        HRESULT Hr;
        if (item->m_options & OptObjectTree) {
            Hr = LoadObjectTree(item);
        } else {
            WString Name;
            GetStringProp(item, ItemPropName, Name);
            // The local file name is kept across the reload, which could replace it with the
            // server's, and is then written back; an empty name goes back as NULL.
            std::u16string Kept = Name.IsEmpty() ? u"" : Name.GetText();
            Hr = item->LoadPropsFromServer(gateway, 0, status);
            PutStringProp(item, Kept.empty() ? NULL : Kept.c_str(), ItemPropName);
        }
        item->m_gatewayMode = Mode;
        if (Hr != S_OK) {
            *status = LVOSTR_E_FAIL;
            return FAILED(Hr) ? Hr : S_FALSE;
        }
    }
    LvComPtr<IDispatch> Container;
    item->get_CompoundContainer(Container.Put());
    CItemObj* Holder = Container.Get() != NULL ? LvOwnItemOf(Container.Get()) : NULL;
    // The container's own path comes first. If it has none, the folder of the item's local file is
    // used, D:\docs for D:\docs\plan.doc, and is stored in the container for later downloads.
    std::u16string Folder = Holder != NULL ? LvLocalFileOf(Holder) : std::u16string();
    if (Folder.empty()) {
        std::u16string Local = LvLocalFileOf(item);
        size_t Slash = Local.rfind(u'\\');
        Folder = Slash == std::u16string::npos ? u"" : Local.substr(0, Slash);
        if (Holder != NULL)
            PutStringProp(Holder, Folder.empty() ? NULL : Folder.c_str(), ItemPropName);
    }
    // A folder that exists is used as it is: nothing in it is removed.
    if (!LvIsFolderPath(Folder.c_str()) && !CreateDirectoryW(Folder.c_str(), NULL) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        ReportError(item, LVOSTR_E_CREATEFOLDER, ItemCaptionDownload, ItemTextBadUploadSource);
        *status = LVOSTR_E_CREATEFOLDER;
        return S_FALSE;
    }
    if (NewServer)
        *helper = new CompoundDownloadHelper(gateway, item, kind, Folder);
    else
        *helper = new LinkedFileDownloadHelper(gateway, item, kind, Folder);
    // Cleared only once a helper exists. The failures above leave both bits set, so another
    // attempt reloads the properties again.
    item->m_options &= ~(OptAutoDelete | OptReload);
    return S_OK;
}
