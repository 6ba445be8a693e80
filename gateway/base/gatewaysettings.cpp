/*
 * Keeps the settings of a gateway client as plain fields behind COM get and put methods. The
 * constructor fills them from the registry and the application's options; afterwards callers
 * change them one at a time, by a mode word, or with a settings text. Two tables carry much of the
 * work: QueriedTypes gives the meaning of each place in QueriedPropertyIDs, and ModeBits ties bits
 * to switches. Save and Load share one text format, written by AppendElement and read by
 * ParseSettingsText. Both also reach into the application object, so loading a text can change
 * options and logging for everything that uses it.
 */
#include "gateway/base/gatewaysettings.h"
#include "outside.h"

#include "gateway/base/gatewayapp.h"
#include "gateway/base/propertyids.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/regkey.h"

#include <string>
#include <vector>

// {B64E98B2-2AAD-11D4-9A2C-00A0CC33613B}
const IID IID_GatewaySettingsObject = {0xB64E98B2, 0x2AAD, 0x11D4, {0x9A, 0x2C, 0x00, 0xA0, 0xCC, 0x33, 0x61, 0x3B}};

namespace {


// Item type, default word and the class tag a reset keeps, in the order
// of the table of words.
struct QueriedType {
    // QueriedWord searches by this number, since item types have gaps and do not match the row's
    // position throughout.
    LONG ItemType;
    // The word a new object starts with.
    DWORD Default;
    // Sits in the top four bits of the word; the 28 bits below it stand for single properties.
    DWORD Tag;
};
// Row i describes QueriedPropertyIDs[i], so rows and words must stay in step. Type 14 is in row
// 11, for example. Where a default is not 0 and the row has a tag, the default already contains
// it: 0x40000010 is the tag 0x40000000 with property bit 0x10.
const QueriedType QueriedTypes[GatewaySettings_ItemTypeCount] = {
    {0, 0x001D07F6, 0},           {1, 0, 0xE0000000},           {2, 0x40000010, 0x40000000},
    {3, 0x80001C56, 0x80000000},  {4, 0, 0},                    {5, 0x20000010, 0x20000000},
    {6, 0xC0000012, 0xC0000000},  {7, 0xA0000002, 0xA0000000},  {8, 0, 0xD0000000},
    {9, 0, 0x50000000},           {10, 0x300001FE, 0x30000000}, {14, 0x10000006, 0x10000000},
    {15, 0x90000002, 0x90000000}, {20, 0, 0x70000000},
};

// The switches of the handler's mode word. Inverse: the bit is set while
// the switch is off. SetOnly: taken by SetOptionFlags, never reported.
struct ModeBit {
    DWORD Bit;
    // A pointer to member, so one constant table serves every object; it is applied with
    // this->*Mode.Switch.
    LONG CGatewaySettings::*Switch;
    bool Inverse;
    bool SetOnly;
};
// A new switch needs just a row here, because GetOptionFlags and SetOptionFlags both walk this
// table. These bits are not those of the application's options: PromptOnDownloadNameClash is 0x200
// here but 0x1000000 there.
const ModeBit ModeBits[] = {
    {0x1, &CGatewaySettings::Silent, false, false},
    {0x2, &CGatewaySettings::UseProxy, false, false},
    {0x4, &CGatewaySettings::IgnoreMIMEType, true, false},
    {0x8, &CGatewaySettings::AddLVCGI, false, false},
    {0x10, &CGatewaySettings::MemorizeUser, false, false},
    {0x20, &CGatewaySettings::VirtualRoot, false, false},
    {0x40, &CGatewaySettings::EnableCache, false, false},
    {0x200, &CGatewaySettings::PromptOnDownloadNameClash, false, false},
    {0x400, &CGatewaySettings::PromptOnUploadNameClash, false, false},
    {0x800, &CGatewaySettings::UploadAlwaysAsNewDoc, false, false},
    {0x1000, &CGatewaySettings::AlternateHandler, false, false},
    {0x2000, &CGatewaySettings::SaveProfile, false, false},
    {0x8000, &CGatewaySettings::DontChangePassword, false, true},
    {0x10000, &CGatewaySettings::NoErrorDialog, false, false},
    {0x20000, &CGatewaySettings::RenameFirstReplicate, false, false},
    {0x200000, &CGatewaySettings::AutoSetWWWAuth, false, false},
    {0x400000, &CGatewaySettings::CopyAllVersions, false, false},
    {0x1000000, &CGatewaySettings::NoServerStatusQuery, false, false},
    {0x2000000, &CGatewaySettings::Asynchronous, false, false},
    {0x8000000, &CGatewaySettings::Unnamed, false, true},
    {0x80000000, &CGatewaySettings::LoadDefaultProps, false, false},
};

// Both limits count characters without the terminator, so buffers are made one longer.
constexpr int FileFilterLimit = 15;
constexpr int LanguageTagLimit = 39;

// Option bits that the settings text carries.
constexpr DWORD SocketOption = 0x80000000;
// These are bits of the application's option word. The TransportOptions number in the text uses
// other ones: the proxy option is 0x2 here and 0x20 there.
constexpr DWORD ProxyOption = 0x2;
constexpr DWORD ReuseOption = 0x1;
constexpr DWORD HttpDumpOption = 0x1000;

// Hands out a new BSTR that the caller must free. A null text comes back as an empty string, so
// NULL in *out means that memory ran out.
HRESULT CopyText(const WCHAR* text, BSTR* out)
{
    if (out == NULL)
        return E_POINTER;
    *out = SysAllocString(text != NULL ? text : u"");
    return *out != NULL ? S_OK : E_OUTOFMEMORY;
}

// The item type a VARIANT names: missing or empty is type 0. FALSE for
// another type of VARIANT.
BOOL ItemTypeOf(const VARIANT& value, LONG* type)
{
    // An optional argument that was left out arrives as VT_ERROR, which is why it counts as type 0
    // here. *type is left untouched when the answer is FALSE.
    switch (value.vt) {
    case VT_EMPTY:
    case VT_ERROR:
        *type = 0;
        return TRUE;
    case VT_I2:
        *type = value.iVal;
        return TRUE;
    case VT_I4:
        *type = value.lVal;
        return TRUE;
    default:
        return FALSE;
    }
}

// One element "<name flags=N><![CDATA[text]]></name>" of a settings text.
struct SettingsElement {
    std::u16string Name;
    std::u16string Text;
    // Tells "flags=0" apart from an element without flags; Load treats the two differently.
    bool HasFlags = false;
    DWORD Flags = 0;
};

// The CDATA text that starts at pos (after "<![CDATA["): sections split
// around "]]>" are joined again. npos when it does not end.
size_t ReadCdata(const std::u16string& text, size_t pos, std::u16string& out)
{
    // Undoes the split made by AppendElement. For "a]]]]><![CDATA[>b]]>" the first "]]>" is at 3,
    // which yields "a]]"; an opening follows directly, so the next section adds ">b", and the
    // result is "a]]>b".
    static const std::u16string Open = u"<![CDATA[";
    while (true) {
        size_t End = text.find(u"]]>", pos);
        if (End == std::u16string::npos)
            return std::u16string::npos;
        out += text.substr(pos, End - pos);
        pos = End + 3;
        // pos is at most the length of the text here, so compare does not throw; at the very end
        // it finds no opening and the text is complete.
        if (text.compare(pos, Open.size(), Open) != 0)
            return pos;
        pos += Open.size();
    }
}

// The elements of a settings text in their sequence; FALSE when one is
// malformed (the elements before it are kept).
BOOL ParseSettingsText(const std::u16string& text, std::vector<SettingsElement>& out)
{
    // Reads one element per round of the loop and accepts just the narrow form that AppendElement
    // writes, with white space allowed between elements. An empty text is well formed and gives no
    // elements.
    static const std::u16string Open = u"<![CDATA[";
    size_t Pos = 0;
    while (true) {
        while (Pos < text.size() && (text[Pos] == u' ' || text[Pos] == u'\r' || text[Pos] == u'\n' || text[Pos] == u'\t'))
            Pos++;
        if (Pos >= text.size())
            return TRUE;
        if (text[Pos] != u'<')
            return FALSE;
        // The name ends at the first blank or at ">", so "<LogFolder>" without flags is accepted
        // as well.
        size_t NameEnd = text.find_first_of(u" >", Pos + 1);
        if (NameEnd == std::u16string::npos)
            return FALSE;
        SettingsElement Element;
        Element.Name = text.substr(Pos + 1, NameEnd - Pos - 1);
        // The tag ends at the first ">" after the name, so an attribute cannot contain that
        // character.
        size_t TagEnd = text.find(u'>', NameEnd);
        if (TagEnd == std::u16string::npos)
            return FALSE;
        std::u16string Attributes = text.substr(NameEnd, TagEnd - NameEnd);
        size_t Flags = Attributes.find(u"flags=");
        if (Flags != std::u16string::npos) {
            Element.HasFlags = true;
            // Reads plain decimal digits without quotes and stops at the first other character:
            // "flags=34" gives 3, then 3 * 10 + 4 = 34. A number too large for a DWORD wraps
            // around.
            for (size_t i = Flags + 6; i < Attributes.size() && Attributes[i] >= u'0' && Attributes[i] <= u'9'; i++)
                Element.Flags = Element.Flags * 10 + (DWORD)(Attributes[i] - u'0');
        }
        Pos = TagEnd + 1;
        // The text section must follow the tag at once; even a blank between them makes the
        // element malformed.
        if (text.compare(Pos, Open.size(), Open) != 0)
            return FALSE;
        Pos = ReadCdata(text, Pos + Open.size(), Element.Text);
        std::u16string Closing = u"</" + Element.Name + u">";
        // npos has to be tested first, because compare throws when its start lies beyond the end
        // of the text.
        if (Pos == std::u16string::npos || text.compare(Pos, Closing.size(), Closing) != 0)
            return FALSE;
        Pos += Closing.size();
        // An element is added only after its closing tag has matched, so the list holds complete
        // elements even when FALSE is returned later.
        out.push_back(Element);
    }
}

// "<name flags=N><![CDATA[text]]></name>" with "]]>" of the text split
// across two sections.
void AppendElement(std::u16string& out, const WCHAR* name, const WCHAR* text, DWORD flags)
{
    std::u16string Text = text != NULL ? text : u"";
    // The three characters are replaced by fifteen, and the search goes on behind them. Without
    // that step it would find the "]]>" inside the replacement and never come to an end.
    for (size_t At = 0; (At = Text.find(u"]]>", At)) != std::u16string::npos; At += 15)
        Text.replace(At, 3, u"]]]]><![CDATA[>");
    WString Flags;
    // Written in decimal because the parser reads decimal digits.
    Flags.Format(u"%u", flags);
    out += u"<";
    out += name;
    out += u" flags=";
    out += Flags.GetText();
    out += u"><![CDATA[";
    out += Text;
    out += u"]]></";
    out += name;
    out += u">";
}

}  // namespace

// Uses the module's own application object where the caller names none.
CGatewaySettings::CGatewaySettings() : CGatewaySettings(GatewayApp) {}

// Keeps a reference to app, so app must live longer than this object.
CGatewaySettings::CGatewaySettings(CLVGatewayApp& app) : m_app(app)
{
    // The destructor clears this VARIANT and a put copies over it; both need it to hold a valid
    // type from the start.
    VariantInit(&LoadDefaultPropsCriteria);
    // A new object starts with the defaults. ResetQueriedPropertyIDs later puts in the bare tags
    // instead, so a reset does not lead back to this state.
    for (int i = 0; i < GatewaySettings_ItemTypeCount; i++)
        QueriedPropertyIDs[i] = QueriedTypes[i].Default;
    LVClientRegistryKey Key(u"LvOstra\\Settings");
    // One buffer serves both texts and is sized for the longer one. The filter is read with its
    // own smaller limit, so no more than its 15 characters are taken.
    WCHAR Text[LanguageTagLimit + 1];
    Key.QueryStringDefault(Text, LanguageTagLimit + 1, u"LangTag", u"*");
    LanguageTag.Assign(Text);
    Key.QueryStringDefault(Text, FileFilterLimit + 1, u"UploadFileFilter", u"\\*.*");
    FileFilter.Assign(Text);
    DefNewFileMaxVersions = Key.QueryDword(u"DefNewFileMaxVersions", 4);
    CacheExpireMinutes = Key.QueryDword(u"CacheExpireMinutes", 5);
    TransmissionTimeOut = Key.QueryDword(u"SocketSendTimeOut", 10000);
    TransmissionBufferSize = Key.QueryDword(u"SocketTxBuffer", 32768);
    ReceptionTimeOut = Key.QueryDword(u"ReceiveTimeOut", 60000);
    TransmissionPause = Key.QueryDword(u"SocketSendPause", 0);
    HttpRequestTimeout = Key.QueryDword(u"HttpRequestTimeOut", 0);
    // The options are read once, here. A later change to them does not reach the switches of an
    // object that already exists.
    GatewayOptions& Options = m_app.Options();
    IgnoreMIMEType = Options.IsOn(0x100000);
    AutoSetWWWAuth = Options.IsOn(0x800000);
    PromptOnDownloadNameClash = Options.IsOn(0x1000000);
    PromptOnUploadNameClash = Options.IsOn(0x2000000);
    UploadAlwaysAsNewDoc = Options.IsOn(0x4000000);
    EnableCache = Options.IsOn(0x8000000);
}

// Gives back what the object owns: the VARIANT, the custom names, the references to other objects
// and the strings.
CGatewaySettings::~CGatewaySettings()
{
    VariantClear(&LoadDefaultPropsCriteria);
    ResetQueriedPropertyIDs();
    if (m_queried != NULL) {
        // Callers may hold references to the list and keep it alive after this object. Clearing
        // its pointer first keeps it from writing back into settings that no longer exist.
        m_queried->Settings = NULL;
        m_queried->Release();
    }
    // The cast gives all four pointers one type, which the braced list needs. Each of them may be
    // NULL.
    for (IUnknown* Held : {m_statusObject, m_errorReportObject, m_nameConflictResolver,
                           static_cast<IUnknown*>(AttachedSearchRequest)})
        if (Held != NULL)
            Held->Release();
    // SysFreeString accepts NULL, so strings that were not set need no test.
    SysFreeString(LoadablePropsStore);
    SysFreeString(WebLoginResponse);
    SysFreeString(ClassScope);
}

// Builds the mode word from the switches as they are now. The SetOnly rows are left out, so a word
// read here and passed to SetOptionFlags with a full mask would switch those two off.
DWORD CGatewaySettings::GetOptionFlags() const
{
    DWORD Flags = 0;
    for (const ModeBit& Mode : ModeBits) {
        if (Mode.SetOnly)
            continue;
        bool On = (this->*Mode.Switch) != 0;
        // A plain switch sets its bit when on, an inverse one when off. With IgnoreMIMEType at 0,
        // false != true holds and bit 0x4 is set.
        if (On != Mode.Inverse)
            Flags |= Mode.Bit;
    }
    return Flags;
}

// Changes just the switches whose bits are in mask; bits without a row in the table are ignored.
void CGatewaySettings::SetOptionFlags(DWORD flags, DWORD mask)
{
    for (const ModeBit& Mode : ModeBits) {
        if (!(mask & Mode.Bit))
            continue;
        bool Set = (flags & Mode.Bit) != 0;
        // Example with mask 0x6 and flags 0x2: UseProxy becomes 1; bit 0x4 is clear and its row is
        // inverse, so IgnoreMIMEType becomes 1 as well.
        this->*Mode.Switch = Set != Mode.Inverse ? 1 : 0;
    }
}

// While TaskMark is set, results and lists go to a stream whatever was chosen. The stored choice
// is not touched, and the property getters go on reporting it.
LVX_STGMEDIUM CGatewaySettings::GetResultStorageMedium() const { return TaskMark ? STGMEDIUM_STREAM : ResultMedium; }
LVX_STGMEDIUM CGatewaySettings::GetListStorageMedium() const { return TaskMark ? STGMEDIUM_STREAM : ListMedium; }

// Forgets the chosen media but not the paths: ResultFile and ListFile keep their text.
void CGatewaySettings::ResetStorageMedia()
{
    ResultMedium = STGMEDIUM_UNKNOWN;
    ListMedium = STGMEDIUM_UNKNOWN;
}

// Copies a fixed selection of fields, not the whole object; what is not named here stays as it is
// in target.
void CGatewaySettings::CopyConnectionOptions(CGatewaySettings& target) const
{
    target.Silent = Silent;
    target.NoErrorDialog = NoErrorDialog;
    target.EnableCache = EnableCache;
    target.RenameFirstReplicate = RenameFirstReplicate;
    target.CopyAllVersions = CopyAllVersions;
    target.LoadablePropIdsCore = LoadablePropIdsCore;
    target.LoadablePropIds = LoadablePropIds;
    // An unset or empty store is not copied, so target then keeps its own. SysStringLen gives 0
    // for NULL, and target gets a string of its own to free.
    if (SysStringLen(LoadablePropsStore) != 0) {
        SysFreeString(target.LoadablePropsStore);
        target.LoadablePropsStore = SysAllocString(LoadablePropsStore);
    }
}

// Leaves each word with its tag and no property bits, so no single property is asked for any more.
void CGatewaySettings::ResetQueriedPropertyIDs()
{
    for (int i = 0; i < GatewaySettings_ItemTypeCount; i++)
        QueriedPropertyIDs[i] = QueriedTypes[i].Tag;
    delete CustomPropertyNames;
    // The destructor calls this method too, so the pointer must not be left pointing at the
    // deleted object.
    CustomPropertyNames = NULL;
}

// Returns a pointer into the array, so callers can read and write the word in place, or NULL for a
// type without a row, such as 11.
DWORD* CGatewaySettings::QueriedWord(LONG itemType)
{
    for (int i = 0; i < GatewaySettings_ItemTypeCount; i++)
        if (QueriedTypes[i].ItemType == itemType)
            return &QueriedPropertyIDs[i];
    return NULL;
}

// Makes a getter and a setter for a field that has the same name as the property. The setter
// stores any value without checking its range; the cast in the getter lets the same body serve
// numbers and enumerations.
#define GATEWAYSETTINGS_PLAIN(name, type)                \
    HRESULT CGatewaySettings::get_##name(type* value)    \
    {                                                    \
        if (value == NULL)                               \
            return E_POINTER;                            \
        *value = (type)name;                             \
        return S_OK;                                     \
    }                                                    \
    HRESULT CGatewaySettings::put_##name(type value)     \
    {                                                    \
        name = value;                                    \
        return S_OK;                                     \
    }
GATEWAYSETTINGS_PLAIN(Silent, LONG)
GATEWAYSETTINGS_PLAIN(NoErrorDialog, LONG)
GATEWAYSETTINGS_PLAIN(EnableCache, LONG)
GATEWAYSETTINGS_PLAIN(NoServerStatusQuery, LONG)
GATEWAYSETTINGS_PLAIN(Asynchronous, LONG)
GATEWAYSETTINGS_PLAIN(AddLVCGI, LONG)
GATEWAYSETTINGS_PLAIN(IgnoreMIMEType, LONG)
GATEWAYSETTINGS_PLAIN(PromptOnDownloadNameClash, LONG)
GATEWAYSETTINGS_PLAIN(PromptOnUploadNameClash, LONG)
GATEWAYSETTINGS_PLAIN(UploadAlwaysAsNewDoc, LONG)
GATEWAYSETTINGS_PLAIN(RenameFirstReplicate, LONG)
GATEWAYSETTINGS_PLAIN(AutoSetWWWAuth, LONG)
GATEWAYSETTINGS_PLAIN(LoadDefaultProps, LONG)
GATEWAYSETTINGS_PLAIN(CopyAllVersions, LONG)
GATEWAYSETTINGS_PLAIN(DontChangePassword, LONG)
GATEWAYSETTINGS_PLAIN(ErrorDisplayStatus, LVX_ERRDISP)
GATEWAYSETTINGS_PLAIN(ClassScopeRestriction, LVX_CLASSSCOPERESTRICTION)
#undef GATEWAYSETTINGS_PLAIN

#define GATEWAYSETTINGS_NUMBER(name)                     \
    HRESULT CGatewaySettings::get_##name(LONG* value)    \
    {                                                    \
        if (value == NULL)                               \
            return E_POINTER;                            \
        *value = (LONG)name;                             \
        return S_OK;                                     \
    }                                                    \
    HRESULT CGatewaySettings::put_##name(LONG value)     \
    {                                                    \
        name = (DWORD)value;                             \
        return S_OK;                                     \
    }
GATEWAYSETTINGS_NUMBER(PropertyAttributeIDs)
GATEWAYSETTINGS_NUMBER(CompressResponseData)
GATEWAYSETTINGS_NUMBER(CompressRequestData)
GATEWAYSETTINGS_NUMBER(TransmissionTimeOut)
GATEWAYSETTINGS_NUMBER(TransmissionBufferSize)
GATEWAYSETTINGS_NUMBER(CacheExpireMinutes)
GATEWAYSETTINGS_NUMBER(DefNewFileMaxVersions)
GATEWAYSETTINGS_NUMBER(IgnoreFileTypeOnCompress)
GATEWAYSETTINGS_NUMBER(TransmissionPause)
GATEWAYSETTINGS_NUMBER(ReceptionTimeOut)
GATEWAYSETTINGS_NUMBER(LoadablePropIdsCore)
GATEWAYSETTINGS_NUMBER(LoadablePropIds)
GATEWAYSETTINGS_NUMBER(NoMultipleContentElements)
GATEWAYSETTINGS_NUMBER(CanKeepAlive)
GATEWAYSETTINGS_NUMBER(NormalizeNotifiedProgress)
#undef GATEWAYSETTINGS_NUMBER

HRESULT CGatewaySettings::get_HttpRequestTimeout(LONG* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = (LONG)HttpRequestTimeout;
    return S_OK;
}

HRESULT CGatewaySettings::put_HttpRequestTimeout(LONG value)
{
    // -1 is stored as 0, so a caller who puts -1 reads back 0.
    HttpRequestTimeout = (DWORD)value == 0xFFFFFFFF ? 0 : (DWORD)value;
    return S_OK;
}

// A file or list path chosen makes its medium the file; an empty path
// leaves any medium but the file as it was.
#define GATEWAYSETTINGS_STORAGE(path, medium, pathField, mediumField)      \
    HRESULT CGatewaySettings::get_##path(BSTR* value) { return CopyText(pathField.GetText(), value); } \
    HRESULT CGatewaySettings::put_##path(BSTR value)                       \
    {                                                                      \
        pathField.Assign(value != NULL ? value : u"");                     \
        if (!pathField.IsEmpty())                                          \
            mediumField = STGMEDIUM_FILE;                                  \
        else if (mediumField == STGMEDIUM_FILE)                            \
            mediumField = STGMEDIUM_UNKNOWN;                               \
        return S_OK;                                                       \
    }                                                                      \
    HRESULT CGatewaySettings::get_##medium(LVX_STGMEDIUM* value)           \
    {                                                                      \
        if (value == NULL)                                                 \
            return E_POINTER;                                              \
        *value = mediumField;                                              \
        return S_OK;                                                       \
    }                                                                      \
    HRESULT CGatewaySettings::put_##medium(LVX_STGMEDIUM value)            \
    {                                                                      \
        mediumField = value;                                               \
        return S_OK;                                                       \
    }
// Example: putting "C:\a.xml" makes the medium STGMEDIUM_FILE, and putting an empty path after
// that makes it STGMEDIUM_UNKNOWN. If the medium was set to a stream in between, the empty path
// leaves the stream. Setting the medium itself does not change the path.
GATEWAYSETTINGS_STORAGE(File, StorageMedium, ResultFile, ResultMedium)
GATEWAYSETTINGS_STORAGE(ItemDescriptorArrayFile, ItemDescriptorArrayStorage, ListFile, ListMedium)
#undef GATEWAYSETTINGS_STORAGE

// Texts kept up to a limit of characters on put.
#define GATEWAYSETTINGS_TEXT(name, limit)                                                  \
    HRESULT CGatewaySettings::get_##name(BSTR* value) { return CopyText(name.GetText(), value); } \
    HRESULT CGatewaySettings::put_##name(BSTR value)                                       \
    {                                                                                      \
        const WCHAR* Text = value != NULL ? value : u"";                                   \
        return name.AssignCount(Text, (int)wcsnlen(Text, limit)) ? S_OK : E_OUTOFMEMORY;   \
    }
GATEWAYSETTINGS_TEXT(FileFilter, FileFilterLimit)
GATEWAYSETTINGS_TEXT(LanguageTag, LanguageTagLimit)
#undef GATEWAYSETTINGS_TEXT

HRESULT CGatewaySettings::get_LoadablePropsStore(BSTR* value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    // A store that was not set is reported as NULL with S_OK, unlike the other text properties
    // here, which give an empty string. Callers must be ready for the NULL.
    if (LoadablePropsStore == NULL)
        return S_OK;
    *value = SysAllocStringLen(LoadablePropsStore, SysStringLen(LoadablePropsStore));
    return *value != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGatewaySettings::put_LoadablePropsStore(BSTR value)
{
    BSTR Copy = NULL;
    // The copy is made before the old string is freed, so a lack of memory leaves the old value in
    // place. Going by length also keeps null characters inside the string.
    if (value != NULL && (Copy = SysAllocStringLen(value, SysStringLen(value))) == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(LoadablePropsStore);
    LoadablePropsStore = Copy;
    return S_OK;
}

HRESULT CGatewaySettings::get_LoadDefaultPropsCriteria(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    // The caller's VARIANT may hold anything on entry. VariantCopy clears its target first, so
    // without this it could try to free whatever happened to be there.
    VariantInit(value);
    return VariantCopy(value, &LoadDefaultPropsCriteria);
}

HRESULT CGatewaySettings::put_LoadDefaultPropsCriteria(VARIANT value)
{
    // VariantCopy frees the old content and makes its own copy of a string or its own reference to
    // an object, so the caller keeps what it passed in.
    return VariantCopy(&LoadDefaultPropsCriteria, &value);
}

HRESULT CGatewaySettings::get_ClassScope(VARIANT* value)
{
    if (value == NULL)
        return E_POINTER;
    VariantInit(value);
    value->vt = VT_BSTR;
    // A scope that is not set reads as an empty string, so a caller cannot tell the two apart by
    // this getter.
    value->bstrVal = SysAllocString(ClassScope != NULL ? ClassScope : u"");
    return value->bstrVal != NULL ? S_OK : E_OUTOFMEMORY;
}

HRESULT CGatewaySettings::put_ClassScope(VARIANT value)
{
    // An empty VARIANT removes the scope; an empty string is stored as a scope of its own. Other
    // types than a string are refused.
    if (value.vt == VT_EMPTY) {
        SysFreeString(ClassScope);
        ClassScope = NULL;
        return S_OK;
    }
    if (value.vt != VT_BSTR)
        return E_INVALIDARG;
    // Copied first, so the old scope survives when memory runs out.
    BSTR Copy = SysAllocString(value.bstrVal != NULL ? value.bstrVal : u"");
    if (Copy == NULL)
        return E_OUTOFMEMORY;
    SysFreeString(ClassScope);
    ClassScope = Copy;
    return S_OK;
}

// The companion objects: kept under their own interface, handed out as
// their IDispatch.
namespace {
// QueryInterface adds the reference that the caller must release. A companion that was not set is
// answered with E_FAIL and not with a NULL and success.
HRESULT GetHeld(IUnknown* held, IDispatch** value)
{
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (held == NULL)
        return E_FAIL;
    return held->QueryInterface(IID_IDispatch, (void**)value);
}

// Replaces a held companion. held is passed by reference, so the same code serves each of the
// three members.
HRESULT PutHeld(IUnknown*& held, IDispatch* value, REFIID iid, bool nullRefused)
{
    if (value == NULL && nullRefused)
        return E_INVALIDARG;
    IUnknown* New = NULL;
    if (value != NULL) {
        // The new object must support the wanted interface before the old one is let go, so a
        // refused object leaves the old one in place. The order also matters when the same object
        // is put again: its new reference exists before the old one is released.
        HRESULT Hr = value->QueryInterface(iid, (void**)&New);
        if (FAILED(Hr))
            return Hr;
    }
    if (held != NULL)
        held->Release();
    // The reference gained from QueryInterface is the one kept, so there is no further AddRef.
    held = New;
    return S_OK;
}
}  // namespace

HRESULT CGatewaySettings::get_StatusObject(IDispatch** value) { return GetHeld(m_statusObject, value); }
HRESULT CGatewaySettings::put_StatusObject(IDispatch* value)
{
    // The status object can be replaced but not taken away: NULL is refused here, while the other
    // two companions accept it and are then cleared.
    return PutHeld(m_statusObject, value, IID_IStatusObj, true);
}
HRESULT CGatewaySettings::get_ErrorReportObject(IDispatch** value) { return GetHeld(m_errorReportObject, value); }
HRESULT CGatewaySettings::put_ErrorReportObject(IDispatch* value)
{
    return PutHeld(m_errorReportObject, value, IID_IErrorReportObj, false);
}
HRESULT CGatewaySettings::get_NameConflictResolver(IDispatch** value) { return GetHeld(m_nameConflictResolver, value); }
HRESULT CGatewaySettings::put_NameConflictResolver(IDispatch* value)
{
    return PutHeld(m_nameConflictResolver, value, IID_INameConflictResolver, false);
}

HRESULT CGatewaySettings::get_QueriedPropertyIDs(VARIANT ItemType, LONG* value)
{
    // The word is handed out whole, with any tag in its top bits as well as the property bits.
    if (value == NULL)
        return E_POINTER;
    LONG Type = 0;
    // Type 1 (servers) has a word but is not asked for.
    DWORD* Word = ItemTypeOf(ItemType, &Type) && Type != 1 ? QueriedWord(Type) : NULL;
    // One answer covers an unusable VARIANT, a type without a row, and type 1.
    if (Word == NULL)
        return E_INVALIDARG;
    *value = (LONG)*Word;
    return S_OK;
}

HRESULT CGatewaySettings::put_QueriedPropertyIDs(VARIANT ItemType, LONG value)
{
    LONG Type = 0;
    if (!ItemTypeOf(ItemType, &Type))
        return E_INVALIDARG;
    // Type -1 stands for all types at once, and then the only value allowed is 0. The loop starts
    // at row 1, so the word of type 0 keeps its value; the others lose their tags along with their
    // property bits.
    if (Type == -1) {
        if (value != 0)
            return E_INVALIDARG;
        for (int i = 1; i < GatewaySettings_ItemTypeCount; i++)
            QueriedPropertyIDs[i] = 0;
        return S_OK;
    }
    DWORD* Word = Type != 1 ? QueriedWord(Type) : NULL;
    if (Word == NULL)
        return E_INVALIDARG;
    *Word = (DWORD)value;
    return S_OK;
}

// Made on the first question from the words, in this order of item types;
// a failing Add ends that type's bits. The list then writes its changes back.
HRESULT CGatewaySettings::get_QueriedProperties(IDispatch** value)
{
    // The list is built once and then shared, so each caller gets a reference to the same object.
    if (value == NULL)
        return E_POINTER;
    *value = NULL;
    if (m_queried == NULL) {
        auto* List = new (std::nothrow) CPropertyIDs;
        if (List == NULL)
            return E_OUTOFMEMORY;
        // Each type here must have a row in QueriedTypes, because the result of QueriedWord is
        // used below without a test for NULL.
        static const LONG Order[] = {0, 3, 2, 6, 5, 7, 9, 4, 1, 14, 15, 10, 8, 20};
        for (LONG Type : Order) {
            DWORD Word = *QueriedWord(Type);
            // Stops at bit 27, since the four bits above hold the tag and not properties. Example:
            // the word 0x20000010 of type 5 has bit 4 set, which leads to one Add with the id 0x10
            // and the item type 5.
            for (int Bit = 0; Bit < 28; Bit++) {
                if (!(Word & (1u << Bit)))
                    continue;
                VARIANT Id, ItemType;
                VariantInit(&Id);
                VariantInit(&ItemType);
                Id.vt = ItemType.vt = VT_I4;
                Id.lVal = (LONG)(1u << Bit);
                ItemType.lVal = Type;
                LvComPtr<IDispatch> Added;
                // Leaves the loop over the bits and goes on with the next type. Added gives back
                // its reference at the end of each round.
                if (FAILED(List->Add(Id, ItemType, Added.Put())))
                    break;
            }
        }
        // Set after the filling, so the list has no settings to write back to while the words are
        // still being read.
        List->Settings = this;
        m_queried = List;
    }
    // This reference is the caller's. The one belonging to m_queried is given back in the
    // destructor.
    m_queried->AddRef();
    *value = static_cast<IPropertyIDs*>(m_queried);
    return S_OK;
}

// Writes five elements in a fixed order and returns them as one string. Load understands further
// names that are not written here, such as TraceLevel and LogFolder.
HRESULT CGatewaySettings::Save(VARIANT* Storage)
{
    if (Storage == NULL)
        return E_INVALIDARG;
    // Building the strings can throw when memory runs out, and an exception must not leave a COM
    // method, so the work is done inside the guard.
    return ComError_Guard([&]() -> HRESULT {
        GatewayOptions& Options = m_app.Options();
        // Just the "on" bit of each option is written; one that is off adds nothing. With the
        // socket and reuse options on and the proxy off, the number is 0x2 + 0x200 = 514.
        DWORD Transport = (Options.IsOn(SocketOption) ? 0x2 : 0) | (Options.IsOn(ProxyOption) ? 0x20 : 0) |
                          (Options.IsOn(ReuseOption) ? 0x200 : 0);
        std::u16string Text;
        AppendElement(Text, u"AutoVersionComment", AutoVersionComment.GetText(), AutoVersionCommentFlags);
        AppendElement(Text, u"WebLoginResponse", WebLoginResponse, WebLoginResponseFlags);
        AppendElement(Text, u"TransportOptions", u"", Transport);
        AppendElement(Text, u"NetlogLevel", u"", m_app.Log().IsEnabled() ? 1 : 0);
        AppendElement(Text, u"HttpdumpLevel", u"", Options.IsOn(HttpDumpOption) ? 1 : 0);
        // What Storage held before is not freed, so the caller must pass an empty one. The type is
        // set last, which leaves the VARIANT empty if the string cannot be made.
        VariantInit(Storage);
        Storage->bstrVal = SysAllocStringLen(Text.data(), (UINT)Text.size());
        if (Storage->bstrVal == NULL)
            return E_OUTOFMEMORY;
        Storage->vt = VT_BSTR;
        return S_OK;
    });
}

// Takes one of two things: a search request object, which is attached, or a settings text, whose
// elements are applied one after the other.
HRESULT CGatewaySettings::Load(VARIANT Storage)
{
    if (Storage.vt == VT_EMPTY || Storage.vt == VT_NULL || Storage.vt == VT_ERROR)
        return E_INVALIDARG;
    ISearchRequest* Search = NULL;
    if (Storage.vt == VT_DISPATCH && Storage.pdispVal != NULL &&
        SUCCEEDED(Storage.pdispVal->QueryInterface(IID_ISearchRequest, (void**)&Search))) {
        // QueryInterface has already added the reference that is kept, so only the former search
        // request has to be released.
        if (AttachedSearchRequest != NULL)
            AttachedSearchRequest->Release();
        AttachedSearchRequest = Search;
        return S_OK;
    }
    // An object that is no search request ends here too.
    if (Storage.vt != VT_BSTR)
        return E_UNEXPECTED;
    return ComError_Guard([&]() -> HRESULT {
        std::vector<SettingsElement> Elements;
        // The elements ahead of a malformed one are still applied below; the caller learns of the
        // fault from E_INVALIDARG at the end.
        BOOL WellFormed =
            ParseSettingsText(std::u16string(Storage.bstrVal != NULL ? Storage.bstrVal : u""), Elements);
        GatewayOptions& Options = m_app.Options();
        // Both live outside the loop, so an element without flags uses those of the last element
        // that had some. FlagsRead stays false until the first flags turn up, and the elements
        // that need a number are skipped until then.
        DWORD Flags = 0;
        bool FlagsRead = false;
        HRESULT Result = E_FAIL;
        for (const SettingsElement& Element : Elements) {
            if (Element.HasFlags) {
                Flags = Element.Flags;
                FlagsRead = true;
            }
            const std::u16string& Name = Element.Name;
            // Points at Flags and not at a copy, so it passes on the value just updated above.
            GatewayParamBlock Block = {sizeof(DWORD), &Flags};
            if (Name == u"AutoVersionComment") {
                AutoVersionComment.Assign(Element.Text.c_str());
                if (FlagsRead)
                    AutoVersionCommentFlags = Flags;
            } else if (Name == u"WebLoginResponse") {
                SysFreeString(WebLoginResponse);
                // An empty text is kept as NULL. AppendElement writes NULL as an empty text, so
                // saving and loading again gives the same state.
                WebLoginResponse =
                    Element.Text.empty() ? NULL : SysAllocStringLen(Element.Text.data(), (UINT)Element.Text.size());
                WebLoginResponseFlags = FlagsRead ? Flags : 0;
            } else if (Name == u"TransportOptions" && FlagsRead) {
                // Each option has an "off" bit and an "on" bit: off wins if both are set, and with
                // neither the option keeps its value. Example 0x21: 0x1 switches the socket option
                // off, 0x20 switches the proxy on, and the reuse option stays as it is.
                Options.Change(SocketOption, (Flags & 0x1) ? 0 : (Flags & 0x2) ? 1 : Options.IsOn(SocketOption));
                Options.Change(ProxyOption, (Flags & 0x10) ? 0 : (Flags & 0x20) ? 1 : Options.IsOn(ProxyOption));
                Options.Change(ReuseOption, (Flags & 0x100) ? 0 : (Flags & 0x200) ? 1 : Options.IsOn(ReuseOption));
            } else if (Name == u"TraceLevel" && FlagsRead) {
                m_app.SetParam(4, &Block);
            } else if (Name == u"NetlogLevel" && FlagsRead) {
                m_app.SetParam(1, &Block);
            } else if (Name == u"HttpdumpLevel" && FlagsRead) {
                m_app.SetParam(2, &Block);
            } else if (Name == u"LogFolder") {
                // An empty text switches logging off; another one names the folder, and if Open
                // accepts it, logging is switched on there. Whether it did is not passed on.
                m_app.Log().Open(Element.Text.c_str());
            } else if (Name == u"ConnectionStats") {
                Result = E_NOTIMPL;
            }
        }
        return WellFormed ? Result : E_INVALIDARG;
    });
}

// Answers the class's own identifier with the address of the object itself and leaves the rest to
// the base class.
BOOL CGatewaySettings::FindInterface(REFIID riid, void** out)
{
    if (riid == IID_GatewaySettingsObject) {
        *out = this;
        return TRUE;
    }
    return GatewaySettingsBase::FindInterface(riid, out);
}

// Gets from an interface pointer back to the class. An object of another kind does not know the
// identifier, so the result is NULL for it, as it is for a null pointer.
CGatewaySettings* CGatewaySettings::FromUnknown(IUnknown* object)
{
    void* Own = NULL;
    if (object == NULL || FAILED(object->QueryInterface(IID_GatewaySettingsObject, &Own)))
        return NULL;
    // The cast is right only because FindInterface stores a CGatewaySettings pointer for this
    // identifier. If it stored a pointer to one of the bases, the address could differ.
    return static_cast<CGatewaySettings*>(Own);
}
