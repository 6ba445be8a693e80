/*
 * Builds byte records for the driver's control device, sends them and turns the answers into
 * pairs, numbers and HRESULTs. Requests are zero-filled byte vectors whose fields are written at
 * fixed offsets, with the calling user's SysuserId in each, and they go out through Call, which
 * converts the Windows error. The three map kinds share one set of functions and differ only in
 * their row of Codes; the folder, file and vis functions just pick that row. Listings append to
 * the caller's list as they go, so a call that fails midway can leave earlier pairs in it.
 */
#include "shellext/drivercalls.h"

#include "shellext/drivepaths.h"

#include "support/driverclient.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Created with zeros, so gaps between fields and the ends of shortened texts read as zero without
// being written.
typedef std::vector<BYTE> Record;

// The handle field runs from byte 44 for 80 characters of 2 bytes, 44 + 160 = 204, which is just
// where the name begins; these three constants must change together.
constexpr size_t MapEntryName = 204;
constexpr size_t MapEntryHandle = 44;
constexpr size_t MapEntryHandleChars = 80;    // with its NUL
// Leaves 728 - 204 = 524 bytes for the name, that is 261 characters and a NUL.
constexpr DWORD MapEntryAnswer = 728;
constexpr DWORD EditRequestSize = 1264;
constexpr DWORD EditAnswerSize = 31488;
constexpr size_t EditRecordHandle = 680;
constexpr size_t EditRecordText = 840;
constexpr int EditRequestsPerPass = 16;
constexpr DWORD CacheRequestSize = 200;
constexpr DWORD CacheAnswerSize = 4096;

struct MapCodes {
    ULONG add, remove, count, get;
    ULONG enumFlags;    // | 0x4: the entry of one handle
};
// Indexed directly by DriverMapKind without a range check, so the rows must stay in the order of
// that enum: folder, file, vis.
const MapCodes Codes[] = {
    {IOCTL_PLVMRX_ADDFOLDERMAP, IOCTL_PLVMRX_REMOVEFOLDERMAP, IOCTL_PLVMRX_COUNTFOLDERMAPS, IOCTL_PLVMRX_GETFOLDERMAP,
     0x80010},
    {IOCTL_PLVMRX_ADDFILEMAP, IOCTL_PLVMRX_REMOVEFILEMAP, IOCTL_PLVMRX_COUNTFILEMAPS, IOCTL_PLVMRX_GETFILEMAP, 0x10},
    {IOCTL_PLVMRX_ADDVISMAP, IOCTL_PLVMRX_REMOVEVISMAP, IOCTL_PLVMRX_COUNTVISMAPS, IOCTL_PLVMRX_GETVISMAP, 0x100010},
};
constexpr ULONG OneHandle = 0x4;
constexpr DWORD OfflineAnswerSize = 216;

// The Put functions copy bytes, so an offset need not be aligned, but they do not check it: the
// record must already be long enough for the field.
void PutU16(Record& r, size_t at, USHORT value) { memcpy(&r[at], &value, 2); }
void PutU32(Record& r, size_t at, ULONG value) { memcpy(&r[at], &value, 4); }
// At most chars - 1 characters and a NUL.
void PutText(Record& r, size_t at, const WCHAR* text, size_t chars)
{
    size_t Length = text != NULL ? wcslen(text) : 0;
    // A longer text is cut without an error: with chars 80, a text of 100 characters is stored as
    // its first 79. The NUL is not written but comes from the zero-filled record.
    if (Length > chars - 1)
        Length = chars - 1;
    memcpy(&r[at], text, Length * sizeof(WCHAR));
}
// The record layouts here set aside 32 bytes for the id, for instance 0 to 31 in a Selector with
// the index following at 32, so a larger SysuserId would overlap the next field.
void PutCaller(Record& r, size_t at)
{
    SysuserId Id;
    GetSysuserId(&Id);
    memcpy(&r[at], &Id, sizeof(Id));
}

ULONG U32At(const BYTE* bytes, size_t at)
{
    ULONG Value;
    memcpy(&Value, bytes + at, 4);
    return Value;
}
USHORT U16At(const BYTE* bytes, size_t at)
{
    USHORT Value;
    memcpy(&Value, bytes + at, 2);
    return Value;
}

// The NUL-terminated text at byte at of bytes[0, end): FALSE when it starts
// or runs beyond end.
BOOL TextAt(const BYTE* bytes, size_t end, size_t at, std::u16string& text)
{
    text.clear();
    // Two whole bytes must remain before end: with at 6 and end 10, the characters at 6 and 8 are
    // read and one of them has to be the NUL. An offset at or past end fails at once. After FALSE,
    // text still holds the characters read so far, so callers must not use it.
    for (size_t I = at; I + 2 <= end; I += 2) {
        WCHAR C = (WCHAR)U16At(bytes, I);
        if (C == 0)
            return TRUE;
        text.push_back(C);
    }
    return FALSE;
}

HRESULT Call(ULONG code, const Record& in, void* out, DWORD outSize, DWORD* returned = NULL, DWORD minimum = 0)
{
    DWORD Error = DriverClient_CallOnce(code, in.data(), (DWORD)in.size(), out, outSize, returned, minimum);
    return Error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(Error);
}

// Request that picks map entries, either by index (handle NULL, 48 bytes) or by handle with
// OneHandle in the flags. The handle is copied whole with its NUL from byte 44, without the
// 79-character limit of PutText, and the record grows to hold it.
Record Selector(ULONG flags, ULONG map, USHORT index, const WCHAR* handle)
{
    size_t Chars = handle != NULL ? wcslen(handle) + 1 : 0;
    Record R(48 + Chars * sizeof(WCHAR), 0);
    PutCaller(R, 0);
    PutU16(R, 32, index);
    PutU32(R, 36, flags);
    PutU32(R, 40, map);
    if (handle != NULL)
        memcpy(&R[44], handle, Chars * sizeof(WCHAR));
    return R;
}

HRESULT AppendPair(CppObjList<WStringProp>& list, const std::u16string& name, const std::u16string& value)
{
    WStringProp* Pair = new (std::nothrow) WStringProp;
    // Deleting NULL does nothing, so one branch serves both a failed allocation and a failed copy
    // of either text.
    if (Pair == NULL || !Pair->Name.Assign(name.c_str()) || !Pair->Value.Assign(value.c_str())) {
        delete Pair;
        return E_OUTOFMEMORY;
    }
    return list.Add(Pair);
}

// The parent handle that the cache holds for an object, compared with the
// folder's handle; a failing call or an overrunning entry counts as no.
BOOL CachedParentIs(ULONG map, const std::u16string& object, const WCHAR* folderHandle)
{
    Record Request(CacheRequestSize, 0);
    PutU32(Request, 0, 0x2000);
    PutCaller(Request, 4);
    PutU32(Request, 36, map);
    PutText(Request, 40, object.c_str(), 80);
    std::vector<BYTE> Answer(CacheAnswerSize, 0);
    DWORD Returned = 0;
    if (FAILED(Call(IOCTL_PLVMRX_CACHECONTROL, Request, Answer.data(), CacheAnswerSize, &Returned)))
        return FALSE;
    // Walks entries of varying length; eight bytes must remain because the fields read below reach
    // up to byte 7 of an entry.
    for (size_t At = 0; At + 8 <= Returned;) {
        USHORT Length = U16At(Answer.data(), At);
        // A length below 8 cannot cover the entry's own header, and a length of 0 would keep the
        // loop on the same entry forever.
        if (Length == 0 || Length < 8 || At + Length > Returned)
            return FALSE;
        if ((U16At(Answer.data(), At + 2) & 0x3FFF) == 1) {
            // The wanted text follows another one whose character count stands at byte 6: a count
            // of 5 puts it at 16 + 10 = 26, measured from the start of the entry. The first entry
            // of this type decides the result; later ones are not looked at.
            size_t TextOffset = 16 + 2 * (size_t)U16At(Answer.data(), At + 6);
            std::u16string Parent;
            return TextAt(Answer.data() + At, Length, TextOffset, Parent) && Parent == folderHandle;
        }
        At += Length;
    }
    return FALSE;
}

// The driver's entry of one handle, its own size checked against the bytes
// answered.
HRESULT GetMapEntry(DriverMapKind kind, const WCHAR* handle, ULONG map, std::vector<BYTE>& entry, DWORD& size)
{
    entry.assign(MapEntryAnswer, 0);
    PutU32(entry, 0, MapEntryAnswer);
    DWORD Returned = 0;
    // OneHandle joins the kind's own flags, for folders 0x80010 | 0x4 = 0x80014, and the index is
    // then passed as 0.
    LV_RETURN_IF_FAILED(Call(Codes[kind].get, Selector(Codes[kind].enumFlags | OneHandle, map, 0, handle), entry.data(),
                             MapEntryAnswer, &Returned, MapEntryName));
    size = U32At(entry.data(), 0);
    // An entry needs at least 206 bytes, enough for the NUL of an empty name. The upper check lets
    // callers use size as the limit for reading the name and for sending the entry back.
    if (size < MapEntryName + 2 || size > Returned)
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    return S_OK;
}

// Fetches one kind of record in several requests, each telling the driver how many records have
// already been received. An answer that starts with a zero length ends the pass; the request limit
// ends it even if records keep coming.
HRESULT ListPass(ULONG code, const WCHAR* serverName, ULONG map, const WCHAR* folderHandle,
                 CppObjList<WStringProp>& list)
{
    std::vector<BYTE> Answer(EditAnswerSize);
    ULONG Received = 0;
    for (int Request = 0; Request < EditRequestsPerPass; Request++) {
        Record In(EditRequestSize, 0);
        PutU32(In, 0, EditRequestSize);
        PutU32(In, 8, Received);
        PutText(In, 12, serverName, 56);
        PutU32(In, 12 + 1192, map);
        PutCaller(In, 12 + 1200);
        std::fill(Answer.begin(), Answer.end(), 0);
        DWORD Returned = 0;
        LV_RETURN_IF_FAILED(Call(code, In, Answer.data(), EditAnswerSize, &Returned, 4));
        if (U32At(Answer.data(), 0) == 0)
            return S_OK;
        // The whole answer is checked before any record of it is taken.
        std::vector<std::pair<std::u16string, std::u16string>> Records;
        for (size_t At = 0;;) {
            // The list inside an answer must end with a zero length that lies within the returned
            // bytes; running out of bytes without one makes the answer invalid. This check also
            // keeps Returned - At below from wrapping round.
            if (At + 4 > Returned)
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            ULONG Length = U32At(Answer.data(), At);
            if (Length == 0)
                break;
            if (Length > Returned - At)
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            const BYTE* Item = Answer.data() + At;
            std::u16string Handle, Text;
            // Both texts must end inside their own record, so one shorter than 842 bytes (840 plus
            // a NUL) is refused. That also means At always moves forward.
            if (!TextAt(Item, Length, EditRecordHandle, Handle) || !TextAt(Item, Length, EditRecordText, Text))
                return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
            Records.emplace_back(Text, Handle);
            At += Length;
        }
        // Counts records that the folder filter drops below as well, because the number tells the
        // driver how far the listing has got, not how many pairs were kept.
        Received += (ULONG)Records.size();
        for (const std::pair<std::u16string, std::u16string>& R : Records) {
            // With a folder handle, this costs one more driver call for each record, and an object
            // whose parent cannot be read from the cache is left out without an error.
            if (folderHandle == NULL || CachedParentIs(map, R.second, folderHandle))
                LV_RETURN_IF_FAILED(AppendPair(list, R.first, R.second));
        }
    }
    return S_OK;
}

}

HRESULT DriverAddMap(DriverMapKind kind, const WCHAR* handle, ULONG map, const WCHAR* name)
{
    size_t NameChars = wcslen(name);
    // The name starts at 204, so four zero bytes follow it and supply its NUL: a name of 5
    // characters gives 218 bytes, with text in 204 to 213 and zeros in 214 to 217.
    Record Entry(208 + 2 * NameChars, 0);
    PutU32(Entry, 0, (ULONG)Entry.size());
    PutCaller(Entry, 4);
    PutU32(Entry, 40, map);
    PutText(Entry, MapEntryHandle, handle, MapEntryHandleChars);
    memcpy(&Entry[MapEntryName], name, NameChars * sizeof(WCHAR));
    ULONG Answer = 0;
    LV_RETURN_IF_FAILED(Call(Codes[kind].add, Entry, &Answer, sizeof(Answer), NULL, sizeof(Answer)));
    // Both results are success codes to FAILED(), so a caller that needs to tell them apart has to
    // compare the value itself.
    return Answer == 1 || Answer == 2 ? 0 : 1;
}

HRESULT DriverAddFolderMap(const WCHAR* handle, ULONG map, const WCHAR* name)
{
    return DriverAddMap(DriverFolderMaps, handle, map, name);
}
HRESULT DriverAddFileMap(const WCHAR* handle, ULONG map, const WCHAR* name)
{
    return DriverAddMap(DriverFileMaps, handle, map, name);
}
HRESULT DriverAddVisMap(const WCHAR* handle, ULONG map, const WCHAR* name)
{
    return DriverAddMap(DriverVisMaps, handle, map, name);
}

HRESULT DriverEnumMaps(DriverMapKind kind, ULONG map, CppObjList<WStringProp>& list)
{
    const MapCodes& C = Codes[kind];
    ULONG Count = 0;
    // The count is taken once, before the entries are fetched one by one, so an entry that goes
    // away in between can make a later fetch fail and end the listing with that error.
    LV_RETURN_IF_FAILED(Call(C.count, Selector(C.enumFlags, map, 0, NULL), &Count, sizeof(Count), NULL, sizeof(Count)));
    std::vector<BYTE> Entry(MapEntryAnswer);
    // The request holds the index in 16 bits; without the second condition, index 65536 would be
    // sent as 0 and the listing would start over.
    for (ULONG Index = 0; Index < Count && Index <= 0xFFFF; Index++) {
        std::fill(Entry.begin(), Entry.end(), 0);
        PutU32(Entry, 0, MapEntryAnswer);
        DWORD Returned = 0;
        LV_RETURN_IF_FAILED(Call(C.get, Selector(C.enumFlags, map, (USHORT)Index, NULL), Entry.data(),
                                 MapEntryAnswer, &Returned, MapEntryName));
        std::u16string Name, Handle;
        // The name is limited by the bytes returned, the handle by the start of the name, so a
        // handle without a NUL is refused instead of running on into the name.
        if (!TextAt(Entry.data(), Returned, MapEntryName, Name) ||
            !TextAt(Entry.data(), MapEntryName, MapEntryHandle, Handle))
            return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
        LV_RETURN_IF_FAILED(AppendPair(list, Name, Handle));
    }
    return S_OK;
}

// Works in two steps: it reads the driver's entry of the handle, then sends that same entry back
// as the removal request. The caller's name is filled in between, so it is set even when the
// removal itself fails.
HRESULT DriverRemoveMap(DriverMapKind kind, const WCHAR* handle, ULONG map, std::u16string* name)
{
    std::vector<BYTE> Entry;
    DWORD Size = 0;
    HRESULT Hr = GetMapEntry(kind, handle, map, Entry, Size);
    // The driver answers a handle it holds no entry of as not found.
    if (Hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        return 1;
    LV_RETURN_IF_FAILED(Hr);
    std::u16string Name;
    if (!TextAt(Entry.data(), Size, MapEntryName, Name))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (name != NULL)
        *name = Name;
    ULONG Answer = 0;
    // Cuts the 728-byte buffer to the entry's own size, so the record sent matches the size in its
    // first field.
    Entry.resize(Size);
    LV_RETURN_IF_FAILED(Call(Codes[kind].remove, Entry, &Answer, sizeof(Answer), NULL, sizeof(Answer)));
    return Answer == 1 ? 0 : 1;
}

HRESULT DriverRemoveFolderMap(const WCHAR* handle, ULONG map, std::u16string* name)
{
    return DriverRemoveMap(DriverFolderMaps, handle, map, name);
}
HRESULT DriverRemoveFileMap(const WCHAR* handle, ULONG map, std::u16string* name)
{
    return DriverRemoveMap(DriverFileMaps, handle, map, name);
}
HRESULT DriverRemoveVisMap(const WCHAR* handle, ULONG map, std::u16string* name)
{
    return DriverRemoveMap(DriverVisMaps, handle, map, name);
}

HRESULT DriverGetFileMap(const WCHAR* handle, ULONG map)
{
    std::vector<BYTE> Entry;
    DWORD Size = 0;
    LV_RETURN_IF_FAILED(GetMapEntry(DriverFileMaps, handle, map, Entry, Size));
    std::u16string Held;
    // Handles are compared exactly, including case.
    return TextAt(Entry.data(), MapEntryName, MapEntryHandle, Held) && Held == handle ? S_OK : E_UNEXPECTED;
}

HRESULT DriverEnumFolderMaps(ULONG map, CppObjList<WStringProp>& list)
{
    return DriverEnumMaps(DriverFolderMaps, map, list);
}
HRESULT DriverEnumFileMaps(ULONG map, CppObjList<WStringProp>& list) { return DriverEnumMaps(DriverFileMaps, map, list); }
HRESULT DriverEnumVisMaps(ULONG map, CppObjList<WStringProp>& list) { return DriverEnumMaps(DriverVisMaps, map, list); }

HRESULT DriverQueryVisMap(const WCHAR* handle, ULONG map)
{
    ULONG Answer = 0;
    // 0x100014 is the vis row's 0x100010 with OneHandle added.
    if (FAILED(Call(IOCTL_PLVMRX_QUERYVISMAP, Selector(0x100014, map, 0, handle), &Answer, sizeof(Answer), NULL,
                    sizeof(Answer))))
        return E_ACCESSDENIED;
    if (Answer == 0)
        return E_FAIL;
    // Bit 0 marks the answer as valid and bit 16 carries the result: 0x10001 gives 1, 0x1 gives 0,
    // and 0x10000 is refused here. The result 1 still counts as success to FAILED().
    if (!(Answer & 1))
        return E_UNEXPECTED;
    return (Answer >> 16) & 1;
}

HRESULT DriverGetParam(ULONG id, ULONG* value)
{
    Record In(36, 0);
    PutCaller(In, 0);
    PutU32(In, 32, id);
    BYTE Out[48] = {};
    *value = 0;
    // The value occupies bytes 40 to 43 of the answer, hence the minimum of 44. It was set to 0
    // beforehand, so a failing call leaves the caller with 0.
    LV_RETURN_IF_FAILED(Call(IOCTL_PLVMRX_GETPARAM, In, Out, sizeof(Out), NULL, 44));
    *value = U32At(Out, 40);
    return S_OK;
}

HRESULT DriverClearUserLists()
{
    Record In(48, 0);
    PutCaller(In, 0);
    PutU32(In, 32, 17);
    PutU32(In, 36, 1);
    PutU32(In, 40, 1);
    return Call(IOCTL_PLVMRX_SETPARAM, In, NULL, 0);
}

HRESULT DriverReportChange(ULONG map, LONG handleNumber, LONG typeNumber, BOOL begin, LONG count)
{
    Record In(98, 0);
    PutU32(In, 0, 98);
    PutU32(In, 4, begin ? 1 : 2);
    // The request names the calling process, so the call that lifts the suspension has to be made
    // from the process that began it.
    PutU32(In, 8, GetCurrentProcessId());
    PutU32(In, 16, map);
    PutU32(In, 24, (ULONG)handleNumber);
    PutU32(In, 28, (ULONG)typeNumber);
    PutCaller(In, 32);
    PutU32(In, 64, 1);
    PutU32(In, 68, (ULONG)count);
    PutText(In, 88, u"*", 2);
    ULONG Out = 0;
    return Call(IOCTL_PLVMRX_REPORTCHANGE, In, &Out, sizeof(Out));
}

HRESULT DriverUndoWebCheckouts(ULONG map)
{
    // Same layout as a Selector without a handle: caller at 0, flags at 36, map at 40.
    Record In(48, 0);
    PutCaller(In, 0);
    PutU32(In, 36, 0x10);
    PutU32(In, 40, map);
    ULONG Out = 0;
    return Call(IOCTL_PLVMRX_UNDOWEBCHECKOUT, In, &Out, sizeof(Out));
}

HRESULT ListPendingEdits(const WCHAR* serverName, ULONG map, const WCHAR* folderHandle, CppObjList<WStringProp>& list)
{
    // Edits come first, then changes. If the first pass fails, the second is not made, and an
    // object reported by both passes appears twice in the list.
    LV_RETURN_IF_FAILED(ListPass(IOCTL_PLVMRX_LISTEDITS, serverName, map, folderHandle, list));
    return ListPass(IOCTL_PLVMRX_LISTCHANGES, serverName, map, folderHandle, list);
}

HRESULT QueryOfflineState(const WCHAR* serverName, const WCHAR* handle, const WCHAR* parent, const WCHAR* name,
                          std::u16string& text, ULONG* state)
{
    size_t NameChars = wcslen(name);
    // The text fields fill bytes 40 to 631 without gaps (56, 80, 80 and 80 characters), the name
    // follows at 632, and four spare zero bytes end it.
    Record In(636 + 2 * NameChars, 0);
    PutU32(In, 0, (ULONG)In.size());
    PutCaller(In, 8);
    PutText(In, 40, serverName, 56);
    PutText(In, 152, handle, 80);
    PutText(In, 312, parent, 80);
    if (!text.empty())
        PutText(In, 472, text.c_str(), 80);
    memcpy(&In[632], name, NameChars * sizeof(WCHAR));
    BYTE Out[OfflineAnswerSize] = {};
    DWORD Returned = 0;
    LV_RETURN_IF_FAILED(Call(IOCTL_PLVMRX_QUERYOFFLINE, In, Out, sizeof(Out), &Returned, 8));
    std::u16string Answered;
    // An answer of 56 bytes or less carries no text, and the caller's text then becomes empty.
    // Both outs are written only after this check, so on an error they keep their old values.
    if (Returned > 56 && !TextAt(Out, Returned, 56, Answered))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    *state = U32At(Out, 4);
    text = Answered;
    return S_OK;
}
