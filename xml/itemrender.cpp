// Rendering of one packed item record: response, href, propstat and prop,
// the numbered properties under their standard names, the item's own
// handle when the record has none, then the named properties.
#include "xml/itemrender.h"

#include "xml/domwriter.h"
#include "xml/textcells.h"

#include "support/comreference.h"
#include "support/fileutil.h"
#include "support/records/lvxinfoblock.h"
#include "support/records/lvxpropids.h"

namespace {
constexpr DWORD LockProperty = 0x80000800;
constexpr DWORD DisplayNameProperty = 0x2;
constexpr DWORD HandleProperty = 0x20;

// The numbered properties; true when one of them is the item's handle.
bool WriteNumberedProperties(XmlDomWriter& writer, LvxInfoEditor* editor, const WCHAR** displayName)
{
    bool HasHandle = false;
    int Cursor = 0;
    DWORD Id = 0;
    while (LvxProperty* Property = LvxInfoEditor_StepProperty(editor, &Cursor, &Id)) {
        const WCHAR* Name = Id == LockProperty ? u"lockdiscovery" : LvxInfo_NameOf(Id);
        // The title is noted in passing for the handle element RenderItemRecord builds when this
        // returns false. It is a pointer got through the editor, so it is used before the editor
        // closes.
        if (Id == DisplayNameProperty) {
            LvxValueList* Values = LvxInfoEditor_GetValues(editor, Property, LvxGroupValues);
            const BYTE* First = LvxInfoEditor_ValueAt(Values, 0);
            if (First != NULL && LvxInfoEditor_GetText(First) != NULL)
                *displayName = LvxInfoEditor_GetText(First);
        }
        if (Id == HandleProperty)
            HasHandle = true;
        writer.WriteProperty(editor, LvxInfo_PropertyType(Id), Name, Property, false, false);
    }
    return HasHandle;
}

void WriteNamedProperties(XmlDomWriter& writer, LvxInfoEditor* editor, DWORD flags)
{
    for (int Position = LvxInfoEditor_FirstProperty(editor); Position != 0;) {
        const WCHAR* Name = NULL;
        LvxProperty* Property = LvxInfoEditor_NextProperty(editor, &Name, &Position);
        if (Property == NULL || Name == NULL)
            continue;
        // The type word is the first value of the type group: the LvxMultiValued bit marks several
        // values, the rest is the type. Without a readable word the property counts as type 1,
        // single-valued.
        DWORD TypeWord = 1;
        LvxValueList* Types = LvxInfoEditor_GetValues(editor, Property, LvxGroupType);
        const BYTE* First = LvxInfoEditor_ValueAt(Types, 0);
        if (First == NULL || !LvxInfo_ValueDword(First, &TypeWord))
            TypeWord = 1;
        int Type = (int)(TypeWord & ~LvxMultiValued);
        bool Multi = (TypeWord & LvxMultiValued) != 0;
        // A name without a blank goes out as it is, with the last argument true. One with a blank
        // is left out altogether unless flag 0x2 is set.
        if (wcschr(Name, u' ') == NULL) {
            writer.WriteProperty(editor, Type, Name, Property, Multi, true);
        } else if ((flags & 0x2) != 0) {
            // Element names hold no blank: "Due date" goes as LVCLIENT_Due_date.
            WString Prefixed(u"LVCLIENT_");
            Prefixed.Append(Name);
            UnderscoredStringW Element(Prefixed.GetText());
            writer.WriteProperty(editor, Type, Element.GetText(), Property, Multi, false);
        }
    }
}
}

CXmlGenerator::CXmlGenerator(DWORD containerType, DWORD containerHandle, DWORD flags) : Flags(flags)
{
    Item.ItemType = containerType;
    Item.HandleNumber = containerHandle;
}

// The stream is null here once HandOutRenderedStream has passed it on, so it is not released
// twice.
CXmlGenerator::~CXmlGenerator()
{
    if (OutputStream != NULL)
        OutputStream->Release();
    if (Document != NULL)
        Document->Release();
}

void CXmlGenerator::SetSource(DWORD serverVersion, const WCHAR* serverAddress)
{
    FreeGlobalText(&Item.HandleText);
    FreeGlobalText(&Item.DisplayName);
    FreeGlobalText(&Item.UserName);
    ServerVersion = serverVersion;
    ServerAddress.Assign(serverAddress != NULL ? serverAddress : u"");
}

// Keeps the handle without copying the block, and the destructor does not free it: it must stay
// valid until RenderItemRecord has run.
LONG CXmlGenerator::SetInput(HGLOBAL block, DWORD length)
{
    InputBlock = block;
    InputLength = length;
    return 0;
}

DWORD RenderItemRecord(CXmlGenerator& generator)
{
    if (generator.InputBlock == NULL)
        return 2;
    XmlDomWriter Writer;
    if (FAILED(Writer.StartDocument((generator.Flags & 0x1) == 0)))
        return 3;
    BYTE* Record = (BYTE*)GlobalLock(generator.InputBlock);
    if (Record == NULL)
        return 2;
    // The record is the caller's: its size field must fit the block.
    SIZE_T BlockSize = GlobalSize(generator.InputBlock);
    // The order matters: the block must be able to hold a header before the size field in it is
    // read. From the lock on, every way out has to unlock.
    if (BlockSize < LvxHeaderSize || LvxInfoBlock_Size(Record) > BlockSize) {
        GlobalUnlock(generator.InputBlock);
        return 2;
    }
    generator.Item.ItemType = Lvx_Get16(Record + LvxAtClass);
    generator.Item.HandleNumber = Lvx_Get32(Record + LvxAtId);
    XPLvRef_MakeHandleText(generator.Item);
    const WCHAR* Handle = generator.Item.HandleText != NULL ? generator.Item.HandleText : u"";
    WString Address(generator.ServerAddress.GetText() != NULL ? generator.ServerAddress.GetText() : u"");
    // A base of "a/b" gets its slash, "a/b/" gets no second one, and an empty base leaves the bare
    // handle as href.
    if (!Address.IsEmpty() && Address.GetText()[Address.GetLength() - 1] != u'/')
        Address.Append(u"/");
    Address.Append(Handle);

    // True as the last argument makes the new element the current one, so propstat lands inside
    // response and prop inside propstat.
    Writer.AddElement(u"response", NULL, true);
    Writer.AddElement(u"href", Address.GetText(), false);
    Writer.AddElement(u"propstat", NULL, true);
    if ((generator.Flags & 0x10) != 0)
        Writer.AddElement(u"status", u"HTTP/1.1 200 OK", false);
    Writer.AddElement(u"prop", NULL, true);

    DWORD Result = 2;
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Record);
    if (Editor != NULL) {
        const WCHAR* DisplayName = NULL;
        // Without a handle property, one is built from the type and id in the record's header. The
        // first PopCurrent leaves lvref, so displayname lands beside it; the second returns to
        // prop for the named properties.
        if (!WriteNumberedProperties(Writer, Editor, &DisplayName)) {
            Writer.AddElement(u"handle", NULL, true);
            Writer.AddElement(u"lvref", NULL, true);
            Writer.Current().SetAttribute(Handle, u"handle");
            Writer.PopCurrent();
            if (DisplayName != NULL && *DisplayName != 0)
                Writer.AddElement(u"displayname", DisplayName, false);
            Writer.PopCurrent();
        }
        WriteNamedProperties(Writer, Editor, generator.Flags);
        LvxInfoEditor_Close(Editor);
        Result = 0;
    }
    GlobalUnlock(generator.InputBlock);
    if (Result == 0) {
        // The generator takes a reference of its own, since Writer goes out of scope on return.
        IXMLDOMDocument* Document = Writer.Document();
        Document->AddRef();
        generator.Document = Document;
        // A document that gives no stream still counts as rendered; HandOutRenderedStream then
        // does nothing.
        if (FAILED(Document->QueryInterface(IID_IStream, (void**)&generator.OutputStream)))
            generator.OutputStream = NULL;
    }
    return Result;
}

void HandOutRenderedStream(CXmlGenerator& generator, IStream** stream, DWORD* length)
{
    // Without a stream both outputs keep what they held.
    if (generator.OutputStream == NULL)
        return;
    Reference_Release(*stream);
    *stream = generator.OutputStream;
    // Ownership moves to the caller; clearing the field keeps the destructor from releasing the
    // stream as well.
    generator.OutputStream = NULL;
    STATSTG Stat = {};
    *length = SUCCEEDED((*stream)->Stat(&Stat, STATFLAG_NONAME)) ? (DWORD)Stat.cbSize.QuadPart : 0;
}
