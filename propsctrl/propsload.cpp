// Loading the property set of items: which schema entries become rows,
// where in the tree they go, which are read-only, and the values each row
// merges from the items.
#include "propsctrl/lvpropsctrl.h"

#include "propsctrl/itemvalues.h"
#include "propsctrl/propsload.h"
#include "propsctrl/propstexts.h"

#include "support/bstring.h"
#include "support/comerror.h"
#include "support/variantholder.h"

#include <cstring>

namespace {

// Put into the order flag before it is read. As a VARIANT_BOOL, -1 is VARIANT_TRUE, so a failed
// read that leaves it alone turns KeepMenuOrder on.
constexpr LONG ChoiceOrderUnread = -1;
constexpr WCHAR HandleName[] = u"handle";

// The ids are mask bits: LoadItemProperties ORs them together to tell the item which properties to
// load. The top four bits mark a class of items; ids without them are core ids.
struct NamedId {
    const WCHAR* Name;
    ULONG Id;
};

// No entry uses 0x1, the bit that stands for the custom properties in the core mask.
const NamedId AnyBaseIds[] = {
    {u"displayname", 0x2},         {u"summary", 0x4},        {u"description", 0x8},
    {u"keywords", 0x10},           {u"handle", 0x20},        {u"entityowner", 0x40},
    {u"creationdate", 0x80},       {u"getlastmodified", 0x100}, {u"expiration_date", 0x40000},
    {u"modified_by", 0x200},       {u"parents", 0x400},      {u"children", 0x8000},
    {u"subscriptions", 0x4000},
};
const NamedId DocumentIds[] = {
    {u"document", 0x80000002},     {u"getcontenttype", 0x80000004}, {u"author", 0x80000008},
    {u"max_versions", 0x80000010}, {u"lockdiscovery", 0x80000800},  {u"getcontentlength", 0x80000040},
    {u"abstract", 0x80000080},
};
const NamedId FolderIds[] = {
    {u"logo", 0x40000002}, {u"bg_image", 0x40000004}, {u"sort_order", 0x40000008}, {u"memberlength", 0x40000010},
};
const NamedId CalendarIds[] = {
    {u"year", 0x30000002}, {u"month", 0x30000004}, {u"day", 0x30000008}, {u"start", 0x30000010}, {u"end", 0x30000020},
};

// 0 can mean "not found" because no table holds it as an id.
template <size_t N> ULONG FindId(const NamedId (&table)[N], const WCHAR* name)
{
    for (const NamedId& Entry : table)
        if (_wcsicmp(Entry.Name, name) == 0)
            return Entry.Id;
    return 0;
}

bool InList(const WCHAR* name, std::initializer_list<const WCHAR*> names)
{
    for (const WCHAR* Entry : names)
        if (_wcsicmp(Entry, name) == 0)
            return true;
    return false;
}

// A flag of a schema entry; the fallback when it cannot be read.
BOOL Flag(IItemSchema* entry, HRESULT (IItemSchema::*getter)(VARIANT_BOOL*), BOOL unread)
{
    VARIANT_BOOL Value = VARIANT_FALSE;
    // Callers choose the fallback per flag: an unread read-only flag counts as TRUE, which keeps
    // the value from being edited, an unread required flag as FALSE.
    if (FAILED((entry->*getter)(&Value)))
        return unread;
    return Value != VARIANT_FALSE;
}

std::u16string Text(IItemSchema* entry, HRESULT (IItemSchema::*getter)(BSTR*))
{
    LvBstr Value;
    if (FAILED((entry->*getter)(Value.Put())) || Value.Get() == NULL)
        return {};
    return Value.Get();
}

}  // namespace

// One bit per listed type lets m_loadedTypes remember several at once: types 2 and 5 together give
// 0x5.
DWORD ItemTypeBit(LONG typeNumber)
{
    switch (typeNumber) {
    case 2: return 0x1;
    case 3: return 0x2;
    case 5: return 0x4;
    case 6: return 0x8;
    case 7: return 0x10;
    case 8: return 0x20;
    case 9: return 0x40;
    case 14: return 0x80;
    case 15: return 0x100;
    default: return 0;
    }
}

// These are taken even when the schema marks them as not visible; the other filters of the loaders
// still apply.
BOOL IsAlwaysShownName(const WCHAR* name)
{
    return InList(name, {u"modified_by", u"lockdiscovery", u"entityowner"});
}

// LoadCoreRows makes rows for these names and LoadTypeRows then leaves them out, so both must use
// the same list, or a property would appear twice or be missing.
BOOL IsCoreGroupName(const WCHAR* name)
{
    return InList(name, {u"displayname", u"summary", u"description", u"keywords", u"handle", u"entityowner",
                         u"creationdate", u"getlastmodified", u"modified_by", u"parents"});
}

// 0 means that the property is not a standard one and is read and written by name. The shared
// table is searched first, then the one for the base type: "author" is 0x80000008 for base type 3
// but 0 for base type 2.
ULONG PropertyIdOfName(const WCHAR* name, LONG baseType)
{
    if (name == NULL)
        return 0;
    if (ULONG Id = FindId(AnyBaseIds, name))
        return Id;
    // Base types outside 1 to 22 are looked up in the same table as 3 and 16.
    if (baseType == 3 || baseType == 16 || baseType <= 0 || baseType > 22)
        return FindId(DocumentIds, name);
    if (baseType == 2 || baseType == 6)
        return FindId(FolderIds, name);
    if (baseType == 10)
        return FindId(CalendarIds, name);
    return 0;
}

// Only the top four bits of the id count: 0x80000008 is reduced to 0x80000000 and so matches base
// type 3 alone. Core ids give FALSE, so the caller has to sort them out first.
BOOL ClassIdMatchesBaseType(ULONG propertyId, LONG baseType)
{
    switch (propertyId & 0xF0000000) {
    case 0x40000000: return baseType == 2;
    case 0x80000000: return baseType == 3;
    case 0x20000000: return baseType == 5;
    case 0xC0000000: return baseType == 6;
    case 0xA0000000: return baseType == 7;
    default: return FALSE;
    }
}

// Decodes in one pass from left to right and does not look at its own output again, so an escaped
// ampersand followed by "lt;" comes out as the text of an entity and not as a less-than sign.
std::u16string ConvertMarkupText(const std::u16string& text)
{
    if (text.find_first_of(u"<>&") == std::u16string::npos)
        return text;
    // The character entities of XML text, decoded here rather than by an
    // outside XML object; anything else stays as it is.
    static const struct {
        const WCHAR* Entity;
        WCHAR Character;
    } Entities[] = {{u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
    std::u16string Out;
    for (size_t At = 0; At < text.size();) {
        bool Taken = false;
        for (const auto& E : Entities) {
            size_t Length = std::char_traits<char16_t>::length(E.Entity);
            // compare stops at the end of the text, so an entity cut off there does not match and
            // is copied as it is.
            if (text.compare(At, Length, E.Entity) == 0) {
                Out += E.Character;
                At += Length;
                Taken = true;
                break;
            }
        }
        if (!Taken)
            Out += text[At++];
    }
    return Out;
}

// A short-lived item of the wanted type is made just to ask it for its schema. Type and server map
// id are set before the enumerator is requested, because that call takes neither and can know them
// only from the item.
HRESULT CLvPropsCtrl::SchemaOfType(LONG itemType, LvComPtr<IEnumSchema>& schema, LONG* baseType)
{
    LvComPtr<IItemObj> Scratch;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_ItemCat, NULL, CLSCTX_INPROC_SERVER, IID_IItemObj, Scratch.PutVoid()));
    Scratch->put_TypeNum(itemType);
    SHORT FolderType = 0;
    LONG MapId = m_serverInstanceId;
    // For folder type 2 the map id is asked from the server object instead of being
    // m_serverInstanceId.
    if (m_server && SUCCEEDED(m_server->get_FolderType(&FolderType)) && FolderType == 2)
        m_server->get_HostServer(&MapId);
    Scratch->put_LVServerMapId(MapId);
    LvComPtr<IDispatch> Enumerator;
    LV_RETURN_IF_FAILED(Scratch->get_SchemaEnumerator(Enumerator.Put()));
    LV_RETURN_HR_IF_NULL(E_FAIL, Enumerator.Get());
    LV_RETURN_IF_FAILED(Enumerator->QueryInterface(IID_IEnumSchema, schema.PutVoid()));
    // The result is not checked, so callers set their variable to 0 beforehand. The base type has
    // to be read before Scratch is released.
    if (baseType != NULL)
        Scratch->get_BaseTypeNum(baseType);
    Scratch.Reset();
    schema->put_SortByDisplaySequence(TRUE);
    return S_OK;
}

// Adds a heading that has no property behind it. No definition owns its row, so m_nodeRows keeps
// it; when the insertion fails, the unique_ptr frees it on return.
HTREEITEM CLvPropsCtrl::InsertNode(const WCHAR* label, HTREEITEM parent, HTREEITEM after, int image,
                                   int selectedImage)
{
    auto Row = std::make_unique<PropertyRow>();
    Row->SetColumnText(0, label);
    Row->ReadOnly = TRUE;
    TVINSERTSTRUCTW Insert = {};
    Insert.hParent = parent != NULL ? parent : TVI_ROOT;
    Insert.hInsertAfter = after;
    Insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    // A negative index means no image: the mask bit is left out and the field is ignored.
    if (image >= 0)
        Insert.item.mask |= TVIF_IMAGE;
    if (selectedImage >= 0)
        Insert.item.mask |= TVIF_SELECTEDIMAGE;
    // pszText needs a writable buffer, and this local copy lives until the insertion is done.
    std::u16string Text = label != NULL ? label : u"";
    Insert.item.pszText = Text.data();
    Insert.item.iImage = image;
    Insert.item.iSelectedImage = selectedImage;
    // Moving the unique_ptr into m_nodeRows does not move the row, so the address in lParam stays
    // valid.
    Insert.item.lParam = (LPARAM)Row.get();
    HTREEITEM Item = m_tree.InsertRow(&Insert);
    if (Item != NULL)
        m_nodeRows.push_back(std::move(Row));
    return Item;
}

// Turns one schema entry into a definition, a row and a tree item that belong together. The tree
// item gets the row's address in lParam, the definition gets ownership of the row through
// AttachRow, and m_definitions keeps the definition under its key.
PropertyDefinition* CLvPropsCtrl::CreateRow(LONG itemType, LONG baseType, IItemSchema* entry, const RowTraits& traits)
{
    LONG TypeNumber = 0;
    entry->get_TypeNum(&TypeNumber);
    std::u16string Name = Text(entry, &IItemSchema::get_Name);
    std::u16string Label = Text(entry, &IItemSchema::get_Label);
    // A property not marked as system gets id 0 even when its name is in a table, so it is handled
    // by name like the other custom ones.
    ULONG Id = Flag(entry, &IItemSchema::get_IsSystem, TRUE) ? PropertyIdOfName(Name.c_str(), baseType) : 0;
    auto Definition = std::make_unique<PropertyDefinition>(ControlWindow(), itemType, Id, Name.c_str(), Label.c_str(),
                                                           TypeNumber, entry);
    auto* Row = new PropertyRow;
    Row->SetColumnText(0, Label.c_str());
    Row->TypeNumber = TypeNumber;
    Row->Editable = traits.Editable;
    Row->MultiValued = traits.MultiValued;
    Row->ReadOnly = traits.ReadOnly;
    Row->SetRequired(traits.Required);
    TVINSERTSTRUCTW Insert = {};
    Insert.hParent = traits.Parent != NULL ? traits.Parent : TVI_ROOT;
    Insert.hInsertAfter = TVI_LAST;
    Insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_CHILDREN;
    Insert.item.pszText = Label.data();
    Insert.item.iImage = Insert.item.iSelectedImage = traits.ReadOnly ? m_readOnlyImage : m_editableImage;
    Insert.item.lParam = (LPARAM)Row;
    HTREEITEM Item = m_tree.InsertRow(&Insert);
    if (m_firstRow == NULL)
        m_firstRow = Item;
    m_tree.SetRowHelpText(Item, ConvertMarkupText(Text(entry, &IItemSchema::get_HelpText)).c_str());
    // Each limit is copied into the row, so one holder serves all three reads. A failed read
    // leaves that limit of the row empty.
    LvVariant Limit;
    if (SUCCEEDED(entry->get_DefaultValue(Limit.Put())))
        Row->SetDefaultValue(&Limit.Value);
    if (SUCCEEDED(entry->get_MinimumValue(Limit.Put())))
        Row->SetMinimumValue(&Limit.Value);
    if (SUCCEEDED(entry->get_MaximumValue(Limit.Put())))
        Row->SetMaximumValue(&Limit.Value);
    LONG MenuLength = 0;
    if (SUCCEEDED(entry->get_MenuLength(&MenuLength)) && MenuLength > 0) {
        VARIANT_BOOL KeepOrder = (VARIANT_BOOL)ChoiceOrderUnread;
        entry->get_UseMenuItemOrder(&KeepOrder);
        Row->KeepMenuOrder = KeepOrder != VARIANT_FALSE;
        LONG Status = 0;
        entry->ResetMenu(&Status);
        LONG Position = 0;
        // Position 0 marks the end of the menu; a failed read of the position or of an item ends
        // the walk as well.
        while (SUCCEEDED(entry->get_NextMenuPos(&Position)) && Position != 0) {
            LvBstr Choice;
            if (FAILED(entry->get_NextMenuItem(Choice.Put())))
                break;
            // A missing text is added as an empty one, since AddChoice drops NULL and the choices
            // after it would then move down by one index.
            Row->AddChoice(Choice.Get() != NULL ? Choice.Get() : u"");
        }
    }
    Definition->AttachRow(Item, Row);
    // The plain pointer stays good after the move below, which hands over ownership and leaves the
    // object where it is.
    PropertyDefinition* Made = Definition.get();
    m_definitions[Made->Key] = std::move(Definition);
    return Made;
}

// Walks the schema of one type and makes a row for each entry that passes the filters on
// visibility, mode and core rows. A handle entry is added to the schema for this walk and removed
// afterwards.
void CLvPropsCtrl::LoadTypeRows(LONG itemType, HTREEITEM requiredParent, HTREEITEM optionalParent,
                                BOOL coreRowsLoaded)
{
    LvComPtr<IEnumSchema> Schema;
    LONG BaseType = 0;
    if (SUCCEEDED(SchemaOfType(itemType, Schema, &BaseType))) {
        // The handle is offered as a row of every type.
        LvComPtr<IItemSchema> Handle;
        if (SUCCEEDED(Schema->newItem(Handle.Put())) && Handle) {
            LvBstr Name(HandleName), Label(PropsText(PropsTextObjectHandle).c_str()), Position(u"0");
            Handle->put_Name(Name.Get());
            Handle->put_TypeNum(PropertyTypeText);
            Handle->put_Label(Label.Get());
            Handle->put_IsMultivalued(VARIANT_FALSE);
            // Being visible and system, the entry passes the visibility test below and goes by the
            // system mode; being required, it lands under the required parent.
            for (auto Setter : {&IItemSchema::put_IsReadOnly, &IItemSchema::put_IsSystem, &IItemSchema::put_IsVisible,
                                &IItemSchema::put_IsRequired})
                (Handle.Get()->*Setter)(VARIANT_TRUE);
            Handle->put_DisplayPosition(Position.Get());
        }
        LONG Result = 0;
        if (SUCCEEDED(Schema->reset(&Result)) && Result == 0) {
            // An entry may arrive in the same call as a nonzero Result, so it is handled first and
            // Result ends the loop only at the bottom.
            for (;;) {
                LvComPtr<IItemSchema> Entry;
                if (FAILED(Schema->Next(&Result, Entry.Put())))
                    break;
                if (Entry) {
                    std::u16string Name = Text(Entry.Get(), &IItemSchema::get_Name);
                    BOOL System = Flag(Entry.Get(), &IItemSchema::get_IsSystem, TRUE);
                    // For base type 3, author goes by the system mode whatever its own flag says.
                    if (BaseType == 3 && _wcsicmp(Name.c_str(), u"author") == 0)
                        System = TRUE;
                    bool Take = IsAlwaysShownName(Name.c_str()) || Flag(Entry.Get(), &IItemSchema::get_IsVisible, TRUE);
                    // An entry needs the mode bit of its own kind: with PropsModeSystem and
                    // without PropsModeCustom, custom entries are dropped.
                    Take = Take && (System ? (m_mode & PropsModeSystem) : (m_mode & PropsModeCustom));
                    // With coreRowsLoaded set, LoadCoreRows has been through these names already.
                    // A custom property that shares such a name is still taken.
                    Take = Take && !(coreRowsLoaded && System && IsCoreGroupName(Name.c_str()));
                    Take = Take && !(System && _wcsicmp(Name.c_str(), u"children") == 0);
                    if (Take) {
                        LONG TypeNumber = 0;
                        Entry->get_TypeNum(&TypeNumber);
                        ULONG Id = System ? PropertyIdOfName(Name.c_str(), BaseType) : 0;
                        RowTraits Traits;
                        // Some rows are locked whatever the schema says: the system property
                        // parents, the display name, the entity owner and entries whose type
                        // number is 0.
                        Traits.ReadOnly = Flag(Entry.Get(), &IItemSchema::get_IsReadOnly, TRUE) ||
                                          (System && _wcsicmp(Name.c_str(), u"parents") == 0) || TypeNumber == 0 ||
                                          Id == PropIdDisplayName || Id == PropIdEntityOwner;
                        Traits.MultiValued = Flag(Entry.Get(), &IItemSchema::get_IsMultivalued, FALSE);
                        Traits.Required = Flag(Entry.Get(), &IItemSchema::get_IsRequired, FALSE);
                        // Without groups both parents are the same node or both NULL, and required
                        // rows are not set apart.
                        Traits.Parent = requiredParent == optionalParent ? requiredParent
                                        : Traits.Required                ? requiredParent
                                                                         : optionalParent;
                        // Long texts, and multi-valued properties other than menus, do not get
                        // Editable even when they are not read-only.
                        Traits.Editable = !Traits.ReadOnly && TypeNumber != PropertyTypeLongText &&
                                          (!Traits.MultiValued || TypeNumber == PropertyTypeMenu);
                        CreateRow(itemType, BaseType, Entry.Get(), Traits);
                    }
                }
                if (Result != 0)
                    break;
            }
        }
        if (Handle) {
            LONG Removed = 0;
            Schema->RemoveItem(Handle.Get(), &Removed);
        }
    }
    // Set even when the schema could not be read, so that the next item of a listed type does not
    // try again.
    m_loadedTypes |= ItemTypeBit(itemType);
}

// Makes the rows of the shared names straight under the groups or the root and not under the node
// of a type. The caller sets m_coreRowsLoaded afterwards, which makes LoadTypeRows skip these
// names.
void CLvPropsCtrl::LoadCoreRows(LONG itemType, HTREEITEM requiredParent, HTREEITEM optionalParent)
{
    LvComPtr<IEnumSchema> Schema;
    LONG BaseType = 0;
    LONG Result = 0;
    if (FAILED(SchemaOfType(itemType, Schema, &BaseType)) || FAILED(Schema->reset(&Result)) || Result != 0)
        return;
    for (;;) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(Schema->Next(&Result, Entry.Put())))
            break;
        if (Entry) {
            std::u16string Name = Text(Entry.Get(), &IItemSchema::get_Name);
            bool Take = (Flag(Entry.Get(), &IItemSchema::get_IsVisible, TRUE) || IsAlwaysShownName(Name.c_str())) &&
                        Flag(Entry.Get(), &IItemSchema::get_IsSystem, TRUE) && IsCoreGroupName(Name.c_str());
            if (Take) {
                LONG TypeNumber = 0;
                Entry->get_TypeNum(&TypeNumber);
                RowTraits Traits;
                Traits.ReadOnly = Flag(Entry.Get(), &IItemSchema::get_IsReadOnly, TRUE);
                Traits.MultiValued = Flag(Entry.Get(), &IItemSchema::get_IsMultivalued, FALSE);
                Traits.Required = Flag(Entry.Get(), &IItemSchema::get_IsRequired, FALSE);
                Traits.Parent = requiredParent == optionalParent ? requiredParent
                                : Traits.Required                ? requiredParent
                                                                 : optionalParent;
                Traits.Editable = !Traits.ReadOnly && TypeNumber != PropertyTypeLongText &&
                                  (!Traits.MultiValued || TypeNumber == PropertyTypeMenu);
                CreateRow(itemType, BaseType, Entry.Get(), Traits);
            }
        }
        if (Result != 0)
            break;
    }
}

void CLvPropsCtrl::MakeGroups()
{
    // The handles serve later items too; LoadItemProperties calls this only while m_requiredGroup
    // is NULL.
    m_requiredGroup = InsertNode(PropsText(PropsTextRequired).c_str(), NULL, TVI_LAST, -1, -1);
    m_optionalGroup = InsertNode(PropsText(PropsTextOptional).c_str(), NULL, TVI_LAST, -1, -1);
}

// Works in four steps: make the rows if the item's type is not marked as loaded, declare the
// custom properties on the item, load from the server when the item has a handle, then merge the
// values into the rows. Further items of the same type go through the last three steps and add
// their values to the existing rows.
HRESULT CLvPropsCtrl::LoadItemProperties(IItemObj* item)
{
    item->put_LVServerMapId(m_serverInstanceId);
    LONG Type = 0, Handle = 0, BaseType = 0;
    item->get_TypeNum(&Type);
    item->get_HandleNum(&Handle);
    item->get_BaseTypeNum(&BaseType);
    if (!(m_loadedTypes & ItemTypeBit(Type))) {
        if ((m_mode & PropsModeGroups) == PropsModeGroups && m_requiredGroup == NULL)
            MakeGroups();
        HTREEITEM Required = m_requiredGroup, Optional = m_optionalGroup;
        if (m_mode & PropsModeItemNodes) {
            // Comes before Required and Optional are replaced by the nodes of the type, so the
            // core rows stay outside those nodes.
            if ((m_mode & PropsModeSystem) && !m_coreRowsLoaded) {
                LoadCoreRows(Type, Required, Optional);
                m_coreRowsLoaded = TRUE;
            }
            LvBstr TypeName;
            item->get_Type(TypeName.Put());
            const WCHAR* Label = TypeName.Get() != NULL ? TypeName.Get() : u"";
            HTREEITEM RequiredNode = InsertNode(Label, Required, Required != NULL ? TVI_SORT : TVI_LAST, -1, -1);
            // Without an optional group, one node takes both kinds of rows.
            HTREEITEM OptionalNode = Optional != NULL ? InsertNode(Label, Optional, TVI_SORT, -1, -1) : RequiredNode;
            Required = RequiredNode;
            Optional = OptionalNode;
        }
        LoadTypeRows(Type, Required, Optional, m_coreRowsLoaded);
        // Done after the rows are in, because a tree view expands only items that have children.
        if (Required != NULL)
            SendMessageW(m_tree.Window(), TVM_EXPAND, TVE_EXPAND, (LPARAM)Required);
    }

    std::vector<PropertyDefinition*> Collected;
    // A row that is already Mixed cannot change by merging, so its value is not read from further
    // items.
    for (PropertyDefinition* Definition : DefinitionsOfType(Type))
        if (Definition->MergeState != Mixed)
            Collected.push_back(Definition);
    // Each custom property is declared on the item so that its load asks
    // for it; a value the item already holds stays. A standard property is
    // asked for by the masks: declaring one by name would overwrite the
    // item's own field (an empty "handle" is no handle).
    for (PropertyDefinition* Definition : Collected) {
        if (Definition->PropertyId != 0)
            continue;
        LvBstr Name(Definition->Name.c_str());
        LvVariant Held;
        if (SUCCEEDED(item->get_CustomProp(Name.Get(), Definition->TypeNumber, Held.Put())) &&
            Held.Value.vt != VT_EMPTY)
            continue;
        LvVariant Empty;
        EmptyValueOfType(Definition->TypeNumber, &Empty.Value);
        item->put_CustomProp(Name.Get(), Definition->TypeNumber, Empty.Value);
    }
    // With handle 0 the server load is skipped, and the merge below uses what the item itself
    // holds.
    if (Handle != 0) {
        BeginStatus(item, PropsText(PropsTextStatusTitle).c_str(), 4, PropsText(PropsTextLoadingProps).c_str());
        ULONG CoreMask = 0, ClassMask = 0;
        if (m_mode & PropsModeSystem) {
            for (PropertyDefinition* Definition : Collected) {
                // Core and class ids go into separate masks: displayname and author on base type 3
                // give CoreMask 0x2 and ClassMask 0x80000008. The id 0 of a custom property adds
                // no bit, and a class id that does not match the base type is left out.
                if (!(Definition->PropertyId & 0xF0000000))
                    CoreMask |= Definition->PropertyId;
                else if (ClassIdMatchesBaseType(Definition->PropertyId, BaseType))
                    ClassMask |= Definition->PropertyId;
            }
        }
        if (m_mode & PropsModeCustom)
            CoreMask |= 0x1;
        // The load of an item without its handle leaves it none: the
        // handle is always asked for.
        CoreMask |= PropIdHandle;
        // The item is told what to leave out, so the mask is inverted: 0x3 would become
        // 0xFFFFFFFC.
        item->put_ExcludedCoreProps((LONG)~CoreMask);
        // Only the low 28 bits are inverted and the class bits stay as they are: 0x80000008
        // becomes 0x8FFFFFF7, and an empty mask becomes 0x0FFFFFFF.
        item->put_ExcludedProps((LONG)((ClassMask & 0xF0000000) | (~ClassMask & 0x0FFFFFFF)));
        LONG GatewayMode = 0;
        item->get_LVGatewayMode(&GatewayMode);
        // Clears the bits of 0x02800000 and keeps the rest of the mode.
        item->put_LVGatewayMode((LONG)((DWORD)GatewayMode & 0xFD7FFFFF));
        LONG Status = 0;
        item->LVLoadProps(&Status);
        EndStatus();
    }
    for (PropertyDefinition* Definition : Collected) {
        LvVariant Value;
        // E_FAIL leads to the read by name. Custom properties start with it, and a standard
        // property whose read gives E_FAIL is tried by name too; any other result goes to the
        // merge as it is.
        HRESULT Hr = Definition->PropertyId != 0 ? ReadCoreValue(item, &Value.Value, Definition->PropertyId) : E_FAIL;
        if (Hr == E_FAIL) {
            LvBstr Name(Definition->Name.c_str());
            if (Definition->Row && Definition->Row->MultiValued)
                ReadMultiValuedCustomProp(item, Name.Get(), &Value.Value);
            else
                item->get_CustomProp(Name.Get(), Definition->TypeNumber, &Value.Value);
        }
        // An empty value is merged as well: one item with 5 and another without a value make the
        // row Mixed.
        Definition->MergeItemValue(Value.Value);
    }
    return S_OK;
}

// Makes rows to be filled in for this one item. EntryItem ties them to it, so that StoreIntoItems
// writes them to no other item, and nothing is merged. When the schema cannot be read, no row is
// made and S_OK is still returned.
HRESULT CLvPropsCtrl::LoadEntryRows(IItemObj* item)
{
    LONG Type = 0;
    item->get_TypeNum(&Type);
    LvComPtr<IEnumSchema> Schema;
    LONG BaseType = 0;
    // Taken from the item itself, which is why SchemaOfType gets NULL for it below.
    item->get_BaseTypeNum(&BaseType);
    LONG Result = 0;
    if (FAILED(SchemaOfType(Type, Schema, NULL)) || FAILED(Schema->reset(&Result)) || Result != 0)
        return S_OK;
    for (;;) {
        LvComPtr<IItemSchema> Entry;
        if (FAILED(Schema->Next(&Result, Entry.Put())))
            break;
        if (Entry) {
            std::u16string Name = Text(Entry.Get(), &IItemSchema::get_Name);
            BOOL System = Flag(Entry.Get(), &IItemSchema::get_IsSystem, TRUE);
            BOOL Required = Flag(Entry.Get(), &IItemSchema::get_IsRequired, FALSE);
            // Together with the next line this takes writable entries that are required, plus the
            // optional system texts named there. An optional custom property is dropped even if it
            // has one of those names.
            bool Take = !Flag(Entry.Get(), &IItemSchema::get_IsReadOnly, TRUE) && (Required || System);
            Take = Take && (Required || InList(Name.c_str(), {u"summary", u"description", u"keywords"}));
            if (Take) {
                RowTraits Traits;
                Traits.Parent = NULL;
                Traits.ReadOnly = FALSE;
                Traits.Editable = TRUE;
                Traits.MultiValued = Flag(Entry.Get(), &IItemSchema::get_IsMultivalued, FALSE);
                Traits.Required = Required;
                PropertyDefinition* Definition = CreateRow(Type, BaseType, Entry.Get(), Traits);
                Definition->EntryItem = item;
                LvVariant Empty;
                EmptyValueOfType(Definition->TypeNumber, &Empty.Value);
                // Gives the row an empty value of its own type, such as 0 for an integer, before
                // anything is entered. Row is already set here because CreateRow has attached it.
                Definition->Row->SetValues(&Empty.Value);
                Definition->ShowValue(Empty.Value);
                // The row now holds its first value, so a later merge would compare with it and
                // not take the Unset path that overwrites it.
                Definition->MergeState = Common;
            }
        }
        if (Result != 0)
            break;
    }
    return S_OK;
}
