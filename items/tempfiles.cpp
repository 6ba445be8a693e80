/*
 * Builds names in the Cache folder for callers that pass a buffer of TempNameChars or want a BSTR.
 * The counted and the per-thread names are formatted in place and pass through Finish, which turns
 * one that does not fit into an empty name of length 0; the BSTR forms then give NULL. LvCachePath
 * cuts instead of failing, and LvCacheComponent works on the text alone. The only state shared
 * between calls is NameCounter.
 */
#include "items/tempfiles.h"

#include "support/lvsupcore.h"

#include "crt/crt.h"

namespace {
LONG NameCounter = 0;

// The Cache folder with one separator after it; false when it is not set.
bool CacheFolderWithSeparator(std::u16string& folder)
{
    WCHAR Folder[MAX_PATH];
    int Length = LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH);
    if (Length <= 0)
        return false;
    folder.assign(Folder, (size_t)Length);
    if (folder.back() != u'\\')
        folder += u'\\';
    return true;
}

// _snwprintf returns a negative number when the text is too long, and exactly TempNameChars when
// it fits without its terminator. Both leave the buffer unterminated, so 259 is the longest length
// let through.
int Finish(WCHAR* buffer, int length)
{
    if (length < 0 || length >= TempNameChars) {
        buffer[0] = 0;
        return 0;
    }
    return length;
}

BSTR AsBstr(int length, const WCHAR* text) { return length > 0 ? SysAllocString(text) : NULL; }
}

int LvNewUniqueTempName(WCHAR* buffer, const WCHAR* suffix)
{
    WCHAR Folder[MAX_PATH];
    if (LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH) <= 0)
        Folder[0] = 0;
    // The incremented value itself is used, not a second read of NameCounter, so two threads
    // cannot get the same number.
    ULONG Counter = (ULONG)InterlockedIncrement(&NameCounter);
    int Length = _snwprintf(buffer, TempNameChars, u"%s\\ENM-%X-%X-%X%s", Folder, Counter, GetCurrentProcessId(),
                            GetCurrentThreadId(), suffix != NULL ? suffix : u"");
    return Finish(buffer, Length);
}

BSTR LvNewItemListFileName(const WCHAR* suffix)
{
    WCHAR Name[TempNameChars];
    return AsBstr(LvNewUniqueTempName(Name, suffix), Name);
}

int LvNewThreadListName(WCHAR* buffer)
{
    WCHAR Folder[MAX_PATH];
    if (LvsupModuleCore.CopyCacheFolder(Folder, MAX_PATH) <= 0)
        Folder[0] = 0;
    int Length = _snwprintf(buffer, TempNameChars, u"%s\\ENM-%X-%X.LST", Folder, GetCurrentProcessId(),
                            GetCurrentThreadId());
    return Finish(buffer, Length);
}

BSTR LvNewTempFileName()
{
    WCHAR Name[TempNameChars];
    return AsBstr(LvNewThreadListName(Name), Name);
}

int LvCachePath(WCHAR* buffer, const WCHAR* name)
{
    std::u16string Path;
    if (!CacheFolderWithSeparator(Path))
        Path.clear();
    Path += name != NULL ? name : u"";
    // A path of 300 characters becomes 259, which with the terminator fills the buffer exactly.
    if (Path.size() >= (size_t)TempNameChars)
        Path.resize(TempNameChars - 1);
    memcpy(buffer, Path.c_str(), (Path.size() + 1) * sizeof(WCHAR));
    return (int)Path.size();
}

std::u16string LvCacheComponent(const std::u16string& name)
{
    size_t Last = name.find_last_of(u"\\/");
    std::u16string Component = Last == std::u16string::npos ? name : name.substr(Last + 1);
    // "C:name" would leave the folder for the drive's current one.
    size_t Colon = Component.find_last_of(u':');
    // "dir/C:name" is "C:name" after the first cut and "name" after this one.
    if (Colon != std::u16string::npos)
        Component = Component.substr(Colon + 1);
    if (Component == u"." || Component == u"..")
        Component.clear();
    return Component;
}

void TempFiles_Reset() { NameCounter = 0; }
