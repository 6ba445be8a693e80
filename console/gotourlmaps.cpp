/*
 * Carries the go-to-URL history and its screenshots through a folder below the temporary folder.
 * Export writes addresses and titles to an XML file and copies the screenshots into a subfolder;
 * Import reads them back into the preferences and the cache folder. Both derive a screenshot's
 * file name from its address, so that derivation must stay the same between the two runs. Import
 * treats the file as outside input: addresses may be refused, titles are cleaned, and copies must
 * stay inside their folders.
 */
#include "console/gotourlmaps.h"

#include "console/gotourlhistory.h"
#include "support/productkeys.h"
#include "console/xmlfile.h"
#include "support/filenamestring.h"
#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "support/safepath.h"
#include "support/texthelpers.h"

#include <cstring>

namespace {

// The buffers the history is read with.
constexpr DWORD AddressChars = 256;
constexpr DWORD TitleChars = 128;
constexpr const WCHAR* FolderName = u"LVDriveUninstall";
constexpr const WCHAR* FileName = u"gotourl.xml";
constexpr const WCHAR* SavedFolder = u"Saved\\GotoUrl";

// Characters XML does not allow in a document are left out; a text that
// markup could end goes into CDATA sections, a plain one stays plain.
std::string XmlText(const std::string& Text)
{
    std::string Kept;
    // The cast matters: bytes of multi-byte UTF-8 characters are 0x80 and up, negative in a signed
    // char, and would be dropped without it. Line breaks are dropped as well.
    for (char C : Text)
        if ((unsigned char)C >= 0x20 || C == '\t')
            Kept += C;
    if (Kept.find_first_of("<&>") == std::string::npos)
        return Kept;
    return XmlCData(Kept);
}

bool IsControl(WCHAR C) { return C < 0x20 || C == 0x7F; }

bool IsFolder(const std::u16string& Path)
{
    DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolders(const std::u16string& Path)
{
    TFilenameString Folder(Path.c_str());
    return Folder.CreateDirectoryTree() != 0;
}

// The folder named by the temporary folder; empty when there is none.
std::u16string UninstallFolder()
{
    std::u16string Temp = TempFolderPath();
    if (Temp.empty() || !IsFolder(Temp))
        return std::u16string();
    // Joined without a separator, so the temporary folder's path has to end in a backslash.
    return Temp + FolderName;
}

// One screenshot copied from folder From to folder To, logged. The name
// comes from outside input on import: it must stay one component of To.
void CopyScreenshot(ProtoEventLogger& Log, DWORD N, const std::u16string& From, const std::u16string& To,
                    const std::u16string& Name, BOOL KeepExisting)
{
    std::u16string Source = From + u"\\" + Name, Target = To + u"\\" + Name;
    if (!File_Exists(Source.c_str()))
        return;
    if (!Path_StaysUnder(Source.c_str(), From.c_str()) || !Path_StaysUnder(Target.c_str(), To.c_str())) {
        Log.WriteFormat("Screen-%u: refused %s\n", N, Wide_ToUtf8(Name).c_str());
        return;
    }
    // KeepExisting is CopyFileW's fail-if-exists flag: Import passes TRUE, so a screenshot already
    // in the cache stays; Export passes FALSE and replaces an older copy.
    CopyFileW(Source.c_str(), Target.c_str(), KeepExisting);
    Log.WriteFormat("Screen-%u: RES=%u; %s == > %s\n", N, GetLastError(), Wide_ToUtf8(Source).c_str(),
                    Wide_ToUtf8(Target).c_str());
}

// A text of the file as the registry may hold it: an address must be one
// (no control character, no query, within the history's buffer), a title
// loses its control characters and is cut to the name map's buffer.
bool CleanAddress(std::u16string& Address)
{
    // The query goes first, so neither its characters nor its length count against the address.
    Address = GotoUrlCutAtQuery(Address);
    for (WCHAR C : Address)
        if (IsControl(C))
            return false;
    // 255 characters pass and 256 are refused, which leaves room for the null in a 256-character
    // buffer.
    return Address.size() < AddressChars;
}

std::u16string CleanTitle(const std::u16string& Title)
{
    std::u16string Kept;
    for (WCHAR C : Title)
        if (!IsControl(C))
            Kept += C;
    // A title of 200 characters is cut to 127, one less than the buffer.
    if (Kept.size() >= TitleChars)
        Kept.resize(TitleChars - 1);
    return Kept;
}

}

std::u16string GotoUrlScreenshotName(const std::u16string& Address)
{
    std::u16string Name = Address;
    // Sanitized in place on a copy, so the caller's address is unchanged. The association dialog,
    // the preview, Export and Import all get the name here; a change would orphan the files
    // already saved.
    FileName_Sanitize(Name.data());
    return Name + u".bmp";
}

std::u16string GotoUrlScreenshotFolder()
{
    WCHAR Cache[MAX_PATH] = {};
    // Without a cache folder the result is empty, and Export and Import then leave the screenshots
    // out.
    if (LvsupModuleCore.CopyCacheFolder(Cache, MAX_PATH) == 0)
        return std::u16string();
    std::u16string Folder = Cache;
    if (Folder.back() != u'\\')
        Folder += u'\\';
    return Folder + u"GotoUrl";
}

HRESULT GotoUrlMaps::Export(ProtoEventLogger& Log)
{
    Log.WriteLine("GotoUrlMaps::Export started");
    DWORD Count = PreferencesKey(u"GotoUrl").QueryDword(u"Count", 0);
    if (Count == 0) {
        Log.Write("No URL maps exist.", -1);
        return S_FALSE;
    }
    std::string Text = "<?xml version=\"1.0\"?>\r\n<urlmaps>\r\n";
    // A missing value still gives an element with an empty url, which Import skips; the other
    // entries keep their positions that way.
    for (DWORD N = 0; N < Count; N++) {
        std::u16string Address = GotoUrlAddress(N);
        std::string Url = Wide_ToUtf8(Address), Title = Wide_ToUtf8(GotoUrlTitle(Address));
        Text += "<urlmap><name>URL-" + std::to_string(N) + "</name><url>" + XmlText(Url) + "</url><title>" +
                XmlText(Title) + "</title></urlmap>\r\n";
        Log.WriteFormat("URL-%u: %s (%s)\n", N, Url.c_str(), Title.c_str());
    }
    Text += "</urlmaps>\r\n";
    std::u16string Folder = UninstallFolder();
    if (Folder.empty() || !MakeFolders(Folder)) {
        Log.Write("LVDriveUninstall could not created.", -1);
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    WriteWholeFile(Folder + u"\\" + FileName, Text);
    std::u16string Store = GotoUrlScreenshotFolder(), Saved = Folder + u"\\" + SavedFolder;
    for (DWORD N = 0; N < Count && !Store.empty(); N++) {
        std::u16string Address = GotoUrlAddress(N);
        if (Address.empty())
            continue;
        std::u16string Name = GotoUrlScreenshotName(Address);
        if (!File_Exists((Store + u"\\" + Name).c_str()))
            continue;
        // The subfolder is made only when there is a screenshot to put into it. If that fails, the
        // copying ends and Export still returns S_OK.
        if (!MakeFolders(Saved))
            break;
        CopyScreenshot(Log, N, Store, Saved, Name, FALSE);
    }
    Log.WriteLine("GotoUrlMaps::Export stopped");
    return S_OK;
}

HRESULT GotoUrlMaps::Import(ProtoEventLogger& Log)
{
    Log.WriteLine("GotoUrlMaps::Import started");
    std::u16string Folder = UninstallFolder();
    if (Folder.empty() || !IsFolder(Folder)) {
        Log.WriteFormat("Folder not found: %s\n", Wide_ToUtf8(Folder).c_str());
        return E_UNEXPECTED;
    }
    std::u16string Path = Folder + u"\\" + FileName;
    std::string Text;
    if (FAILED(ReadXmlFile(Path, Text))) {
        Log.WriteFormat("Data could not be read: %s\n", Wide_ToUtf8(Path).c_str());
        return E_ACCESSDENIED;
    }
    XmlSource Source(Text.data());
    XmlElementCollection Maps;
    if (FAILED(Source.FindPath("urlmaps", &Maps))) {
        Log.WriteFormat("XML data is broken: %s\n", Wide_ToUtf8(Path).c_str());
        return E_FAIL;
    }
    std::u16string Store = GotoUrlScreenshotFolder(), Saved = Folder + u"\\" + SavedFolder;
    DWORD Count = (DWORD)Maps.GetCount();
    for (DWORD N = 0; N < Count; N++) {
        XmlElement* Map = NULL;
        if (Maps.GetAt((int)N, &Map) != S_OK)
            continue;
        XmlElementCollection Parts;
        XmlChildren(Map->Content, Parts);
        std::u16string Address = Utf8_ToWide(XmlChildText(Parts, "url"));
        std::u16string Title = CleanTitle(Utf8_ToWide(XmlChildText(Parts, "title")));
        if (Address.empty())
            continue;
        if (!CleanAddress(Address)) {
            Log.WriteFormat("URL-%u: refused\n", N);
            continue;
        }
        // Values are numbered by the element's position; the name element that Export writes is
        // not read.
        PreferencesKey(u"GotoUrl").SetString(Address.c_str(), GotoUrlValueName(N).c_str());
        if (!Title.empty())
            PreferencesKey(u"GotoUrl\\NameMaps").SetString(Title.c_str(), Address.c_str());
        Log.WriteFormat("URL-%u: %s (%s)\n", N, Wide_ToUtf8(Address).c_str(), Wide_ToUtf8(Title).c_str());
        // Store without its last component is the cache folder: "C:\Cache\GotoUrl" gives
        // "C:\Cache". It must exist already, so Import creates nothing above GotoUrl.
        if (Store.empty() || !IsFolder(Store.substr(0, Store.rfind(u'\\'))))
            continue;
        std::u16string Name = GotoUrlScreenshotName(Address);
        if (File_Exists((Saved + u"\\" + Name).c_str()) && MakeFolders(Store))
            CopyScreenshot(Log, N, Saved, Store, Name, TRUE);
    }
    // Counts the elements found, skipped ones included, since the numbering above follows
    // position.
    PreferencesKey(u"GotoUrl").WriteDword(u"Count", Count);
    Log.WriteLine("GotoUrlMaps::Import stopped");
    return S_OK;
}
