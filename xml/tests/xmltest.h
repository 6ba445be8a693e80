// What the XML library's tests share: a root with the DOM and XmlKit
// registered, filters made by class id, replies as global blocks, and a
// dumper of item-list records over the support library's record readers.
#pragma once

#include "xml/domaccess.h"
#include "xml/xmlentity.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/comreference.h"
#include "support/records/itemhandle.h"
#include "support/records/lvxinfoeditor.h"
#include "support/records/lvxinforead.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <functional>
#include <regex>
#include <string>
#include <vector>

class XmlTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        int Status = -1;
        std::string Out = PlvTest_RegisterModules({PLV_REGSVR, "msxml3.dll", "XmlKit.dll"}, &Status);
        ASSERT_EQ(Status, 0) << Out;
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        PlvRootTest::TearDown();
    }

    // The listing peer (listingpeer.py) run with the words: its output.
    static std::string Peer(const std::vector<std::string>& Words)
    {
        std::vector<std::string> Argv = {"/usr/bin/python3", PlvTest_SourceDir() + "/xml/tests/listingpeer.py"};
        Argv.insert(Argv.end(), Words.begin(), Words.end());
        int Status = -1;
        std::string Out = PlvTest_RunProgram(Argv, &Status, {}, -1, -1, true);
        EXPECT_EQ(Status, 0) << Out;
        return Out;
    }

    static ILvOstraXmlEntity3* MakeFilter()
    {
        ILvOstraXmlEntity3* Filter = NULL;
        EXPECT_EQ(CoCreateInstance(CLSID_CXmlFilter, NULL, CLSCTX_INPROC_SERVER, IID_ILvOstraXmlEntity3,
                                   (void**)&Filter),
                  S_OK);
        return Filter;
    }

    static HGLOBAL Block(const std::string& Bytes)
    {
        HGLOBAL Handle = GlobalAlloc(GHND, Bytes.size() + 1);
        memcpy(GlobalLock(Handle), Bytes.data(), Bytes.size());
        GlobalUnlock(Handle);
        return Handle;
    }
};

// A filter object made by class id, and the input blocks given to it.
class XmlFilterTest : public XmlTest {
protected:
    void SetUp() override
    {
        XmlTest::SetUp();
        m_filter = MakeFilter();
        ASSERT_NE(m_filter, nullptr);
    }
    void TearDown() override
    {
        Reference_Release(m_filter);
        for (HGLOBAL Input : m_inputs)
            GlobalFree(Input);
        XmlTest::TearDown();
    }
    void Input(const std::string& Bytes, DWORD Version = 0x30000)
    {
        m_inputs.push_back(Block(Bytes));
        EXPECT_EQ(m_filter->SetInputBuffer(m_inputs.back(), (DWORD)Bytes.size(), Version, u"http://srv/"), 0);
    }

    // The output text of the last parse, the hand-over's closing NUL kept.
    std::u16string TakeText()
    {
        HGLOBAL Output = NULL;
        DWORD Length = 0;
        EXPECT_EQ(m_filter->DetachOutput(&Output, &Length), 0);
        if (Output == NULL)
            return u"";
        std::u16string Text((const WCHAR*)GlobalLock(Output), Length / sizeof(WCHAR));
        GlobalUnlock(Output);
        GlobalFree(Output);
        return Text;
    }

    ILvOstraXmlEntity3* m_filter = nullptr;
    std::vector<HGLOBAL> m_inputs;
};


// A packed date (FILETIME halves) as "2024-03-05T14:07:09Z".
inline std::string Xml_IsoDate(DWORD High, DWORD Low)
{
    FILETIME Time = {Low, High};
    SYSTEMTIME T;
    FileTimeToSystemTime(&Time, &T);
    char Text[64];
    snprintf(Text, sizeof Text, "%04d-%02d-%02dT%02d:%02d:%02dZ", T.wYear, T.wMonth, T.wDay, T.wHour, T.wMinute,
             T.wSecond);
    return Text;
}

// A definition text as the class dumps show it: tabs and vertical tabs
// named, other non-ASCII characters as "?".
inline std::string Xml_TabNarrow(const WCHAR* Text)
{
    std::string Out;
    for (; Text != NULL && *Text != 0; Text++) {
        if (*Text == u'\t')
            Out += "<TAB>";
        else if (*Text == u'\v')
            Out += "<VT>";
        else
            Out += *Text < 0x80 ? (char)*Text : '?';
    }
    return Out;
}

// The values of one group of a record property: numbers, texts, or as
// the property's type says (values carry no type of their own).
inline std::string Xml_GroupValues(LvxInfoEditor* Editor, LvxProperty* Property, LONG Group, char As)
{
    LvxValueList* List = LvxInfoEditor_GetValues(Editor, Property, Group);
    std::string Out;
    for (int i = 0; List != NULL && i < LvxInfoEditor_ValueCount(List); i++) {
        const BYTE* Value = LvxInfoEditor_ValueAt(List, i);
        DWORD Number = 0, High = 0, Low = 0;
        double Float = 0;
        const WCHAR* Text = LvxInfoEditor_GetText(Value);
        Out += i == 0 ? "" : ";";
        if (As == 'n' && LvxInfo_ValueDword(Value, &Number))
            Out += std::to_string((LONG)Number);
        else if (As == 'f' && LvxInfo_ValueDouble(Value, &Float))
            Out += std::to_string(Float);
        else if (As == 'd' && LvxInfo_PairFields(Value, &High, &Low))
            Out += Xml_IsoDate(High, Low);
        else if (As == 't' && Text != NULL)
            Out += Xml_TabNarrow(Text);
        else
            Out += "?";
    }
    return Out;
}

// How a property type's defaults ('v') and limits ('l') are stored.
inline char Xml_ValueKind(char Group, int Type)
{
    if (Group == 'l')
        return Type == 1 || Type == 3 || Type == 5 || Type == 9 ? 'n' : Type == 6 ? 'f' : 't';
    return Type == 4 || Type == 5 ? 'n' : Type == 6 ? 'f' : Type == 8 ? 'd' : 't';
}

// One block per record: its class number, then one line per property with
// every group it has.
inline std::string Xml_DumpClassRecords(const BYTE* Data, DWORD Length)
{
    static const struct {
        LONG Group;
        const char* Name;
        char As;    // n number, t text, v and l by the property's type
    } Groups[] = {{LvxGroupType, "type", 'n'},         {LvxGroupLabel, "label", 't'},
                  {LvxGroupMenuItems, "items", 't'},   {LvxGroupValues, "values", 't'},
                  {LvxGroupHelp, "help", 't'},         {LvxGroupSystem, "system", 'n'},
                  {LvxGroupRequired, "required", 'n'}, {LvxGroupReadOnly, "readonly", 'n'},
                  {LvxGroupDefault, "default", 'v'},   {LvxGroupMinimum, "min", 'l'},
                  {LvxGroupMaximum, "max", 'l'},       {LvxGroupMultiValuedFlag, "multi", 'n'},
                  {0x2000, "searchable", 'n'},         {0x4000, "sort", 'n'},
                  {0x8000, "visible", 'n'},            {0x10000, "position", 't'}};
    std::string Out;
    for (DWORD At = 0; At + 4 <= Length;) {
        DWORD Size = Lvx_Get32(Data + At);
        if (Size == 0)
            break;
        std::vector<BYTE> Copy(Data + At, Data + At + Size);
        Copy.resize(Size + 4);
        Out += "record class " + std::to_string(Lvx_Get16(Copy.data() + LvxAtClass)) + "\n";
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Copy.data());
        for (int Position = LvxInfoEditor_FirstProperty(Editor); Position != 0;) {
            const WCHAR* Name = NULL;
            LvxProperty* Property = LvxInfoEditor_NextProperty(Editor, &Name, &Position);
            if (Property == NULL)
                break;
            Out += "  " + Xml_TabNarrow(Name);
            LvxValueList* Types = LvxInfoEditor_GetValues(Editor, Property, LvxGroupType);
            DWORD Type = 0;
            if (Types != NULL && LvxInfoEditor_ValueCount(Types) > 0)
                LvxInfo_ValueDword(LvxInfoEditor_ValueAt(Types, 0), &Type);
            for (const auto& G : Groups) {
                if (LvxInfoEditor_GetValues(Editor, Property, G.Group) == NULL)
                    continue;
                char As = G.As == 'v' || G.As == 'l' ? Xml_ValueKind(G.As, (int)Type) : G.As;
                Out += std::string(" ") + G.Name + "=" + Xml_GroupValues(Editor, Property, G.Group, As);
            }
            Out += "\n";
        }
        LvxInfoEditor_Close(Editor);
        At += Size;
    }
    return Out;
}

// One line per record: handle, title, size (the header's count), creation
// date and first parent, as listingpeer.py writes them.
inline std::string Xml_DumpRecord(BYTE* Record)
{
    auto Handle = [](int Class, DWORD Id) {
        LVHandleStringT Text(Class, Id);
        WString Copy(Text.GetText() != NULL ? Text.GetText() : u"");
        return std::string(Copy.GetNarrow());
    };
    std::string Line = Handle(Lvx_Get16(Record + LvxAtClass), Lvx_Get32(Record + LvxAtId));
    WString Title(LvxInfo_GetTitle(Record));
    Line += "|" + std::string(Title.GetNarrow()) + "|" + std::to_string(Lvx_Get32(Record + LvxAtCount)) + "|";
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Record);
    std::string Created = "-", Parent = "-";
    if (Editor != NULL) {
        LvxProperty* Dates = LvxInfoEditor_FindPropertyById(Editor, 0x80);
        LvxValueList* DateValues = Dates != NULL ? LvxInfoEditor_GetValues(Editor, Dates, LvxGroupValues) : NULL;
        DWORD High, Low;
        if (DateValues != NULL && LvxInfo_PairFields(LvxInfoEditor_ValueAt(DateValues, 0), &High, &Low))
            Created = Xml_IsoDate(High, Low);
        LvxProperty* Parents = LvxInfoEditor_FindPropertyById(Editor, 0x400);
        LvxValueList* ParentValues = Parents != NULL ? LvxInfoEditor_GetValues(Editor, Parents, LvxGroupValues) : NULL;
        int Class;
        DWORD Id;
        const WCHAR* Name;
        if (ParentValues != NULL && LvxInfo_HandleFields(LvxInfoEditor_ValueAt(ParentValues, 0), &Class, &Id, &Name))
            Parent = Handle(Class, Id);
        LvxInfoEditor_Close(Editor);
    }
    return Line + Created + "|" + Parent;
}

// The records of an item-list block, one line each, up to the end mark.
inline std::string Xml_DumpList(const BYTE* Data, DWORD Length)
{
    std::string Lines;
    DWORD At = 0;
    while (At + 4 <= Length) {
        DWORD Size = Lvx_Get32(Data + At);
        if (Size == 0)
            break;
        std::vector<BYTE> Copy(Data + At, Data + At + Size);
        Copy.resize(Size + 4);
        Lines += Xml_DumpRecord(Copy.data()) + "\n";
        At += Size;
    }
    return Lines;
}

// One line per record as Xml_DumpList, then the version word, the first
// parent's name and the named properties with their first value texts.
inline std::string Xml_DumpFullList(const BYTE* Data, DWORD Length)
{
    std::string Lines;
    DWORD At = 0;
    while (At + 4 <= Length) {
        DWORD Size = Lvx_Get32(Data + At);
        if (Size == 0)
            break;
        std::vector<BYTE> Copy(Data + At, Data + At + Size);
        Copy.resize(Size + 4);
        std::string Line = Xml_DumpRecord(Copy.data()) + "|v" + std::to_string(Lvx_Get16(Copy.data() + LvxAtVersion));
        LvxInfoEditor* Editor = LvxInfoEditor_Open(Copy.data());
        LvxProperty* Parents = LvxInfoEditor_FindPropertyById(Editor, 0x400);
        LvxValueList* ParentValues = Parents != NULL ? LvxInfoEditor_GetValues(Editor, Parents, LvxGroupValues) : NULL;
        int Class;
        DWORD Id;
        const WCHAR* Name = NULL;
        if (ParentValues != NULL && LvxInfo_HandleFields(LvxInfoEditor_ValueAt(ParentValues, 0), &Class, &Id, &Name))
            Line += "|" + std::string(WString(Name != NULL ? Name : u"").GetNarrow());
        int Position = LvxInfoEditor_FirstProperty(Editor);
        while (Position != 0) {
            const WCHAR* PropertyName = NULL;
            LvxProperty* Property = LvxInfoEditor_NextProperty(Editor, &PropertyName, &Position);
            LvxValueList* Values = Property != NULL ? LvxInfoEditor_GetValues(Editor, Property, LvxGroupValues) : NULL;
            const BYTE* Value = LvxInfoEditor_ValueAt(Values, 0);
            const WCHAR* Text = Value != NULL ? LvxInfoEditor_GetText(Value) : NULL;
            Line += " {" + std::string(WString(PropertyName != NULL ? PropertyName : u"").GetNarrow()) + "=" +
                    std::string(WString(Text != NULL ? Text : u"").GetNarrow()) + "}";
        }
        LvxInfoEditor_Close(Editor);
        Lines += Line + "\n";
        At += Size;
    }
    return Lines;
}

// Dates that the repository makes when it is seeded, masked as "<date>".
inline std::string Xml_MaskIsoDates(const std::string& Text)
{
    return std::regex_replace(Text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"), "<date>");
}

// A document element parsed from the text by the system DOM (one reference).
inline IXMLDOMElement* Xml_Parse(const std::u16string& Text)
{
    LvComPtr<IXMLDOMDocument> Document;
    if (FAILED(CoCreateInstance(CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                Document.PutVoid())))
        return NULL;
    LvBstr Source(Text.c_str());
    VARIANT_BOOL Loaded = VARIANT_FALSE;
    Document->loadXML(Source.Get(), &Loaded);
    IXMLDOMElement* Root = NULL;
    Document->get_documentElement(&Root);
    return Root;
}

// The bytes of a stream from its current position to its end.
inline std::string Xml_StreamBytes(IStream* Stream)
{
    std::string Out;
    char Chunk[4096];
    ULONG Read = 0;
    while (Stream->Read(Chunk, sizeof Chunk, &Read) == S_OK && Read > 0)
        Out.append(Chunk, Read);
    return Out;
}

inline std::u16string Xml_Text(const WCHAR* Text) { return Text != NULL ? std::u16string(Text) : u"(null)"; }

// The text in ASCII, for traces.
inline std::string Xml_Narrow(const char16_t* Text)
{
    std::string Out;
    for (; Text != NULL && *Text != 0; Text++)
        Out += *Text < 0x80 ? (char)*Text : '?';
    return Out;
}
