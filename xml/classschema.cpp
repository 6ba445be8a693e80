// The class schema reply: PROP/SCHEMATA/CLASSSCHEMA elements read into
// property definitions, each class written as a class record whose
// properties are the definitions' lines.
#include "xml/classschema.h"

#include "xml/classrecords.h"
#include "xml/itempropsall.h"
#include "xml/textcells.h"

#include "support/records/itemhandle.h"
#include "support/records/lvxobjtype.h"
#include "support/texthelpers.h"

#include <memory>
#include <new>

namespace {
// Commas and semicolons separate the fields and entries of a line.
const WCHAR FieldSubstitution[][2] = {{u',', u'\t'}};
// Both replacements are single characters, so escaping never changes a text's length and the size
// computed in FormatLine stays right. An entry "a,b;c" goes out as a, tab, b, vertical tab, c, and
// the remaining commas and semicolons in the line are real separators.
const WCHAR EntrySubstitutions[][2] = {{u',', u'\t'}, {u';', u'\v'}};

int TextLength(const WCHAR* text) { return text != NULL ? (int)wcslen(text) : 0; }

// A mark counts as set when its cell holds any non-empty text, so even "0" gives "1"; an absent or
// empty cell gives "0".
const WCHAR* FlagText(const WCHAR* text) { return text != NULL && *text != 0 ? u"1" : u"0"; }

// The comma is written even for a NULL text, so an absent field still takes its place and the
// later fields keep their positions.
void AppendField(WCHAR* line, const WCHAR* text, const WCHAR (*substitutions)[2], int count)
{
    wcscat(line, u",");
    AppendEscaped(line, text, substitutions, count);
}

void AppendEntries(WCHAR* line, const XPStringList& entries)
{
    wcscat(line, u",");
    bool First = true;
    // The loop runs over slots, not entries, and GetAt fails for a slot without an entry. That is
    // why First, and not i == 0, decides about the semicolon: the first entry need not be in slot
    // 0.
    for (int i = 0; i < entries.GetCapacity(); i++) {
        XPString* Entry = NULL;
        if (entries.GetAt(i, &Entry) != S_OK)
            continue;
        if (!First)
            wcscat(line, u";");
        First = false;
        AppendEscaped(line, Entry->Text, EntrySubstitutions, 2);
    }
}

// A PROPSCHEMA or DISPLAY_ITEM of a CLASSSCHEMA, or its other children.
int ReadClassChild(XPLvClassSchema& schema, CSafeXmlDomElement& child, int& last)
{
    if (child.IsNamed(u"BASE_CLASS"))
        return schema.BaseClass.Assign(child.GetText()) ? 0 : 1;
    if (child.IsNamed(u"LABEL"))
        return schema.Label.Assign(child.GetText()) ? 0 : 1;
    if (child.IsNamed(u"LEGAL_CHILDREN")) {
        int Result = 0;
        XmlDom_ForEachChild(child, [&](CSafeXmlDomElement& Legal) {
            // Setting Result and returning false from the callback ends the walk at the first
            // legal child that cannot be stored; other element names are passed over.
            if (Legal.IsNamed(u"LEGAL_CHILD") && !schema.LegalChildren.AddFromElement(Legal))
                Result = 1;
            return Result == 0;
        });
        return Result;
    }
    if (child.IsNamed(u"PROPSCHEMA")) {
        XPLvPropSchema* Definition = new (std::nothrow) XPLvPropSchema;
        if (Definition == NULL)
            return last = 1;
        last = Definition->Read(child);
        // Keep takes the definition over in every case, so it must not be touched after this call.
        // A failed read stays in last, which ends the class even though 0 is returned here.
        schema.Properties.Keep(Definition, last);
        return 0;
    }
    if (child.IsNamed(u"DISPLAY_SEQUENCE_ALL")) {
        XmlDom_ForEachChild(child, [&](CSafeXmlDomElement& Item) {
            if (!Item.IsNamed(u"DISPLAY_ITEM"))
                return true;
            XPLvDisplayItem* Display = new (std::nothrow) XPLvDisplayItem;
            if (Display == NULL) {
                last = 1;
                return false;
            }
            last = Display->Read(Item);
            // The sequence owns the item only after a successful Add; in every other case it is
            // deleted here. An item without a name could match no definition. A failed Add leaves
            // last at 0, so the class is read on without that position.
            if (last != 0 || Display->WebDavName == NULL || *Display->WebDavName == 0 ||
                FAILED(schema.DisplaySequence.Add(Display)))
                delete Display;
            return true;
        });
    }
    return 0;
}

// One CLASSSCHEMA into a new class of the list: 0, or 1 without memory.
int ReadClassSchema(XPLvClassSchemaList& classes, CSafeXmlDomElement& element, int& last)
{
    WString Name;
    element.GetAttribute(Name, u"name");
    XPLvClassSchema* Schema = new (std::nothrow) XPLvClassSchema(Name.GetText());
    if (Schema == NULL)
        return 1;
    int Result = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        Result = ReadClassChild(*Schema, Child, last);
        return Result == 0 && last == 0;
    });
    if (FAILED(classes.Add(Schema))) {
        delete Schema;
        return 1;
    }
    return Result;
}
}

int SetGlobalTextFromElement(WCHAR** cell, CSafeXmlDomElement& element)
{
    return SetGlobalText(cell, element.GetText());
}

// A NULL text leaves the cell as it is. Without memory the old text is freed all the same and the
// cell ends up NULL.
int AppendGlobalText(WCHAR** cell, const WCHAR* text)
{
    if (text == NULL)
        return 0;
    int Old = TextLength(*cell), Added = (int)wcslen(text);
    // GPTR zeroes the block, and the extra character becomes the terminator: "ab" plus "cde" takes
    // 6 characters, of which the copies fill 5.
    WCHAR* Joined = (WCHAR*)GlobalAlloc(GPTR, (SIZE_T)(Old + Added + 1) * sizeof(WCHAR));
    if (Joined != NULL) {
        if (Old > 0)
            memcpy(Joined, *cell, (SIZE_T)Old * sizeof(WCHAR));
        memcpy(Joined + Old, text, (SIZE_T)Added * sizeof(WCHAR));
    }
    // The old block goes only after both copies, so the text may point into the cell's own block.
    FreeGlobalText(cell);
    *cell = Joined;
    return Joined != NULL ? 0 : 1;
}

// The caller must have made room for the text and its terminator; nothing is checked here. With a
// count of 0 the substitutions are not read and may be NULL.
void AppendEscaped(WCHAR* buffer, const WCHAR* text, const WCHAR (*substitutions)[2], int count)
{
    if (text == NULL)
        return;
    // Substitution starts at the old end of the buffer, so separators already written before it
    // are left alone.
    WCHAR* Appended = buffer + wcslen(buffer);
    wcscpy(Appended, text);
    for (int Pair = 0; Pair < count; Pair++) {
        for (WCHAR* C = Appended; *C != 0; C++) {
            if (*C == substitutions[Pair][0])
                *C = substitutions[Pair][1];
        }
    }
}

XPLvPropSchema::~XPLvPropSchema()
{
    // Each text cell of the class must be named here: a new WCHAR* member that is left out would
    // leak.
    for (WCHAR** Cell : {&Name, &Label, &Type, &Help, &System, &Required, &ReadOnly, &Searchable, &Visible,
                         &MultiValued, &Minimum, &Maximum, &Position})
        FreeGlobalText(Cell);
}

// Children may come in any order, and unknown ones are ignored. The first text that cannot be
// stored ends the walk and its status is returned.
int XPLvPropSchema::Read(CSafeXmlDomElement& element)
{
    // Several elements share a cell: SCALE goes to Minimum, LENGTH and PRECISION go to Maximum.
    // When a definition has two of them, the later one in the document is the one that stays.
    static const struct {
        const WCHAR* Element;
        WCHAR* XPLvPropSchema::*Field;
    } Texts[] = {{u"NAME", &XPLvPropSchema::Name},        {u"LABEL", &XPLvPropSchema::Label},
                 {u"TYPE", &XPLvPropSchema::Type},        {u"HELP", &XPLvPropSchema::Help},
                 {u"MINIMUM", &XPLvPropSchema::Minimum},  {u"SCALE", &XPLvPropSchema::Minimum},
                 {u"MAXIMUM", &XPLvPropSchema::Maximum},  {u"LENGTH", &XPLvPropSchema::Maximum},
                 {u"PRECISION", &XPLvPropSchema::Maximum}},
      Marks[] = {{u"SYSTEM", &XPLvPropSchema::System},         {u"REQUIRED", &XPLvPropSchema::Required},
                 {u"READ_ONLY", &XPLvPropSchema::ReadOnly},    {u"SEARCHABLE", &XPLvPropSchema::Searchable},
                 {u"VISIBLE", &XPLvPropSchema::Visible},       {u"MULTIVALUED", &XPLvPropSchema::MultiValued}};
    int Status = 0;
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        for (const auto& Row : Texts) {
            if (Child.IsNamed(Row.Element)) {
                Status = SetGlobalTextFromElement(&(this->*Row.Field), Child);
                return Status == 0;
            }
        }
        // Only the presence of a mark counts, not its text.
        for (const auto& Row : Marks) {
            if (Child.IsNamed(Row.Element)) {
                Status = SetGlobalText(&(this->*Row.Field), u"1");
                return Status == 0;
            }
        }
        if (Child.IsNamed(u"SORT_BY_LABEL")) {
            SortByLabel = 1;
        } else if (Child.IsNamed(u"DEFAULT")) {
            // The bit is cleared first, so that a second DEFAULT without the format attribute does
            // not inherit the date mark of an earlier one.
            Flags &= ~1u;
            WString Format;
            if (Child.GetAttribute(Format, u"format") && Format.CompareNoCase(u"RFC1123") == 0)
                Flags |= 1;
            CXmlDomElementEnum Values(XmlDom_AddRefNode(Child));
            for (int At = Values.HasElements(); At != 0 && Status == 0;) {
                CSafeXmlDomElement Value(Values.Next(&At));
                if (Value.Element() == NULL || !Value.IsNamed(u"VALUE")) {
                    // Plain text, or another element: the whole text is one value.
                    Status = DefaultValues.AppendCopy(Child.GetText());
                    break;
                }
                Status = DefaultValues.AppendCopy(Value.GetText());
            }
        } else if (Child.IsNamed(u"ITEMS")) {
            XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Item) {
                if (!Item.IsNamed(u"ITEM"))
                    return true;
                WString Id, Entry;
                Item.GetAttribute(Id, u"id");
                // An item with id "1" and text "Low" becomes "1:Low"; without an id it becomes
                // ":Low", so the colon is there in either case.
                Entry.Format(u"%s:%s", Id.GetText() != NULL ? Id.GetText() : u"", Item.GetText());
                Status = MenuItems.AppendCopy(Entry.GetText() != NULL ? Entry.GetText() : u":");
                return true;
            });
        }
        return Status == 0;
    });
    return Status;
}

WCHAR* XPLvPropSchema::FormatLine() const
{
    // Escaping replaces one character by one, so plain lengths suffice. The 32 covers the rest at
    // its largest: 16 commas, 7 one-digit flags, 8 hex digits of Flags and the terminator, 16 + 7
    // + 8 + 1. A new field needs this sum raised, as the appends below check no bounds. The
    // semicolons between entries have to be part of JoinedLength.
    int Chars = TextLength(Name) + TextLength(Label) + TextLength(Type) + TextLength(Help) + TextLength(Minimum) +
                TextLength(Maximum) + TextLength(Position) + DefaultValues.JoinedLength() + MenuItems.JoinedLength() +
                32;
    WCHAR* Line = (WCHAR*)GlobalAlloc(GPTR, (SIZE_T)Chars * sizeof(WCHAR));
    if (Line == NULL)
        return NULL;
    // The order of the fields from here on is the line's format, so readers depend on it. A
    // definition with only the name "Prio", the type "Number" and the visible mark gives
    // "0,Prio,,Number,,0,0,0,0,,,,,0,0,1,".
    WString_FormatBuffer(Line, (SIZE_T)Chars, u"%X", Flags);
    // The name is escaped like the other texts: its readers restore the comma.
    AppendField(Line, Name, FieldSubstitution, 1);
    AppendField(Line, Label, FieldSubstitution, 1);
    AppendField(Line, Type, FieldSubstitution, 1);
    AppendField(Line, Help, FieldSubstitution, 1);
    for (const WCHAR* Mark : {System, Required, ReadOnly, MultiValued})
        AppendField(Line, FlagText(Mark), NULL, 0);
    AppendEntries(Line, DefaultValues);
    AppendField(Line, Minimum, FieldSubstitution, 1);
    AppendField(Line, Maximum, FieldSubstitution, 1);
    AppendEntries(Line, MenuItems);
    AppendField(Line, FlagText(Searchable), NULL, 0);
    AppendField(Line, SortByLabel != 0 ? u"1" : u"0", NULL, 0);
    AppendField(Line, FlagText(Visible), NULL, 0);
    AppendField(Line, Position, FieldSubstitution, 1);
    return Line;
}

bool XPLvPropSchema::DecodeEscapes(const CItemProps& owner)
{
    // Name, Type, Minimum, Maximum and Position keep the text they were read with. A failure
    // leaves the texts before it decoded and those after it not.
    return owner.DecodeText(&Label) && owner.DecodeText(&Help) && DefaultValues.DecodeValues(owner) &&
           MenuItems.DecodeValues(owner);
}

int XPLvPropSchemaList::FormatLines(WCHAR*** lines) const
{
    *lines = NULL;
    if (GetCount() == 0)
        return 0;
    // The array is packed: empty slots of the list are skipped, so line n belongs to the n-th
    // definition present and not to slot n.
    WCHAR** Array = (WCHAR**)calloc((size_t)GetCount(), sizeof(WCHAR*));
    if (Array == NULL)
        return 1;
    int n = 0;
    for (int i = 0; i < m_capacity; i++) {
        if (m_slots[i] != NULL)
            Array[n++] = m_slots[i]->FormatLine();
    }
    *lines = Array;
    return 0;
}

// The array carries no length of its own; the list's count stands for it. The list must therefore
// not gain or lose definitions between FormatLines and this call.
void XPLvPropSchemaList::FreeLines(WCHAR** lines) const
{
    if (lines == NULL)
        return;
    for (int i = 0; i < GetCount(); i++)
        FreeGlobalText(&lines[i]);
    free(lines);
}

bool XPLvPropSchemaList::FindByName(const WCHAR* name, XPLvPropSchema** found) const
{
    // Slots are searched in order, so the first of several equal names is found. A NULL name
    // compares as an empty one, and found is not written when nothing matches.
    for (int i = 0; i < m_capacity; i++) {
        XPLvPropSchema* Definition = m_slots[i];
        if (Definition != NULL &&
            _wcsicmp(Definition->Name != NULL ? Definition->Name : u"", name != NULL ? name : u"") == 0) {
            *found = Definition;
            return true;
        }
    }
    return false;
}

bool XPLvPropSchemaList::DecodeEscapes(const CItemProps& owner)
{
    for (int i = 0; i < m_capacity; i++) {
        if (m_slots[i] != NULL && !m_slots[i]->DecodeEscapes(owner))
            return false;
    }
    return true;
}

// The definition must not be NULL, and the caller gives up its ownership whatever the outcome.
// Names are tested here because lookups and lines go by them.
void XPLvPropSchemaList::Keep(XPLvPropSchema* definition, int readResult)
{
    if (readResult != 0 || definition->Name == NULL || *definition->Name == 0 || FAILED(Add(definition)))
        delete definition;
}

int XPLvPropSchemaList::ReadSchemata(CSafeXmlDomElement& schemata)
{
    if (ClassType == 0)
        return 0;
    // The list knows its class by type number, but the schemata are keyed by class name, so the
    // number is first turned into the name.
    LVXITEM_NumericHandleOfCustomClass Class(LvxObjTypeToItemType(LvItemTypeToObjType(ClassType)), ItemNoId);
    WCHAR ClassName[80];
    Wide_CopyN(Class.GetClassName(), 80, ClassName);
    if (ClassName[0] == 0)
        return 0;
    // Only now is the old content dropped: a list whose class has no name has already returned
    // with its definitions intact. If no CLASSSCHEMA matches below, the list ends up empty.
    DeleteAll();
    XmlDom_ForEachChild(schemata, [&](CSafeXmlDomElement& Schema) {
        WString Name;
        if (!Schema.IsNamed(u"CLASSSCHEMA") || !Schema.GetAttribute(Name, u"name") ||
            Name.CompareNoCase(ClassName) != 0)
            return true;
        XmlDom_ForEachChild(Schema, [&](CSafeXmlDomElement& Child) {
            if (Child.IsNamed(u"PROPSCHEMA")) {
                XPLvPropSchema* Definition = new (std::nothrow) XPLvPropSchema;
                // A definition that fails to read is dropped and the walk goes on, unlike in
                // ReadClassChild, where it ends the class.
                if (Definition != NULL)
                    Keep(Definition, Definition->Read(Child));
            }
            return true;
        });
        // The first CLASSSCHEMA with the class's name ends the walk; further ones of that name are
        // not read.
        return false;
    });
    return 0;
}

int XPLvPropSchemaList::WriteSchemataProperty(CItemPropsAll& model) const
{
    WCHAR** Lines = NULL;
    if (GetCount() == 0 || FormatLines(&Lines) != 0)
        return 0;
    model.AddLabelledMultiProperty(u"schemata", 9709, Lines, GetCount());
    // The lines are released as soon as the property is added, so the model must not hold on to
    // these pointers.
    FreeLines(Lines);
    return 0;
}

XPLvDisplayItem::~XPLvDisplayItem()
{
    FreeGlobalText(&WebDavName);
    FreeGlobalText(&Position);
}

int XPLvDisplayItem::Read(CSafeXmlDomElement& element)
{
    // The store results are not passed on. An item whose name could not be stored is sorted out by
    // the caller's test of WebDavName.
    XmlDom_ForEachChild(element, [&](CSafeXmlDomElement& Child) {
        if (Child.IsNamed(u"WEBDAVNAME"))
            SetGlobalTextFromElement(&WebDavName, Child);
        else if (Child.IsNamed(u"POSITION"))
            SetGlobalTextFromElement(&Position, Child);
        return true;
    });
    return 0;
}

void XPLvDisplaySequence::ApplyPositions(XPLvPropSchemaList& properties) const
{
    for (int i = 0; i < m_capacity; i++) {
        XPLvPropSchema* Definition = NULL;
        // Positions are matched to definitions by name without regard to case; an item that names
        // no definition of the class has no effect.
        if (m_slots[i] != NULL && properties.FindByName(m_slots[i]->WebDavName, &Definition))
            SetGlobalText(&Definition->Position, m_slots[i]->Position);
    }
}

bool XPLvLegalChildren::AddFromElement(CSafeXmlDomElement& element)
{
    WString* Name = new (std::nothrow) WString;
    // Until Add succeeds the string belongs to this function; deleting NULL, when the allocation
    // itself failed, does nothing.
    if (Name == NULL || !Name->Assign(element.GetText()) || FAILED(Add(Name))) {
        delete Name;
        return false;
    }
    return true;
}

int XPLvLegalChildren::ToArray(const WCHAR*** names) const
{
    *names = NULL;
    if (GetCount() == 0)
        return 0;
    const WCHAR** Array = (const WCHAR**)calloc((size_t)GetCount(), sizeof(WCHAR*));
    if (Array == NULL)
        return 1;
    int n = 0;
    for (int i = 0; i < m_capacity; i++) {
        // The entries point into the list's own strings, so the array is valid only while the list
        // is unchanged, and the caller frees the array alone, with free.
        if (m_slots[i] != NULL)
            Array[n++] = m_slots[i]->GetText() != NULL ? m_slots[i]->GetText() : u"";
    }
    *names = Array;
    return 0;
}

int XPLvClassSchema::Write(CXmlParser& reader)
{
    const WCHAR** Children = NULL;
    if (LegalChildren.ToArray(&Children) != 0)
        return 1;
    // Positions are applied here and not while reading, because the display sequence may come
    // before the definitions it names. It has to happen before FormatLines, which writes Position
    // as the last field.
    DisplaySequence.ApplyPositions(Properties);
    WCHAR** Lines = NULL;
    int Result = 1;
    if (Properties.FormatLines(&Lines) == 0) {
        auto Text = [](const WString& S) { return S.GetText() != NULL ? S.GetText() : u""; };
        // WriteClassRecord reports success as 1, while this method returns 0 for it, so the result
        // is turned round. A class without definitions is written too, with a NULL array and a
        // count of 0.
        Result = WriteClassRecord(reader, Text(Name), Text(Label), Text(BaseClass), Children,
                                  LegalChildren.GetCount(), Lines, Properties.GetCount()) != 0
                     ? 0
                     : 1;
        Properties.FreeLines(Lines);
    }
    free(Children);
    return Result;
}

void XPLvClassSchemaList::Write(CXmlParser& reader)
{
    for (int i = 0; i < m_capacity; i++) {
        if (m_slots[i] != NULL && m_slots[i]->Write(reader) != 0)
            return;
    }
}

CItemPropsSchema::~CItemPropsSchema() { FreeGlobalText(&SchemaVersion); }

int CItemPropsSchema::ReadSchemaVersion(CSafeXmlDomElement& element)
{
    return SetGlobalTextFromElement(&SchemaVersion, element);
}

int CItemPropsSchema::ReadSchemaProp(CSafeXmlDomElement& prop)
{
    int Result = 0;
    XmlDom_ForEachChild(prop, [&](CSafeXmlDomElement& Child) {
        if (!Child.IsNamed(u"SCHEMATA")) {
            // Other properties are not read, only counted; a SCHEMATA adds to the count once it
            // was read without an error.
            ReadCount++;
            return true;
        }
        int Last = 0;
        XmlDom_ForEachChild(Child, [&](CSafeXmlDomElement& Part) {
            int Status = 0;
            if (Part.IsNamed(u"CLASSSCHEMA"))
                Status = ReadClassSchema(Classes, Part, Last);
            else if (Part.IsNamed(u"SCHEMATA_VERSION"))
                Status = ReadSchemaVersion(Part);
            // A class that fails on its own texts reports through Status, a failed definition
            // through Last; joining them in Last lets one test stop the walk.
            if (Status != 0)
                Last = Status;
            return Last == 0;
        });
        Result = Last;
        if (Result == 0)
            ReadCount++;
        return Result == 0;
    });
    return Result;
}

// Unlike the read methods this one returns 1 for success and 0 for failure, and Commit tests it
// that way. With decoding switched off there is nothing to do, which counts as success.
int CItemPropsSchema::DecodeEscapedTexts()
{
    if (!Owner().EscapeDecoding)
        return 1;
    if (!CItemProps::DecodeEscapedTexts())
        return 0;
    for (int i = 0; i < Classes.GetCapacity(); i++) {
        XPLvClassSchema* Class = NULL;
        if (Classes.GetAt(i, &Class) == S_OK && !Class->Properties.DecodeEscapes(*this))
            return 0;
    }
    return 1;
}

int CItemPropsSchema::Commit()
{
    // Decoding has to come before any record is written, since the lines are formatted from the
    // decoded texts. After a failure nothing of this response is written.
    if (!DecodeEscapedTexts())
        return 24;
    if (SchemaVersion != NULL && *SchemaVersion != 0)
        WriteSchemaVersionRecord(Owner(), SchemaVersion);
    Classes.Write(Owner());
    return 0;
}

DWORD ReadSchemaReply(CXmlParser& reader, bool links)
{
    DWORD Result = 0;
    DWORD Walk = XmlDom_ForEachResponse(reader.Document(), [&](CSafeXmlDomElement& Response) {
        // Each response gets a fresh model, destroyed with its classes when the callback returns,
        // so no definitions carry over to the next response.
        std::unique_ptr<CItemPropsSchema> Model(links ? new (std::nothrow) CItemLinksSchema(reader)
                                                      : new (std::nothrow) CItemPropsSchema(reader));
        if (Model == nullptr) {
            Result = 1;
            return false;
        }
        XmlDom_ForEachChild(Response, [&](CSafeXmlDomElement& Part) {
            if (!Part.IsNamed(u"PROPSTAT"))
                return true;
            CSafeXmlDomElement Prop;
            if (CXmlDirParser::FindPropForStatus(Part, 200, Prop) == 0) {
                // The 2 is provisional: the walk goes on, and a later PROPSTAT with status 200
                // overwrites it. A 404 block followed by a 200 block thus ends with the result of
                // the read and the commit.
                Result = 2;
                return true;
            }
            Result = (DWORD)Model->ReadSchemaProp(Prop);
            if (Result == 0)
                Result = (DWORD)Model->Commit();
            // The first PROP of status 200 settles the response; later PROPSTAT elements are not
            // looked at.
            return false;
        });
        return Result == 0;
    });
    // Without a document element the output is left unfinished. After any other failure it is
    // still closed below, and a failure to close it replaces the earlier result with 1.
    if (Walk == 10)
        return 10;
    if (Walk != 0)
        Result = Walk;
    if (!reader.FinishOutput())
        return 1;
    return Result;
}
