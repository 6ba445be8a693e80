// The local work file an item gets in the Cache folder before a download
// or a copy.
#include "items/itemfields.h"
#include "items/itemobj.h"
#include "items/localworkfile.h"
#include "items/tempfiles.h"

#include "support/bstring.h"
#include "support/fileutil.h"
#include "support/lvsupcore.h"
#include "support/records/lvxinfoblock.h"
#include "support/texthelpers.h"

#include <string>

namespace {
constexpr int ItemTypeUrl = 7;
// A work file's name with its extension.
constexpr size_t WorkNameChars = 128;
constexpr size_t ExtensionChars = 15;

std::u16string TempName()
{
    WCHAR Name[TempNameChars];
    return LvNewUniqueTempName(Name, u".TMP") > 0 ? std::u16string(Name) : std::u16string();
}

// The cache path of a name from outside, or a temporary name when nothing
// of it may be used: a name that is no single component, or one that would
// not stay inside the Cache folder, never becomes a path.
std::u16string CacheFileOf(const std::u16string& name)
{
    std::u16string Component = LvCacheComponent(name);
    if (Component.empty())
        return TempName();
    WCHAR Path[TempNameChars];
    LvCachePath(Path, Component.c_str());
    WCHAR Folder[MAX_PATH];
    if (LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH) > 0 && !Path_IsUnder(Path, Folder))
        return TempName();
    return Path;
}

// The item's URL's last part: unescaped first, so that an escaped
// separator or ".." is seen as one before the name is split.
std::u16string UrlFileName(const WString& url)
{
    std::string Narrow;
    for (const WCHAR* P = url.GetText(); *P != 0; P++)
        Narrow += *P < 0x100 ? (char)*P : '_';
    std::string Decoded(Narrow.size() + 1, '\0');
    int Length = LvUnescapeUrl(Narrow.c_str(), Decoded.data(), (int)Decoded.size());
    Decoded.resize((size_t)(Length > 0 ? Length : 0));
    std::u16string Wide;
    for (char C : Decoded)
        Wide += (WCHAR)(unsigned char)C;
    return Wide;
}

// A display name cut to fit with the extension, made a valid file name,
// and given the extension unless it ends with it already.
std::u16string TitledFileName(const WString& title, const std::u16string& extension)
{
    std::u16string Name(title.GetText());
    if (Name.size() + extension.size() > WorkNameChars)
        Name.resize(WorkNameChars > extension.size() ? WorkNameChars - extension.size() : 0);
    FileName_Sanitize(Name.data());
    bool HasIt = Name.size() >= extension.size() &&
                 _wcsicmp(Name.c_str() + Name.size() - extension.size(), extension.c_str()) == 0;
    if (Name.size() > extension.size() && !HasIt)
        Name += extension;
    return Name;
}
}

HRESULT MakeLocalWorkFile(CItemObj* item, bool fromContentPath)
{
    if (item->m_infoBlock == NULL)
        return E_UNEXPECTED;
    std::u16string Local;
    WString Text;
    if (fromContentPath) {
        Local = CacheFileOf(item->m_contentsPath.IsEmpty() ? u"" : item->m_contentsPath.Get());
    } else if (GetStringProp(item, ItemPropName, Text) == 0 && !Text.IsEmpty()) {
        if (wcschr(Text.GetText(), u'\\') != NULL || wcschr(Text.GetText(), u'/') != NULL)
            return S_OK;
        Local = CacheFileOf(Text.GetText());
    } else if (Lvx_Get16(item->m_infoBlock + LvxAtClass) == ItemTypeUrl) {
        if (GetStringProp(item, ItemPropUrl, Text) != 0 || Text.IsEmpty())
            Local = TempName();
        else
            Local = CacheFileOf(UrlFileName(Text));
    } else if (GetStringProp(item, ItemPropTitle, Text) != 0 || Text.IsEmpty()) {
        Local = TempName();
    } else {
        LvBstr Type;
        std::u16string Extension;
        if (SUCCEEDED(item->get_MimeType(Type.Put())) && Type.Get() != NULL && LvExtensionOfMimeType(Type.Get()) == S_OK) {
            Extension = Mime_ExtensionText(Type.Get());
            if (Extension.size() > ExtensionChars)
                Extension.resize(ExtensionChars);
        }
        Local = CacheFileOf(TitledFileName(Text, Extension));
    }
    if (Local.empty())
        return E_FAIL;
    return PutStringProp(item, Local.c_str(), ItemPropName);
}
