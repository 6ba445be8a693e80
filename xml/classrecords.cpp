/*
 * Turns the definition of a custom class into a binary record at the end of an XML parser's
 * output, and keeps the client registry in step with it. WriteClassRecord leads: it finds or
 * registers the type number, stores the label, opens an editor on an empty block, adds the class's
 * properties and definition lines, and serialises the result. The registry holds type numbers
 * under Maps, labels under Names, and base name and flags under the class's own key. Numbering
 * runs under a named mutex because other processes share that registry.
 */
#include "xml/classrecords.h"

#include "xml/textcells.h"
#include "xml/xmlparser.h"

#include "support/gmttime.h"
#include "support/records/itemhandle.h"
#include "support/regkey.h"

#include <string>
#include <vector>

namespace {
const WCHAR MapsPath[] = u"LVSUP\\CustomTypes\\Maps";
const WCHAR NamesPath[] = u"LVSUP\\CustomTypes\\Names";
// Read the highest number and write the next under one lock of the user's,
// so that processes and threads never hand out one number twice.
const WCHAR NumberingMutex[] = u"LvsupCustomTypesNumbering";

// A client key whose handle the registry calls below need.
class ClientKey : public LVClientRegistryKey {
public:
    using LVClientRegistryKey::LVClientRegistryKey;
    HKEY Handle() const { return m_key; }
};

// Holds the mutex from construction to the end of the scope. A mutex belongs to the thread that
// waited for it, so the object must be destroyed on the thread that made it.
class NumberingLock {
public:
    NumberingLock() : m_mutex(CreateMutexW(NULL, FALSE, NumberingMutex))
    {
        // The wait also ends with ownership when an earlier holder died without releasing the
        // mutex.
        if (m_mutex != NULL)
            WaitForSingleObject(m_mutex, INFINITE);
    }
    ~NumberingLock()
    {
        if (m_mutex != NULL) {
            ReleaseMutex(m_mutex);
            CloseHandle(m_mutex);
        }
    }
    // A copy would release and close the same handle a second time.
    NumberingLock(const NumberingLock&) = delete;
    NumberingLock& operator=(const NumberingLock&) = delete;

private:
    HANDLE m_mutex;
};

// Maps and Names both use this key as the value name, so a class's number and label are found by
// the same handle. NULL is treated as empty text.
std::u16string ClassKeyName(const WCHAR* classHandle)
{
    WCHAR Key[CustomClassKeyChars];
    LVXITEM_StringHandleOfCustomClass::MakeKey(classHandle != NULL ? classHandle : u"", Key);
    return Key;
}

// Tabs and vertical tabs of a definition field stand for commas and semicolons.
std::u16string Restore(std::u16string field)
{
    // Must run after the line is cut at its commas; a comma restored earlier would be taken for a
    // separator and shift the fields after it.
    for (char16_t& C : field) {
        if (C == u'\t')
            C = u',';
        else if (C == u'\v')
            C = u';';
    }
    return field;
}

// Empty entries are kept so that positions hold: "0,Size,,Integer" gives four fields, the third
// one empty. Empty text gives one empty entry, so the result has at least one.
std::vector<std::u16string> Split(const std::u16string& field, char16_t separator)
{
    std::vector<std::u16string> Entries;
    size_t Start = 0;
    for (;;) {
        size_t End = field.find(separator, Start);
        Entries.push_back(field.substr(Start, End == std::u16string::npos ? std::u16string::npos : End - Start));
        if (End == std::u16string::npos)
            return Entries;
        Start = End + 1;
    }
}

void AddDate(LvxInfoEditor* editor, LvxValueList* list, const WCHAR* text, bool httpDate)
{
    SYSTEMTIME Date = {};
    if (httpDate)
        LvsupGMT3(&Date).ParseHttpDate(text);
    else
        LvsupGMT3(&Date).ParseDateText(text);
    // Starts at zero so that a date that can't be converted still yields a defined value. The
    // 64-bit time is passed as two halves, the high one first.
    FILETIME Time = {0, 0};
    SystemTimeToFileTime(&Date, &Time);
    LvxInfoEditor_AddRange(editor, list, Time.dwHighDateTime, Time.dwLowDateTime);
}

// An empty record of the class's type.
LvxInfoEditor* OpenClassRecord(int type, BYTE*& block)
{
    // On success the caller owns both the editor and the block, and AppendAndClose ends both. On
    // failure neither is left.
    if (LvxInfo_NewEmpty(&block) != S_OK)
        return NULL;
    // The type goes straight into the block, before the editor is opened on it.
    Lvx_Put16(block + LvxAtClass, (WORD)type);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(block);
    if (Editor == NULL) {
        GlobalFree(block);
        block = NULL;
    }
    return Editor;
}

// Serialising replaces the block the editor was opened on; the record goes
// to the end of the reader's output, dropped when it does not fit.
void AppendAndClose(CXmlParser& reader, LvxInfoEditor* editor, BYTE* block)
{
    // Takes the address of block, so the free below applies to the current block. Editor and block
    // are released even when serialising fails; the output then gets nothing.
    HRESULT Hr = LvxInfoEditor_Serialise(editor, &block);
    LvxInfoEditor_Close(editor);
    if (SUCCEEDED(Hr))
        reader.AppendBytes(block, LvxInfoBlock_Size(block));
    GlobalFree(block);
}

void AddStrings(LvxInfoEditor* editor, const WCHAR* name, const WCHAR* const* texts, int count)
{
    // A property the record already has is reused rather than added twice.
    LvxProperty* Property = LvxInfoEditor_FindProperty(editor, name);
    if (Property == NULL)
        Property = LvxInfoEditor_NewProperty(editor, name);
    LvxValueList* List = Property != NULL ? LvxInfoEditor_AddProperty(editor, Property, LvxGroupValues) : NULL;
    if (List == NULL)
        return;
    // Emptied first, so the texts replace earlier values. With a count of 0 the property stays,
    // with an empty list.
    LvxInfoEditor_EmptyValueList(editor, List);
    for (int i = 0; i < count; i++)
        LvxInfoEditor_AddString(editor, List, texts[i] != NULL ? texts[i] : u"");
}
}

// Case is ignored, and NULL or an unlisted name gives 0. AddDefinitionProperty switches on these
// numbers, so both places must change together.
int PropTypeFromName(const WCHAR* name)
{
    static const struct {
        const WCHAR* Name;
        int Type;
    } Types[] = {{u"String", 1}, {u"Text", 2},  {u"URL", 3},      {u"Boolean", 4},          {u"Integer", 5},
                 {u"Float", 6},  {u"Menu", 7},  {u"Date", 8},     {u"Email", 9},            {u"Password", 10},
                 {u"HandleReference", 12},      {u"File", 14},    {u"HandleList", 19}};
    for (const auto& T : Types) {
        if (name != NULL && _wcsicmp(name, T.Name) == 0)
            return T.Type;
    }
    return 0;
}

// Returns 0 when the registry fails, leaving *localType untouched, so a caller who reads it must
// preset it. A class that gets no number still returns 1, with ItemClassUnknown.
int RegisterCustomType(const WCHAR* classHandle, int* localType)
{
    std::u16string Key = ClassKeyName(classHandle);
    // Held until return, so that the lookup, the search for the highest number and the write form
    // one step.
    NumberingLock Lock;
    ClientKey Maps(MapsPath);
    LSTATUS Status = Maps.Open(KEY_READ | KEY_WRITE);
    // A key just created has no values, so both the lookup and the enumeration are skipped and
    // numbering starts at 1.
    bool Fresh = false;
    if (Status == ERROR_FILE_NOT_FOUND) {
        Status = Maps.Create();
        Fresh = true;
    }
    if (Status != ERROR_SUCCESS)
        return 0;
    DWORD Existing = 0;
    // A class that already has an entry keeps its number.
    if (Fresh || Maps.QueryValue(Key.c_str(), &Existing) != ERROR_SUCCESS) {
        DWORD Candidate = 1;
        for (DWORD Index = 0; !Fresh && Index < CustomTypeNumbers; Index++) {
            WCHAR Name[CustomClassKeyChars];
            DWORD NameChars = CustomClassKeyChars, Type = 0, Number = 0, Bytes = sizeof Number;
            if (RegEnumValueW(Maps.Handle(), Index, Name, &NameChars, NULL, &Type, (BYTE*)&Number, &Bytes) !=
                ERROR_SUCCESS)
                break;
            // Ends one above the highest number in use: entries 3 and 7 give 8. Gaps are not
            // filled.
            if (Type == REG_DWORD && Number >= Candidate)
                Candidate = Number + 1;
        }
        // Types end at 255: a class past the last number stays unnumbered.
        if (Candidate > CustomTypeNumbers) {
            *localType = ItemClassUnknown;
            return 1;
        }
        if (RegSetValueExW(Maps.Handle(), Key.c_str(), 0, REG_DWORD, (const BYTE*)&Candidate, sizeof Candidate) !=
            ERROR_SUCCESS)
            return 0;
    }
    Maps.Close();
    // The type is looked up by the class handle, not taken from Candidate, and counts as a custom
    // type just from 33 to 255.
    int Type = LVXITEM_StringHandleOfCustomClass(classHandle).GetType();
    *localType = Type >= 33 && Type <= 255 ? Type : ItemClassUnknown;
    return 1;
}

int WriteCustomTypeLabel(const WCHAR* classHandle, const WCHAR* label)
{
    std::u16string Key = ClassKeyName(classHandle);
    ClientKey Names(NamesPath);
    if (Names.Open(KEY_READ | KEY_WRITE) != ERROR_SUCCESS && Names.Create() != ERROR_SUCCESS)
        return 0;
    WString ClassName;
    // The class name is the part before the first dash: "Memo-12" gives "Memo". The handle must
    // not be NULL here.
    const WCHAR* Dash = wcschr(classHandle, u'-');
    ClassName.AssignCount(classHandle, Dash != NULL ? (int)(Dash - classHandle) : (int)wcslen(classHandle));
    // A label that is empty or merely repeats the class name, in whatever case, is not stored, and
    // an older one is removed. There may be none to remove, so the result is not checked.
    if (label == NULL || *label == 0 || ClassName.CompareNoCase(label) == 0)
        RegDeleteValueW(Names.Handle(), Key.c_str());
    else
        Names.SetString(label, Key.c_str());
    return 1;
}

bool WriteClassFlags(const WCHAR* classKey, int legalCount, const WCHAR* const* legalChildren)
{
    // No key means nothing to write, which counts as success here; WriteClassBaseName returns
    // false instead, since its caller goes on to register the class on true.
    if (classKey == NULL || *classKey == 0)
        return true;
    ClientKey Class(classKey);
    if (Class.Open(KEY_READ | KEY_WRITE) != ERROR_SUCCESS && Class.Create() != ERROR_SUCCESS)
        return false;
    DWORD Flags = 0;
    if (legalCount > 0) {
        // No legal children give 0. Otherwise the first child alone decides: "Version",
        // "Rendition" or "ContElem", spelled exactly so, gives 2, and another name gives 3.
        Flags = 2;
        const WCHAR* First = legalChildren[0] != NULL ? legalChildren[0] : u"";
        if (wcscmp(First, u"Version") != 0 && wcscmp(First, u"Rendition") != 0 && wcscmp(First, u"ContElem") != 0)
            Flags |= 1;
    }
    Class.SetDword(u"Flags", Flags);
    return true;
}

bool WriteClassBaseName(const WCHAR* classKey, const WCHAR* baseName)
{
    if (classKey == NULL || *classKey == 0)
        return false;
    ClientKey Class(classKey);
    if (Class.Open(KEY_READ | KEY_WRITE) != ERROR_SUCCESS && Class.Create() != ERROR_SUCCESS)
        return false;
    // The NULL name addresses the key's default value. It is read back below, so true means that
    // the base name is really there.
    Class.SetString(baseName, NULL);
    WCHAR Check[CustomClassNameChars + 1] = {};
    return Class.QueryString(NULL, CustomClassNameChars + 1, Check) == ERROR_SUCCESS;
}

void AddDefinitionProperty(LvxInfoEditor* editor, const WCHAR* line, DefinitionFields fields)
{
    if (editor == NULL || line == NULL)
        return;
    std::vector<std::u16string> Fields = Split(line, u',');
    // Flags, then the Name, then fields 2 to 16.
    if (Fields.size() < 2)
        return;
    std::u16string Name = Restore(Fields[1]);
    LvxProperty* Property = LvxInfoEditor_FindProperty(editor, Name.c_str());
    if (Property == NULL)
        Property = LvxInfoEditor_NewProperty(editor, Name.c_str());
    if (Property == NULL)
        return;
    // Indexed by field position: field 3, the type, goes to list 0x1 and field 9, the defaults, to
    // 0x200. The first two places are unused, as the flags and the Name have no list.
    static const LONG Kinds[17] = {0, 0, 0x4, 0x1, 0x20, 0x40, 0x80, 0x100, 0x1000, 0x200, 0x400, 0x800,
                                   0x8, 0x2000, 0x4000, 0x8000, 0x10000};
    // Set by fields 3 and 5 and read by fields 9 to 11, so the fields must be handled in ascending
    // order.
    int Type = 0;
    bool NumberAsText = false;
    // The flags' one bit says the default dates are in RFC 1123 form.
    bool HttpDates = Name == u"getlastmodified" || Fields[0] == u"1";
    const size_t Last = fields == DefinitionFields::All ? 16 : 12;
    for (size_t Position = 2; Position <= Last && Position < Fields.size(); Position++) {
        // An empty field is passed over before AddProperty, so it creates no list and leaves one
        // already there untouched.
        std::u16string Field = Restore(Fields[Position]);
        if (Field.empty())
            continue;
        LvxValueList* List = LvxInfoEditor_AddProperty(editor, Property, Kinds[Position]);
        if (List == NULL)
            continue;
        LvxInfoEditor_EmptyValueList(editor, List);
        const WCHAR* Value = Field.c_str();
        switch (Position) {
        case 3:
            Type = PropTypeFromName(Value);
            // These two names are not in the type table and are stored as type 0; their limits in
            // fields 10 and 11 are then kept as text.
            NumberAsText = fields == DefinitionFields::All && Type == 0 && (Field == u"BigDecimal" || Field == u"Long");
            LvxInfoEditor_AddInt(editor, List, Type);
            break;
        case 5:
            // A leading "1" here cancels that, and fields 10 and 11 of such a property then get an
            // empty list.
            if (Field[0] == u'1')
                NumberAsText = false;
            LvxInfoEditor_AddInt(editor, List, Text_ToLong(Value));
            break;
        case 6: case 7: case 8: case 13: case 14: case 15:
            LvxInfoEditor_AddInt(editor, List, Text_ToLong(Value));
            break;
        // Default values, converted by type: "1;2;3" for an Integer adds three numbers. Types
        // without a case, such as Email, leave the list empty.
        case 9:
            for (const std::u16string& Entry : Split(Field, u';')) {
                switch (Type) {
                case 1: case 2: case 3: case 7: case 14: LvxInfoEditor_AddString(editor, List, Entry.c_str()); break;
                case 4: case 5: LvxInfoEditor_AddInt(editor, List, Text_ToLong(Entry.c_str())); break;
                case 6: LvxInfoEditor_AddDouble(editor, List, Text_ToDouble(Entry.c_str())); break;
                case 8: AddDate(editor, List, Entry.c_str(), HttpDates); break;
                default: break;
                }
            }
            break;
        case 10:
        case 11:
            // Types 1, 3, 5 and 9 take a whole number and Float a double; a type not named here
            // leaves the list empty.
            if (Type == 0 && NumberAsText)
                LvxInfoEditor_AddString(editor, List, Value);
            else if (Type == 1 || Type == 3 || Type == 5 || Type == 9)
                LvxInfoEditor_AddInt(editor, List, Text_ToLong(Value));
            else if (Type == 6)
                LvxInfoEditor_AddDouble(editor, List, Text_ToDouble(Value));
            break;
        case 12:
            for (const std::u16string& Entry : Split(Field, u';')) {
                // Empty entries are dropped, unlike in field 9: "a;;b" adds two texts.
                if (!Entry.empty())
                    LvxInfoEditor_AddString(editor, List, Entry.c_str());
            }
            break;
        // Reached by fields 2, 4 and 16, which are stored as plain text.
        default:
            LvxInfoEditor_AddString(editor, List, Value);
            break;
        }
    }
}

int WriteClassRecord(CXmlParser& reader, const WCHAR* className, const WCHAR* label, const WCHAR* baseName,
                     const WCHAR* const* legalChildren, int legalCount, const WCHAR* const* definitions,
                     int definitionCount)
{
    const WCHAR* Label = label != NULL ? label : u"";
    int Type = LVXITEM_StringHandleOfCustomClass(className).GetType();
    // A class without a number is registered first, and its label is written once it has one. If
    // that fails, Type stays unknown and the record is still made.
    if (Type == ItemClassUnknown) {
        int Local = ItemClassUnknown;
        if (RegisterCustomType(className, &Local) && Local != ItemClassUnknown) {
            Type = Local;
            WriteCustomTypeLabel(className, Label);
        }
    } else if (Type >= 33 && Type <= 255) {
        WriteCustomTypeLabel(className, Label);
    }
    BYTE* Block = NULL;
    LvxInfoEditor* Editor = OpenClassRecord(Type, Block);
    if (Editor == NULL)
        return 1;
    // Without a type number the record has to carry the class name itself.
    if (Type == ItemClassUnknown)
        AddStrings(Editor, u"Class Name", &className, 1);
    if (*Label != 0)
        AddStrings(Editor, u"Class Label", &Label, 1);
    CustomClassKeyPath Key;
    // The key depends on the class and on the reader's source name. Without one, the record is
    // still written but the base name and flags don't reach the registry.
    bool HaveKey = LVXITEM_StringHandle::ClassKeyFromPath(Key, className, reader.SourceName.GetText()) != 0;
    // A class named as its own base has none to record.
    if (baseName != NULL && *baseName != 0 && _wcsicmp(baseName, className) != 0) {
        AddStrings(Editor, u"Base Name", &baseName, 1);
        int Local;
        // Registered once the base name reads back from the key. The number in Local is not used.
        if (HaveKey && WriteClassBaseName(Key.Path, baseName))
            RegisterCustomType(className, &Local);
    }
    // Added even with no children, which leaves an empty list in the record.
    AddStrings(Editor, u"Legal Children", legalChildren, legalCount);
    if (HaveKey)
        WriteClassFlags(Key.Path, legalCount, legalChildren);
    for (int i = 0; i < definitionCount; i++) {
        if (definitions[i] != NULL)
            AddDefinitionProperty(Editor, definitions[i]);
    }
    AppendAndClose(reader, Editor, Block);
    return 1;
}

// The record has the unknown class type and this one property. Unlike WriteClassRecord, it returns
// 0 when no record could be opened.
int WriteSchemaVersionRecord(CXmlParser& reader, const WCHAR* version)
{
    BYTE* Block = NULL;
    LvxInfoEditor* Editor = OpenClassRecord(ItemClassUnknown, Block);
    if (Editor == NULL)
        return 0;
    AddStrings(Editor, u"Schema Version", &version, 1);
    AppendAndClose(reader, Editor, Block);
    return 1;
}
