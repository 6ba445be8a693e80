// The shell library object and its .library-ms file.
#include "shelllibrary.h"

#include "com/comint.h"
#include "ole32/ole32.h"
#include "shellfile.h"
#include "win32/win32int.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

// Keeps a library in memory as a version, an icon reference and a list of folder paths, and moves
// it to and from XML. Loading reads the file's bytes, Parse walks the libxml2 tree into a
// Description, and the object then adopts it. Adding or removing folders and setting the icon
// change memory alone; Commit and the two save calls go through Write, which has Written build the
// whole text anew. m_file and m_writable, set by a load or a save, decide whether Commit may run.
// Folders are kept as text and become shell items when asked for.
const CLSID CLSID_ShellLibrary = {0xD9B3211D, 0xE57F, 0x4426, {0xAA, 0xEF, 0x30, 0xA8, 0x06, 0xAD, 0xD3, 0x97}};
const IID IID_IShellLibrary = {0x11A66EFA, 0x382E, 0x451A, {0x92, 0x34, 0x1E, 0x0E, 0x12, 0xEF, 0x30, 0x85}};

namespace {
// Written puts this namespace on the root element and Named insists on it, so the two must share
// one constant for a saved library to load again.
const char LibraryNamespace[] = "http://schemas.microsoft.com/windows/2009/library";
const char16_t Extension[] = u".library-ms";

// What the file holds.
struct Description {
    // Stays 0 for a new library and for a file without a version element; Write adds one before
    // each write, so a new library's first file says 1.
    ULONG Version = 0;
    std::u16string Icon;
    // The order carries meaning: entry 0 is the default save folder.
    std::vector<std::u16string> Folders;
};

// Makes text fit for element content: "R&D" becomes "R&amp;D". Each character is looked at once,
// so the ampersand of an escape is not escaped again. Quotes stay as they are, so the result does
// not suit an attribute value.
std::string Escaped(const std::u16string& Text)
{
    std::string Out;
    for (char C : Win32_Narrow(Text)) {
        switch (C) {
        case '&':
            Out += "&amp;";
            break;
        case '<':
            Out += "&lt;";
            break;
        case '>':
            Out += "&gt;";
            break;
        default:
            Out += C;
        }
    }
    return Out;
}

std::string Written(const Description& D)
{
    std::string Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<libraryDescription xmlns=\"" +
                      std::string(LibraryNamespace) + "\">\r\n  <version>" + std::to_string(D.Version) +
                      "</version>\r\n  <isLibraryPinned>true</isLibraryPinned>\r\n";
    // An empty icon leaves the element out, and Parse reads a missing element back as an empty
    // icon.
    if (!D.Icon.empty())
        Xml += "  <iconReference>" + Escaped(D.Icon) + "</iconReference>\r\n";
    Xml += "  <searchConnectorDescriptionList>\r\n";
    for (size_t I = 0; I < D.Folders.size(); I++) {
        Xml += "    <searchConnectorDescription>\r\n";
        // The mark goes to entry 0, the same one GetDefaultSaveFolder answers with.
        if (I == 0)
            Xml += "      <isDefaultSaveLocation>true</isDefaultSaveLocation>\r\n";
        Xml += "      <simpleLocation>\r\n        <url>" + Escaped(D.Folders[I]) +
               "</url>\r\n      </simpleLocation>\r\n    </searchConnectorDescription>\r\n";
    }
    return Xml + "  </searchConnectorDescriptionList>\r\n</libraryDescription>\r\n";
}

// True for an element of the library namespace with this name. The type test passes over the
// whitespace text between elements, and ns must be tested before href is read because an element
// without a namespace has none.
bool Named(xmlNode* Node, const char* Name)
{
    return Node->type == XML_ELEMENT_NODE && xmlStrcmp(Node->name, (const xmlChar*)Name) == 0 && Node->ns != NULL &&
           xmlStrcmp(Node->ns->href, (const xmlChar*)LibraryNamespace) == 0;
}

// Gives the first match among the direct children only; an element of the same name deeper down is
// not found.
xmlNode* Child(xmlNode* Parent, const char* Name)
{
    for (xmlNode* Node = Parent->children; Node != NULL; Node = Node->next) {
        if (Named(Node, Name))
            return Node;
    }
    return NULL;
}

std::u16string TextOf(xmlNode* Node)
{
    // libxml2 allocates this text for the caller, so it is copied into Text before xmlFree.
    xmlChar* Content = xmlNodeGetContent(Node);
    std::u16string Text = Content != NULL ? Win32_Widen((const char*)Content) : u"";
    xmlFree(Content);
    return Text;
}

// The description in the file's bytes; the parser reads no DTD, expands no
// entities and goes to no network.
HRESULT Parse(const std::vector<BYTE>& Bytes, Description& D)
{
    // The recover option is not set, so malformed XML yields no document and ends as
    // ERROR_INVALID_DATA.
    xmlDoc* Doc = xmlReadMemory((const char*)Bytes.data(), (int)Bytes.size(), NULL, NULL,
                                XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    if (Doc == NULL)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    xmlNode* Root = xmlDocGetRootElement(Doc);
    // From here on there is one way out, because the nodes belong to Doc and it must be freed on
    // failure as well as on success.
    HRESULT Hr = S_OK;
    if (Root == NULL || !Named(Root, "libraryDescription")) {
        Hr = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    } else {
        D = {};
        // Both elements are optional, and strtoul gives 0 for a version text without digits.
        if (xmlNode* Version = Child(Root, "version"))
            D.Version = (ULONG)std::strtoul(Win32_Narrow(TextOf(Version)).c_str(), nullptr, 10);
        if (xmlNode* Icon = Child(Root, "iconReference"))
            D.Icon = TextOf(Icon);
        xmlNode* List = Child(Root, "searchConnectorDescriptionList");
        // A connector without a location, without a url or with an empty url is passed over and
        // does not fail the load.
        for (xmlNode* Node = List != NULL ? List->children : NULL; Node != NULL; Node = Node->next) {
            xmlNode* Location = Named(Node, "searchConnectorDescription") ? Child(Node, "simpleLocation") : NULL;
            xmlNode* Url = Location != NULL ? Child(Location, "url") : NULL;
            if (Url != NULL && !TextOf(Url).empty())
                D.Folders.push_back(TextOf(Url));
        }
    }
    xmlFreeDoc(Doc);
    return Hr;
}

// Turns an item into the text the folder list holds. Whatever error the item gives for its path,
// the caller sees E_INVALIDARG.
HRESULT PathOf(IShellItem* Item, std::u16string& Path)
{
    if (Item == NULL)
        return E_INVALIDARG;
    LPWSTR Text = NULL;
    HRESULT Hr = Item->GetDisplayName(SIGDN_FILESYSPATH, &Text);
    if (FAILED(Hr))
        return E_INVALIDARG;
    Path = Text;
    CoTaskMemFree(Text);
    // Trailing separators go, so that "C:\Docs\" and "C:\Docs" compare equal. The limit of 3 keeps
    // "C:\" whole, since "C:" alone would mean the current folder of that drive.
    while (Path.size() > 3 && Path.back() == u'\\')
        Path.pop_back();
    return S_OK;
}

// Compares the text without regard to case. Two spellings of one folder, such as a short and a
// long name, count as different.
bool SamePath(const std::u16string& A, const std::u16string& B) { return _wcsicmp(A.c_str(), B.c_str()) == 0; }

HRESULT FolderItem(const std::u16string& Path, IShellItem** Item)
{
    LPITEMIDLIST List = Shell_SimpleListOfPath(Path.c_str());
    if (List == NULL)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    HRESULT Hr = SHCreateItemFromIDList(List, IID_IShellItem, (void**)Item);
    // The item works on its own copy of the list, so this one is freed whether or not the item was
    // made.
    ILFree(List);
    return Hr;
}

class ShellLibrary final : public Com_Object<ShellLibrary, IShellLibrary, IID_IShellLibrary> {
public:
    HRESULT LoadLibraryFromItem(IShellItem* psiLibrary, DWORD grfMode) override
    {
        std::u16string Path;
        HRESULT Hr = PathOf(psiLibrary, Path);
        if (FAILED(Hr))
            return Hr;
        std::vector<BYTE> Bytes;
        Hr = ShellFile_Read(Path.c_str(), Bytes);
        // Filled aside and adopted only after the read and the parse both succeed, so a failed
        // load leaves the library, its file and its mode as they were.
        Description Read;
        if (SUCCEEDED(Hr))
            Hr = Parse(Bytes, Read);
        if (FAILED(Hr))
            return Hr;
        m_description = Read;
        m_file = Path;
        // STGM_READ is 0 and has no bit to test, so write access is recognised by either of the
        // other two modes.
        m_writable = (grfMode & (STGM_WRITE | STGM_READWRITE)) != 0;
        return S_OK;
    }
    HRESULT LoadLibraryFromKnownFolder(REFKNOWNFOLDERID, DWORD) override { return E_NOTIMPL; }
    HRESULT AddFolder(IShellItem* psiLocation) override
    {
        std::u16string Path;
        HRESULT Hr = PathOf(psiLocation, Path);
        if (FAILED(Hr))
            return Hr;
        for (const std::u16string& Folder : m_description.Folders) {
            if (SamePath(Folder, Path))
                return S_OK;
        }
        // Appending keeps the first folder, and with it the default save location, in place.
        m_description.Folders.push_back(Path);
        return S_OK;
    }
    HRESULT RemoveFolder(IShellItem* psiLocation) override
    {
        std::u16string Path;
        HRESULT Hr = PathOf(psiLocation, Path);
        if (FAILED(Hr))
            return Hr;
        auto& Folders = m_description.Folders;
        for (auto At = Folders.begin(); At != Folders.end(); ++At) {
            if (SamePath(*At, Path)) {
                // Erasing invalidates the iterator, so the loop ends here. If the first folder
                // goes, the next one becomes the default save location.
                Folders.erase(At);
                return S_OK;
            }
        }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    HRESULT GetFolders(LIBRARYFOLDERFILTER, REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        std::vector<IShellItem*> Items;
        HRESULT Hr = S_OK;
        for (const std::u16string& Folder : m_description.Folders) {
            IShellItem* Item = NULL;
            Hr = FolderItem(Folder, &Item);
            // One folder that cannot be made into an item fails the whole call; no partial array
            // is handed out.
            if (FAILED(Hr))
                break;
            Items.push_back(Item);
        }
        if (SUCCEEDED(Hr))
            Hr = ShellItem_NewArray(Items.data(), (DWORD)Items.size(), riid, ppv);
        // The array took its own references, so these are dropped on success and failure alike.
        for (IShellItem* Item : Items)
            Item->Release();
        return Hr;
    }
    HRESULT ResolveFolder(IShellItem*, DWORD, REFIID, void** ppv) override { return Refuse(ppv); }
    HRESULT GetDefaultSaveFolder(DEFAULTSAVEFOLDERTYPE, REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        *ppv = NULL;
        if (m_description.Folders.empty())
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        IShellItem* Item = NULL;
        HRESULT Hr = FolderItem(m_description.Folders[0], &Item);
        if (FAILED(Hr))
            return Hr;
        Hr = Item->QueryInterface(riid, ppv);
        // Gives up the reference from FolderItem; what remains is the one QueryInterface gave the
        // caller, if it succeeded.
        Item->Release();
        return Hr;
    }
    HRESULT SetDefaultSaveFolder(DEFAULTSAVEFOLDERTYPE, IShellItem*) override { return E_NOTIMPL; }
    HRESULT GetOptions(LIBRARYOPTIONFLAGS*) override { return E_NOTIMPL; }
    HRESULT SetOptions(LIBRARYOPTIONFLAGS, LIBRARYOPTIONFLAGS) override { return E_NOTIMPL; }
    HRESULT GetFolderType(FOLDERTYPEID*) override { return E_NOTIMPL; }
    HRESULT SetFolderType(REFFOLDERTYPEID) override { return E_NOTIMPL; }
    HRESULT GetIcon(LPWSTR* ppszIcon) override
    {
        if (ppszIcon == NULL)
            return E_POINTER;
        // Counts the terminator too: "a.ico" has 5 characters and needs 12 bytes.
        size_t Bytes = (m_description.Icon.size() + 1) * sizeof(WCHAR);
        *ppszIcon = (LPWSTR)CoTaskMemAlloc(Bytes);
        if (*ppszIcon == NULL)
            return E_OUTOFMEMORY;
        memcpy(*ppszIcon, m_description.Icon.c_str(), Bytes);
        return S_OK;
    }
    HRESULT SetIcon(LPCWSTR pszIcon) override
    {
        if (pszIcon == NULL)
            return E_INVALIDARG;
        m_description.Icon = pszIcon;
        return S_OK;
    }
    HRESULT Commit() override
    {
        // Tested before m_writable, because a new library is also not writable and would otherwise
        // report STG_E_ACCESSDENIED instead of having no file.
        if (m_file.empty())
            return E_UNEXPECTED;
        if (!m_writable)
            return STG_E_ACCESSDENIED;
        return Write(m_file);
    }
    HRESULT Save(IShellItem* psiFolderToSaveIn, LPCWSTR pszLibraryName, LIBRARYSAVEFLAGS lsf,
                 IShellItem** ppsiSavedTo) override
    {
        std::u16string Folder;
        HRESULT Hr = PathOf(psiFolderToSaveIn, Folder);
        return FAILED(Hr) ? Hr : SaveIn(Folder, pszLibraryName, lsf, ppsiSavedTo);
    }
    HRESULT SaveInKnownFolder(REFKNOWNFOLDERID kfidToSaveIn, LPCWSTR pszLibraryName, LIBRARYSAVEFLAGS lsf,
                              IShellItem** ppsiSavedTo) override
    {
        LPWSTR Folder = NULL;
        HRESULT Hr = SHGetKnownFolderPath(kfidToSaveIn, KF_FLAG_CREATE, NULL, &Folder);
        if (FAILED(Hr))
            return Hr;
        // Copied first, since SaveIn still needs the path after the shell's buffer is freed.
        std::u16string Path = Folder;
        CoTaskMemFree(Folder);
        return SaveIn(Path, pszLibraryName, lsf, ppsiSavedTo);
    }

private:
    static HRESULT Refuse(void** Out)
    {
        if (Out != NULL)
            *Out = NULL;
        return E_NOTIMPL;
    }
    HRESULT Write(const std::u16string& File)
    {
        // The new number is tried on a copy and kept only when the file was written: version 3
        // goes out as 4, and after a failed write the library still says 3.
        Description Next = m_description;
        Next.Version++;
        std::string Xml = Written(Next);
        HRESULT Hr = ShellFile_Write(File.c_str(), std::vector<BYTE>(Xml.begin(), Xml.end()));
        if (SUCCEEDED(Hr))
            m_description.Version = Next.Version;
        return Hr;
    }
    HRESULT SaveIn(const std::u16string& Folder, LPCWSTR Name, LIBRARYSAVEFLAGS Flags, IShellItem** SavedTo)
    {
        if (SavedTo != NULL)
            *SavedTo = NULL;
        // The name names a file in the folder, never a path elsewhere.
        if (Name == NULL || *Name == 0 || std::u16string_view(Name).find_first_of(u"\\/:") != std::u16string_view::npos ||
            std::u16string_view(Name) == u"." || std::u16string_view(Name) == u"..")
            return E_INVALIDARG;
        std::u16string Base = Folder + u"\\" + Name;
        std::u16string File = Base + Extension;
        // Each turn tests the current candidate and then builds the next. With "Music" and "Music
        // (2)" both there, the loop stops at "Music (3)". Base has no extension, so the number
        // lands before it.
        for (int Copy = 2; GetFileAttributesW(File.c_str()) != INVALID_FILE_ATTRIBUTES; Copy++) {
            if (Flags == LSF_OVERRIDEEXISTING)
                break;
            if (Flags != LSF_MAKEUNIQUENAME)
                return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
            File = Base + u" (" + Win32_Widen(std::to_string(Copy)) + u")" + Extension;
        }
        HRESULT Hr = Write(File);
        if (FAILED(Hr))
            return Hr;
        // A successful save moves the library to the new file and makes it writable, even if it
        // was loaded for reading, so a later Commit goes there.
        m_file = File;
        m_writable = true;
        return SavedTo != NULL ? SHCreateItemFromParsingName(File.c_str(), NULL, IID_IShellItem, (void**)SavedTo)
                               : S_OK;
    }

    Description m_description;
    std::u16string m_file;
    bool m_writable = false;
};
}

HRESULT ShellLibrary_Create(REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    ShellLibrary* Library = new (std::nothrow) ShellLibrary;
    if (Library == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(Library, riid, ppv);
}
