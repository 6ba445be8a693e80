/*
 * Makes the two lists a bulk transfer starts from: the local paths a pattern or folder names, and
 * item records packed from entry texts. ExpandLocalPaths turns both forms of input into one search
 * pattern and collects what the search finds. BuildItemInfoList reads each entry's prefix, makes
 * an item object from the rest, asks it for its record and appends that to a growing buffer. The
 * two do not call each other and share no state; either gives its full list or, on an error, none.
 */
#include "gateway/tasks/bulklists.h"

#include "gateway/base/gatewaytext.h"
#include "gateway/content/itemlibrary.h"
#include "gateway/base/lvostatus.h"

#include "support/comptr.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoblock.h"

#include <cstdlib>
#include <cstring>

namespace {

// The longest pattern, and the longest path a match may make.
constexpr size_t LongestPattern = 260;
// Windows' MAX_PATH of 260 less the terminating zero.
constexpr size_t LongestMatch = 259;

BOOL IsFolder(const std::u16string& path)
{
    DWORD Attributes = GetFileAttributesW(path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The entry's "[size{time}]" prefix read and skipped.
BOOL ReadPrefix(const std::u16string& entry, size_t& at, LONG& size, DATE& time)
{
    // An entry without a prefix is accepted: position, size and time stay as the caller set them.
    if (at >= entry.size() || entry[at] != u'[')
        return TRUE;
    size_t Close = entry.find(u']', at);
    if (Close == std::u16string::npos)
        return FALSE;
    std::u16string Inside = entry.substr(at + 1, Close - at - 1);
    size_t Brace = Inside.find(u'{');
    // Without a brace Brace is npos and substr takes everything, so "[120]" gives 120; "[{time}]"
    // has no digits and gives 0.
    std::u16string Digits = Inside.substr(0, Brace);
    size = 0;
    for (WCHAR C : Digits) {
        if (C < u'0' || C > u'9')
            return FALSE;
        size = size * 10 + (C - u'0');
    }
    if (Brace != std::u16string::npos) {
        size_t End = Inside.find(u'}', Brace);
        if (End == std::u16string::npos)
            return FALSE;
        std::u16string When = Inside.substr(Brace + 1, End - Brace - 1);
        ParseDateText(&time, When.c_str());
    }
    // For "[120]a" Close is 4, so reading goes on at 5, the "a".
    at = Close + 1;
    return TRUE;
}

VARIANT DateValue(DATE value)
{
    VARIANT V;
    VariantInit(&V);
    V.vt = VT_DATE;
    V.date = value;
    return V;
}

}  // namespace

int ExpandLocalPaths(const WCHAR* path, const WCHAR* filter, std::vector<std::u16string>& out)
{
    out.clear();
    std::u16string Pattern = path != NULL ? path : u"";
    if (Pattern.empty() || Pattern.size() > LongestPattern)
        return LVOSTR_E_BADPARAM;
    size_t Slash = Pattern.rfind(u'\\');
    if (Pattern.find_first_of(u"*?") != std::u16string::npos) {
        if (Slash == std::u16string::npos || !IsFolder(Pattern.substr(0, Slash)))
            return LVOSTR_E_BADPARAM;
    } else {
        if (!IsFolder(Pattern))
            return LVOSTR_E_BADPARAM;
        if (Pattern.back() != u'\\')
            Pattern += u'\\';
        // Taken anew, since a backslash may just have been added: "C:\Data" becomes "C:\Data\",
        // Slash is 7, and Folder below is the first 8 characters.
        Slash = Pattern.size() - 1;
        Pattern += filter != NULL && *filter != 0 ? filter : u"*";
        if (Pattern.size() > LongestMatch)
            return LVOSTR_E_BADPARAM;
    }
    std::u16string Folder = Pattern.substr(0, Slash + 1);
    WIN32_FIND_DATAW Found;
    HANDLE Search = FindFirstFileW(Pattern.c_str(), &Found);
    if (Search == INVALID_HANDLE_VALUE)
        return LVOSTR_NOCHANGE;
    int Result = 0;
    do {
        std::u16string Name = Found.cFileName;
        // "." and ".." are dropped by this test too. In a do loop continue runs the FindNextFileW
        // condition, so the search still moves on.
        if (Name.empty() || Name.back() == u'.')
            continue;
        // One match that is too long fails the whole call; the paths found so far are cleared
        // below.
        if (Folder.size() + Name.size() > LongestMatch) {
            Result = LVOSTR_E_FAIL;
            break;
        }
        out.push_back(Folder + Name);
    } while (FindNextFileW(Search, &Found));
    FindClose(Search);
    if (Result == 0 && out.empty())
        Result = LVOSTR_NOCHANGE;
    if (Result != 0)
        out.clear();
    return Result;
}

int BuildItemInfoList(int count, const std::vector<std::u16string>& entries, BOOL handles, BYTE** list, DWORD* size)
{
    *list = NULL;
    *size = 0;
    LvComPtr<IDispatch> Enumerator;
    if (FAILED(ItemLibrary_Create(CLSID_ItemCat, Enumerator.Put())))
        return LVOSTR_E_SYSRES;
    int Result = 0;
    BYTE* Buffer = NULL;
    DWORD Used = 0;
    for (int Index = 0; Index < count && Result == 0; Index++) {
        // A count beyond the entries given yields an empty entry, which is refused like a blank
        // one.
        const std::u16string Entry = (size_t)Index < entries.size() ? entries[(size_t)Index] : u"";
        if (Entry.empty()) {
            Result = LVOSTR_E_PARSEDATA;
            break;
        }
        size_t At = 0;
        LONG Length = 0;
        DATE Time = 0;
        if (!ReadPrefix(Entry, At, Length, Time)) {
            Result = LVOSTR_E_PARSEDATA;
            break;
        }
        while (At < Entry.size() && Entry[At] == u' ')
            At++;
        int Class = 0, Number = 0;
        std::u16string Title;
        if (handles) {
            size_t Space = Entry.find(u' ', At);
            size_t Comma = Entry.find(u',', At);
            // The nearer of comma and space ends the handle. In "4-17,Plan A" the comma is at 4
            // and the space at 9, so the handle is "4-17" and the title "Plan A". A handle with
            // neither behind it is refused below.
            size_t End = Comma != std::u16string::npos && (Space == std::u16string::npos || Comma < Space) ? Comma
                                                                                                            : Space;
            std::u16string Handle = Entry.substr(At, End == std::u16string::npos ? End : End - At);
            LVXITEM_StringHandle_ParseClass({Handle.c_str(), FALSE, FALSE}, &Class, &Number, NULL);
            if (Class == 0 || Class == ItemClassNone || Number <= 0 || End == std::u16string::npos) {
                Result = LVOSTR_E_PARSEDATA;
                break;
            }
            At = End + 1;
            while (At < Entry.size() && Entry[At] == u' ')
                At++;
            Title = Entry.substr(At);
        } else {
            // A backslash before At belongs to the prefix, not to the path, and is ignored.
            size_t Slash = Entry.rfind(u'\\');
            Title = Entry.substr(Slash == std::u16string::npos || Slash < At ? At : Slash + 1);
        }
        // With handles this is the title and serves as Title and Name; for a local path it is the
        // whole path, which becomes Name while Title holds its last part.
        std::u16string Rest = Entry.substr(At);
        VARIANT Made;
        VariantInit(&Made);
        if (FAILED(ItemLibrary_Call(Enumerator.Get(), u"newItem", DISPATCH_METHOD, {}, &Made)) || Made.vt != VT_DISPATCH ||
            Made.pdispVal == NULL) {
            VariantClear(&Made);
            Result = LVOSTR_E_SYSRES;
            break;
        }
        // Item borrows Made's reference, so it may be used only until Made is cleared below.
        IDispatch* Item = Made.pdispVal;
        if (handles) {
            ItemLibrary_PutLong(Item, u"TypeNum", Class);
            ItemLibrary_PutLong(Item, u"HandleNum", Number);
            ItemLibrary_PutText(Item, u"Title", Rest.c_str());
        } else {
            ItemLibrary_PutText(Item, u"Title", Title.c_str());
        }
        ItemLibrary_PutText(Item, u"Name", Rest.c_str());
        ItemLibrary_PutLong(Item, u"Length", Length);
        ItemLibrary_Put(Item, u"TimeModified", DateValue(Time));
        VARIANT Record, Out;
        VariantInit(&Record);
        // GetPropStruct answers through this reference into Record. Out owns nothing; Record is
        // what must be cleared.
        Out.vt = VT_BYREF | VT_VARIANT;
        Out.pvarVal = &Record;
        HRESULT Hr = ItemLibrary_Call(Item, u"GetPropStruct", DISPATCH_METHOD, {Out}, NULL);
        VariantClear(&Made);
        void* Bytes = NULL;
        // The array is locked by the last test, so on this path no lock is held and clearing
        // Record is enough.
        if (FAILED(Hr) || Record.vt != (VT_ARRAY | VT_UI1) || Record.parray == NULL ||
            FAILED(SafeArrayAccessData(Record.parray, &Bytes))) {
            VariantClear(&Record);
            Result = LVOSTR_E_SYSRES;
            break;
        }
        DWORD RecordSize = LvxInfoBlock_Size((const BYTE*)Bytes);
        // With Buffer still NULL realloc allocates the first block. When it fails the old block
        // stays valid, so Buffer is replaced only on success and freed at the end otherwise.
        BYTE* Grown = RecordSize != 0 ? (BYTE*)realloc(Buffer, Used + RecordSize) : NULL;
        if (Grown == NULL) {
            Result = LVOSTR_E_SYSRES;
        } else {
            Buffer = Grown;
            memcpy(Buffer + Used, Bytes, RecordSize);
            Used += RecordSize;
        }
        SafeArrayUnaccessData(Record.parray);
        VariantClear(&Record);
    }
    Enumerator.Reset();
    if (Result != 0) {
        free(Buffer);
        return Result;
    }
    *list = Buffer;
    *size = Used;
    return 0;
}
