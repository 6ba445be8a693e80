// Content handlers and document filters, as the client's registry lists
// them for a file extension.
#include "webcheckin/toolbox.h"

#include "support/comptr.h"
#include "support/dispatch.h"
#include "support/regkey.h"
#include "support/variantholder.h"

#include <string>

namespace {

constexpr DWORD FilterExtractsLinks = 0x1;
constexpr DWORD FilterParsesProps = 0x4;
constexpr DWORD ExtensionListChars = 128;
constexpr DWORD ProgIdChars = 260;
constexpr DWORD KeyNameChars = 256;

// Either value is enough to switch all handlers off, so the client's own setting cannot undo the
// policy. Where neither is set, the default of 0 leaves them on.
bool ContentHandlersDisabled()
{
    RegistryKey Policy(HKEY_LOCAL_MACHINE, u"Software\\Policies\\Pelam\\Lumavault Client\\ContentHandlers");
    LVClientRegistryKey Client(u"LvClient\\ContentHandlers");
    return Policy.QueryDword(u"Disabled", 0) != 0 || Client.QueryDword(u"Disabled", 0) != 0;
}

// Whole entries are compared without regard to case, and ".*" matches whatever the extension.
// Blanks are not trimmed: in ".doc, .xls" the second entry is " .xls" and does not match ".xls".
bool ListHolds(const WCHAR* list, const WCHAR* extension)
{
    std::u16string All = list;
    size_t Start = 0;
    // For ".doc,.xls" the entries start at 0 and 5; the last one sets Start to 10, past the size
    // of 9, which ends the loop. An empty list still gives one empty entry.
    while (Start <= All.size()) {
        size_t End = All.find(u',', Start);
        if (End == std::u16string::npos)
            End = All.size();
        std::u16string Entry = All.substr(Start, End - Start);
        if (Entry == u".*" || _wcsicmp(Entry.c_str(), extension) == 0)
            return true;
        Start = End + 1;
    }
    return false;
}

// A content handler that is on serves the extension.
bool ContentHandlerServes(const WCHAR* extension)
{
    // The empty extension has to be refused here: a handler without "FileExtensions" has an empty
    // list, whose one empty entry would match it.
    if (extension == NULL || extension[0] == 0 || ContentHandlersDisabled())
        return false;
    HKEY Root = NULL;
    std::u16string Path = std::u16string(u"Software\\Pelam\\Lumavault Client\\LvClient\\ContentHandlers");
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Path.c_str(), 0, KEY_READ, &Root) != ERROR_SUCCESS)
        return false;
    bool Served = false;
    WCHAR Name[KeyNameChars];
    for (DWORD i = 0; !Served; i++) {
        // RegEnumKeyExW overwrites Length with the length of the name found, so it is set anew for
        // each call.
        DWORD Length = KeyNameChars;
        if (RegEnumKeyExW(Root, i, Name, &Length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        std::u16string Handler = Path + u"\\" + Name;
        RegistryKey Key(HKEY_CURRENT_USER, Handler.c_str());
        if (Key.QueryDword(u"Disabled", 0) != 0)
            continue;
        WCHAR Extensions[ExtensionListChars] = {};
        Key.QueryStringOrEmpty(u"FileExtensions", ExtensionListChars, Extensions);
        Served = ListHolds(Extensions, extension);
    }
    RegCloseKey(Root);
    return Served;
}

// The filter is really created and asked, so COM must be initialised on the calling thread. CanRun
// may be a Boolean or a number: converted to VT_I4, VARIANT_TRUE becomes -1 and counts as yes.
bool FilterObjectCanRun(const WCHAR* progId)
{
    CLSID Clsid;
    LvComPtr<IDispatch> Filter;
    if (FAILED(CLSIDFromProgID(progId, &Clsid)) ||
        FAILED(CoCreateInstance(Clsid, NULL, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                Filter.PutVoid())))
        return false;
    LvVariant CanRun;
    if (FAILED(Dispatch_GetProperty(Filter.Get(), u"CanRun", CanRun.Put())) ||
        FAILED(VariantChangeType(CanRun.Get(), CanRun.Get(), 0, VT_I4)))
        return false;
    return CanRun.Get()->lVal != 0;
}

// The extension's own key is tried before ".*". The first key with the wanted flags decides: if
// its filter cannot run, the answer is false and ".*" is not tried.
bool HasDocumentFilter(const WCHAR* extension, DWORD wanted, bool countHandlers)
{
    if (countHandlers && (wanted & FilterExtractsLinks) && ContentHandlerServes(extension))
        return true;
    for (const WCHAR* Subkey : {extension, u".*"}) {
        if (Subkey == NULL || Subkey[0] == 0)
            continue;
        std::u16string Path = std::u16string(u"LvClient\\DocFilters\\") + Subkey;
        LVClientRegistryKey Key(Path.c_str());
        // All wanted bits must be set. With 0x4 wanted, Flags 0x5 passes, while Flags 0x1 leaves 0
        // and the loop goes on to the next key.
        if ((Key.QueryDword(u"Flags", 0) & wanted & 0xF) != (wanted & 0xF))
            continue;
        WCHAR ProgId[ProgIdChars] = {};
        Key.QueryStringOrEmpty(u"ProgId", ProgIdChars, ProgId);
        return ProgId[0] != 0 && FilterObjectCanRun(ProgId);
    }
    return false;
}

}  // namespace

bool DocFilterCanExtractLinks(const WCHAR* extension) { return HasDocumentFilter(extension, FilterExtractsLinks, true); }

bool DocFilterCanParseProps(const WCHAR* extension) { return HasDocumentFilter(extension, FilterParsesProps, false); }
