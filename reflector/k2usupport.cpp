/*
 * Finds and loads the client's message library, reads texts from it or from the reflector's own
 * module, and asks item objects for their numbers. The library path is settled once, in the
 * constructor, so LoadText depends on the module loaded there and gives 0 without one. The two
 * item getters share one routine and differ only in the property they pass to it.
 */
#include "reflector/k2usupport.h"

#include "itemcat.h"
#include "support/comptr.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include <algorithm>

TExternalResString::TExternalResString()
{
    LanguageId = (WORD)LVClientRegistryKey(u"LvOstra\\Settings").QueryDword(u"LangId", 0);
    WCHAR Folder[MAX_PATH] = {};
    LVClientRegistryKey(u"Location").QueryStringOrEmpty(u"Programs", MAX_PATH - 1, Folder);
    size_t Length = wcslen(Folder);
    // The separator is added only while a place for the closing zero remains.
    if (Length > 0 && Folder[Length - 1] != u'\\' && Length + 1 < MAX_PATH)
        Folder[Length++] = u'\\';
    WString Path;
    if (LanguageId != 0) {
        Path.Format(u"%sPATRONSatellite.dll", Folder);
        if (GetFileAttributesW(Path.GetText()) == INVALID_FILE_ATTRIBUTES)
            Path.Clear();
    }
    if (Path.IsEmpty())
        Path.Format(u"%sLVGateway.dll", Folder);
    size_t Chars = std::min<size_t>((size_t)Path.GetLength(), MAX_PATH - 1);
    memcpy(LibraryPath, Path.GetText(), Chars * sizeof(WCHAR));
    LibraryPath[Chars] = 0;
    Load();
}

int TExternalResString::LoadText(UINT Id)
{
    Clear();
    HMODULE Library = Module;
    if (Library == NULL || !LoadResourceText(Library, Id))
        return 0;
    return (int)GetLength();
}

int k2uLoadText(UINT Id, WString& Out)
{
    HMODULE Module = LvsupModuleCore.ResourceModule != NULL ? LvsupModuleCore.ResourceModule : GetModuleHandleW(NULL);
    return Out.LoadResourceText(Module, Id);
}

namespace {

ULONG ItemNumber(IDispatch* Item, HRESULT (IItemObj::*Getter)(LONG*))
{
    if (Item == NULL)
        return 0;
    LvComPtr<IItemObj> Object;
    if (FAILED(Item->QueryInterface(IID_IItemObj, Object.PutVoid())) || !Object)
        return 0;
    LONG Value = 0;
    // A getter that fails may still have written something, so the value is set back to 0.
    if (FAILED((Object.Get()->*Getter)(&Value)))
        Value = 0;
    return (ULONG)Value;
}

}  // namespace

ULONG GetItemHandleNum(IDispatch* Item)
{
    return ItemNumber(Item, &IItemObj::get_HandleNum);
}

ULONG GetItemTypeNum(IDispatch* Item)
{
    return ItemNumber(Item, &IItemObj::get_TypeNum);
}

ULONGLONG k2uNowSeconds()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    // FILETIME counts units of 100 nanoseconds, ten million to the second, so the result is whole
    // seconds since 1601.
    return (((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime) / 10000000;
}
