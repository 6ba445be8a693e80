/*
 * Reads the stream that ties a local file to its server object and turns it into one packed record
 * plus a few facts about the file. ReadMapStream loads the whole text into a buffer that ends in
 * zero bytes, tries the XML form, and falls back to the short form on the same buffer. Both
 * parsers collect UTF-8 strings and hand them to BuildRecord, which lays out the block; the XML
 * parser then writes its numbers into it. MapFileInfo reads the block back through the same field
 * offsets. A result of 0 can leave the info partly filled, so callers must go by the result.
 */
#include "shellext/mapstream.h"

#include "support/fileholder.h"
#include "support/texthelpers.h"
#include "support/xmlscanner.h"

#include "nt/ntfile.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Text shorter than this is not tried as XML and goes straight to the short form.
constexpr int XmlFormMinBytes = 471;
// The largest value a u16 holds, which bounds both a string's length and its offset.
constexpr size_t PackedStringMax = 0xFFFF;

// One element name of a group, the value it gives and, for some, one of
// its attributes.
struct WantedElement {
    const char* name;
    std::string value;
    const char* attribute;
    std::string attributeValue;
    bool attributeFound;
};

std::string SpanText(const XmlSpan& span) { return std::string(span.Data, (size_t)span.Length); }

// The children of the group's element: each is taken for the first wanted
// name it equals or begins. FALSE when the group is not there.
BOOL ReadGroup(XmlSource& source, const char* path, WantedElement* wanted, size_t count)
{
    XmlElementCollection Elements;
    if (FAILED(source.FindPath(path, &Elements)))
        return FALSE;
    for (int I = 0; I < Elements.GetCapacity(); I++) {
        XmlElement* Element = NULL;
        // An empty name must be skipped: with a length of 0 the comparison below would match the
        // first wanted name.
        if (Elements.GetAt(I, &Element) != S_OK || Element == NULL || Element->Name.Length == 0)
            continue;
        for (size_t W = 0; W < count; W++) {
            size_t Length = (size_t)Element->Name.Length;
            // The element's own length is compared, so "LV" is taken for LVTitle, the first wanted
            // name that starts so, while "LVTitles" matches nothing. When two children match the
            // same entry, the later value replaces the earlier one.
            if (Length > strlen(wanted[W].name) || memcmp(wanted[W].name, Element->Name.Data, Length) != 0)
                continue;
            wanted[W].value = SpanText(Element->Content);
            XmlSpan Attribute;
            if (wanted[W].attribute != NULL && Element->GetAttribute(wanted[W].attribute, &Attribute)) {
                wanted[W].attributeValue = SpanText(Attribute);
                wanted[W].attributeFound = true;
            }
            break;
        }
    }
    return TRUE;
}

// Empty text gives 0, and parsing stops at the first character that is no digit of the base.
ULONG Number(const std::string& text, int base) { return (ULONG)strtoul(text.c_str(), NULL, base); }

void PutU16(std::vector<BYTE>& r, size_t at, USHORT value) { memcpy(&r[at], &value, 2); }
void PutU32(std::vector<BYTE>& r, size_t at, ULONG value) { memcpy(&r[at], &value, 4); }

// The record of the five strings, zero-filled, the strings in the area in
// the order title, handle, server path, work path, process name. FALSE when
// a string or its offset does not fit its 16 bits.
BOOL BuildRecord(std::vector<BYTE>& record, const std::string& title, const std::string& handle,
                 const std::string& serverPath, const std::string& workPath, const std::string& processName)
{
    using namespace MapInfoRecord;
    const struct {
        const std::string* text;
        size_t field;
    } Strings[] = {{&title, Title},
                   {&handle, Handle},
                   {&serverPath, ServerPath},
                   {&workPath, WorkPath},
                   {&processName, ProcessName}};
    // A title of 5 bytes and a handle of 11, the rest empty, give 53 + 16 = 69 bytes, with the
    // strings at offsets 0, 6, 18, 19 and 20. Even an empty string takes one byte for its NUL.
    size_t Total = Overhead;
    for (const auto& S : Strings)
        Total += S.text->size();
    std::vector<BYTE> Built(Total, 0);
    PutU32(Built, TotalSize, (ULONG)Total);
    size_t Offset = 0;
    for (const auto& S : Strings) {
        // Both values are checked before they are cut to 16 bits. A title of 65535 bytes fits by
        // itself, but puts the handle at offset 65536, so the record is refused even when the
        // handle is empty.
        if (S.text->size() > PackedStringMax || Offset > PackedStringMax)
            return FALSE;
        PutU16(Built, S.field, (USHORT)S.text->size());
        PutU16(Built, S.field + 2, (USHORT)Offset);
        memcpy(&Built[StringArea + Offset], S.text->data(), S.text->size());
        Offset += S.text->size() + 1;
    }
    // The caller's record changes only on success.
    record.swap(Built);
    return TRUE;
}

int ParseXmlForm(char* text, DWORD length, MapFileInfo& info)
{
    if (length < (DWORD)XmlFormMinBytes)
        return 0;
    XmlSource Source(text);
    // The code below reads these arrays by index, so their order must match the indexes used
    // there.
    WantedElement Location[] = {{"LVTitle", {}, NULL, {}, false},
                                {"LVHandle", {}, "parent", {}, false},
                                {"LVPath", {}, NULL, {}, false},
                                {"workPath", {}, NULL, {}, false}};
    if (!ReadGroup(Source, "mapInfo\\location", Location, 4) || Location[0].value.empty())
        return 0;
    WantedElement Session[] = {
        {"process", {}, "pid", {}, false}, {"saveCount", {}, NULL, {}, false}, {"stateFlags", {}, NULL, {}, false}};
    WantedElement Attributes[] = {{"lastWrite", {}, "ft", {}, false},
                                  {"win32", {}, NULL, {}, false},
                                  {"size", {}, NULL, {}, false},
                                  {"offlineAvail", {}, NULL, {}, false}};
    WantedElement Smap[] = {{"name", {}, NULL, {}, false}, {"id", {}, NULL, {}, false}};
    // These three groups are optional: a missing one leaves its values empty, which become zeros
    // or an empty name.
    ReadGroup(Source, "mapInfo\\session", Session, 3);
    ReadGroup(Source, "mapInfo\\attributes", Attributes, 4);
    ReadGroup(Source, "mapInfo\\smap", Smap, 2);
    // The record must exist before the PutU16 and PutU32 calls below, which write into its bytes
    // without a size check.
    if (!BuildRecord(info.record, Location[0].value, Location[1].value, Location[2].value, Location[3].value,
                     Session[0].value))
        return 0;
    using namespace MapInfoRecord;
    PutU16(info.record, StateFlags, (USHORT)Number(Session[2].value, 16));
    PutU16(info.record, SaveCount, (USHORT)Number(Session[1].value, 10));
    PutU32(info.record, ServerMapId, Number(Smap[1].value, 16));
    if (Session[0].attributeFound)
        PutU32(info.record, ProcessId, Number(Session[0].attributeValue, 16));
    // Two decimal numbers: "20:45" stores 20 in ParentFirst and 45 in ParentSecond. Without a
    // colon both stay 0 from the zero fill.
    size_t Colon = Location[1].attributeValue.find(':');
    if (Colon != std::string::npos) {
        PutU32(info.record, ParentFirst, Number(Location[1].attributeValue.substr(0, Colon), 10));
        PutU32(info.record, ParentSecond, Number(Location[1].attributeValue.substr(Colon + 1), 10));
    }
    if (Number(Attributes[3].value, 10) & 1)
        info.flags |= MapFileOfflineAvailable;
    info.fileInfo.dwFileAttributes = Number(Attributes[1].value, 16);
    // The size is hexadecimal and may exceed 32 bits: "100000010" gives a high part of 1 and a low
    // part of 0x10.
    unsigned long long Size = strtoull(Attributes[2].value.c_str(), NULL, 16);
    info.fileInfo.nFileSizeHigh = (DWORD)(Size >> 32);
    info.fileInfo.nFileSizeLow = (DWORD)Size;
    // The time comes from the ft attribute, high half first, both halves hexadecimal; the
    // element's own text is not used.
    Colon = Attributes[0].attributeValue.find(':');
    if (Colon != std::string::npos) {
        info.fileInfo.ftLastWriteTime.dwHighDateTime = Number(Attributes[0].attributeValue.substr(0, Colon), 16);
        info.fileInfo.ftLastWriteTime.dwLowDateTime = Number(Attributes[0].attributeValue.substr(Colon + 1), 16);
    }
    info.serverMapName.Assign(Utf8_ToWide(Smap[0].value).c_str());
    return 1;
}

// The plain name of an offline copy's file name "[handle@parent]name".
std::string TitleOfPath(const WCHAR* path)
{
    const WCHAR* Leaf = wcsrchr(path, u'\\');
    std::string Title = Wide_ToUtf8(Leaf != NULL ? Leaf + 1 : path);
    size_t At = Title.find('@');
    // The '@' is required, so "[Doc-12@Col-3]plan.txt" becomes "plan.txt" while "[draft]plan.txt"
    // keeps its brackets.
    if (!Title.empty() && Title[0] == '[' && At != std::string::npos) {
        size_t Close = Title.find(']', At);
        if (Close != std::string::npos)
            Title.erase(0, Close + 1);
    }
    return Title;
}

int ParseShortForm(const char* text, MapFileInfo& info)
{
    const char ServerKey[] = "LVServer=", HandleKey[] = "LVHandle=";
    std::string Text(text), Server, Handle;
    size_t Next = std::string::npos;
    // The server line must come first and both lines must end in a newline. For "LVServer=main"
    // the key takes 9 characters and the newline is at 13, so 4 characters are taken.
    if (Text.compare(0, sizeof ServerKey - 1, ServerKey) == 0) {
        size_t End = Text.find('\n');
        if (End != std::string::npos) {
            Server = Text.substr(sizeof ServerKey - 1, End - (sizeof ServerKey - 1));
            info.serverMapName.Assign(Utf8_ToWide(Server).c_str());
            Next = End + 1;
        }
    }
    if (Next != std::string::npos && Text.compare(Next, sizeof HandleKey - 1, HandleKey) == 0) {
        size_t End = Text.find('\n', Next);
        if (End != std::string::npos)
            Handle = Text.substr(Next + sizeof HandleKey - 1, End - Next - (sizeof HandleKey - 1));
    }
    // The short form carries no title, so the file's own name supplies it.
    std::string Title = TitleOfPath(info.path.GetText());
    if (Server.empty() || Handle.empty() || Title.empty() || !BuildRecord(info.record, Title, Handle, "", "", ""))
        return 0;
    info.flags |= MapFileOfflineAvailable;
    LvFileHandle File(
        CreateFileW(info.path.GetText(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    // The file's details are optional here: if they cannot be read, the form still counts as
    // parsed.
    if (File.IsValid() && !GetFileInformationByHandle(File.Get(), &info.fileInfo))
        info.fileInfo = {};
    return 1;
}

}  // namespace

MapFileInfo::MapFileInfo() : fileInfo(), flags(0) {}

std::string MapFileInfo::RecordString(size_t field) const
{
    if (record.empty())
        return std::string();
    // The field must be one of the packed strings: its length comes first, then its offset from
    // the string area.
    USHORT Length = RecordU16(field), Offset = RecordU16(field + 2);
    return std::string((const char*)&record[MapInfoRecord::StringArea + Offset], Length);
}

ULONG MapFileInfo::RecordU32(size_t field) const
{
    ULONG Value = 0;
    if (!record.empty())
        memcpy(&Value, &record[field], 4);
    return Value;
}

USHORT MapFileInfo::RecordU16(size_t field) const
{
    USHORT Value = 0;
    if (!record.empty())
        memcpy(&Value, &record[field], 2);
    return Value;
}

int ReadMapStream(const WCHAR* filePath, MapFileInfo& info)
{
    info.path.Assign(filePath);
    std::u16string Stream = std::u16string(filePath) + u":LumavaultMap";
    // The colon suffix names an NTFS alternate data stream. OPEN_EXISTING makes a file without
    // that stream fail here instead of getting an empty one.
    LvFileHandle File(CreateFileW(Stream.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL));
    if (!File.IsValid())
        return 0;
    DWORD Size = GetFileSize(File.Get(), NULL);
    if (Size == INVALID_FILE_SIZE || Size > MapStreamMaxBytes)
        return 0;
    // The extra zero bytes end the text even when the stream fills the rest of the buffer; the
    // short form's parser depends on that.
    std::vector<char> Text(Size + 2, 0);
    DWORD Read = 0;
    if (!ReadFile(File.Get(), Text.data(), Size, &Read, NULL))
        return 0;
    return ParseXmlForm(Text.data(), Read, info) || ParseShortForm(Text.data(), info) ? 1 : 0;
}
