// Property sets on plain files: a named property written on a file reads
// back in another process, the values and names come back as written, a
// change that fails leaves the set as it was, a set too big for the
// file's attribute moves to its sidecar, and a cut or lying attribute is
// refused as no property set.
#include "ole/propset.h"

#include "win32/tests/inchild.h"

#include "testing/peers.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/xattr.h>
#include <vector>

namespace {
constexpr DWORD Exclusive = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD ReadExclusive = STGM_READ | STGM_SHARE_EXCLUSIVE;
// The braces hold the format id of the user-defined set, and the same id ends the sidecar's name.
// On Linux an unprivileged process keeps its own attributes in the "user." namespace.
const char* const UserSetAttribute = "user.plv.propset.{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";
// A suffix, not a path: the tests append it to the path of the file that the set belongs to.
const char* const UserSetSidecar = ":plv.propset.{D5CDD505-2E9C-101B-9397-08002B2CF9AE}";
// The bytes contain zeros, so the length has to come from sizeof less the terminator; strlen would
// stop after the first byte.
const char Record[] = "\x0c\x00\x00\x00record!!";

// Releases its interface at the end of the scope. Pass it by reference, since a copy would release
// the same reference twice. Where a set and its storage are both held, the tests declare the
// storage first, so the set is released before it.
template <class I> struct Held {
    I* Object = nullptr;
    ~Held()
    {
        if (Object != nullptr)
            Object->Release();
    }
    // Hands out the inner pointer for an out parameter without releasing what it holds. Before a
    // filled Held is used again, the caller must release Object and set it to null, as the tests
    // do; otherwise the old reference leaks and the file stays held.
    I** operator&() { return &Object; }
    I* operator->() const { return Object; }
};

// The spec points at the caller's name and does not copy it, so the name must live as long as the
// spec is used.
PROPSPEC ByName(const OLECHAR* Name)
{
    PROPSPEC Spec;
    Spec.ulKind = PRSPEC_LPWSTR;
    Spec.lpwstr = const_cast<LPOLESTR>(Name);
    return Spec;
}

PROPSPEC ById(PROPID Id)
{
    PROPSPEC Spec;
    Spec.ulKind = PRSPEC_PROPID;
    Spec.propid = Id;
    return Spec;
}

// The value borrows the characters. It must not go to PropVariantClear, which would free memory
// that never came from the COM allocator. A null Value is allowed and gives a text type without
// characters, which one of the failure cases needs.
PROPVARIANT Text(const OLECHAR* Value)
{
    PROPVARIANT V;
    PropVariantInit(&V);
    V.vt = VT_LPWSTR;
    V.pwszVal = const_cast<LPWSTR>(Value);
    return V;
}

PROPVARIANT Long(LONG Value)
{
    PROPVARIANT V;
    PropVariantInit(&V);
    V.vt = VT_I4;
    V.lVal = Value;
    return V;
}

// The text a set holds under Spec, "empty" when it holds none, or the error.
std::string ReadText(IPropertyStorage* Set, PROPSPEC Spec)
{
    PROPVARIANT V;
    HRESULT Hr = Set->ReadMultiple(1, &Spec, &V);
    if (FAILED(Hr))
        return "error " + std::to_string((unsigned)Hr);
    // A value of an unexpected type is reported by its number, so a failed comparison shows what
    // was found. The loop below then runs over an empty string and adds nothing.
    std::string Out = V.vt == VT_EMPTY ? "empty" : V.vt != VT_LPWSTR ? "type " + std::to_string(V.vt) : "";
    for (const WCHAR* C = V.vt == VT_LPWSTR ? V.pwszVal : u""; *C != 0; ++C)
        Out += (char)*C;
    // ReadMultiple allocated the text for the caller, so it is freed here, after the copy. The
    // copy keeps the low byte of each character, which is enough for the ASCII texts of these
    // tests.
    PropVariantClear(&V);
    return Out;
}

// Gives each test a fresh plain file, known by its Linux path for direct access to the attribute
// and by its Windows path for the calls under test.
class PropertySetTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        std::filesystem::create_directories(Root() + "/C");
        // The stream is a temporary, so the file is written and closed by the end of this
        // statement, before a test opens it.
        std::ofstream(Linux()).write(Record, sizeof Record - 1);
    }
    std::string Linux() const { return Root() + "/C/SCHEMA-7-Document.dat"; }
    static constexpr const OLECHAR* File = u"C:\\SCHEMA-7-Document.dat";

    // The user-defined set of the file, opened with Mode on a set storage
    // opened with the same access.
    HRESULT OpenUserSet(DWORD Mode, Held<IPropertySetStorage>& Sets, Held<IPropertyStorage>& Set, bool Create)
    {
        // STGM_CREATE is taken out because StgOpenStorageEx refuses it for an existing file. It is
        // meant for the set and reaches Sets->Create below, where it allows an existing set to be
        // replaced.
        HRESULT Hr = StgOpenStorageEx(File, Mode & ~STGM_CREATE, STGFMT_ANY, 0, NULL, NULL, IID_IPropertySetStorage,
                                      (void**)&Sets);
        if (FAILED(Hr))
            return Hr;
        return Create ? Sets->Create(FMTID_UserDefinedProperties, NULL, PROPSETFLAG_DEFAULT, Mode, &Set)
                      : Sets->Open(FMTID_UserDefinedProperties, Mode, &Set);
    }

    std::vector<BYTE> Attribute() const
    {
        // 70000 bytes are more than the 65536 that an attribute value can have, so the buffer is
        // large enough for any set stored there. A missing attribute makes getxattr return -1 and
        // comes back as an empty vector, the same as an attribute of no bytes.
        std::vector<BYTE> Bytes(70000);
        ssize_t N = getxattr(Linux().c_str(), UserSetAttribute, Bytes.data(), Bytes.size());
        Bytes.resize(N < 0 ? 0 : (size_t)N);
        return Bytes;
    }

    // A new user-defined set holding the label as its first named property.
    HRESULT WriteLabel(const OLECHAR* Label)
    {
        // Both are released on return, so the file is free again and a test can open it or read
        // the attribute directly.
        Held<IPropertySetStorage> Sets;
        Held<IPropertyStorage> Set;
        HRESULT Hr = OpenUserSet(Exclusive | STGM_CREATE, Sets, Set, true);
        PROPSPEC Spec = ByName(u"Class Label");
        PROPVARIANT Value = Text(Label);
        // The last argument is the id from which new names are numbered. As the set is new, "Class
        // Label" gets PID_FIRST_USABLE, which is 2.
        return FAILED(Hr) ? Hr : Set->WriteMultiple(1, &Spec, &Value, PID_FIRST_USABLE);
    }

    // What a fresh open of the set answers, or its text under "Class Label".
    std::string LabelOnFile()
    {
        // Opens the file anew, so it sees what was stored and not what an open set has in memory.
        // While the test itself still holds the file, the answer is the sharing error.
        Held<IPropertySetStorage> Sets;
        Held<IPropertyStorage> Set;
        HRESULT Hr = OpenUserSet(ReadExclusive, Sets, Set, false);
        return FAILED(Hr) ? "error " + std::to_string((unsigned)Hr) : ReadText(Set.Object, ByName(u"Class Label"));
    }
};

TEST_F(PropertySetTest, NamedPropertyWrittenOnAPlainFileReadsBackInAnotherProcess)
{
    ASSERT_EQ(WriteLabel(u"Document class"), S_OK);
    EXPECT_FALSE(Attribute().empty());
    EXPECT_EQ(Win32Test_InChild([&] {
                  Held<IPropertySetStorage> Sets;
                  Held<IPropertyStorage> Set;
                  if (OpenUserSet(ReadExclusive, Sets, Set, false) != S_OK)
                      return false;
                  // Reads the name by id, to show that the dictionary was stored along with the
                  // value.
                  PROPID First = PID_FIRST_USABLE;
                  LPOLESTR Name = NULL;
                  bool NameOk = Set->ReadPropertyNames(1, &First, &Name) == S_OK && Name != NULL &&
                                std::u16string(Name) == u"Class Label";
                  // The returned name is the caller's to free, and CoTaskMemFree accepts the null
                  // left by a failed call. The comparison above has already taken its copy.
                  CoTaskMemFree(Name);
                  // The same value has to be found by the name as written, by the name in other
                  // letter case, and by its id.
                  return NameOk && ReadText(Set.Object, ByName(u"Class Label")) == "Document class" &&
                         ReadText(Set.Object, ByName(u"CLASS label")) == "Document class" &&
                         ReadText(Set.Object, ById(First)) == "Document class";
              }),
              0);
    // The file's own bytes are untouched.
    std::ifstream In(Linux());
    std::string Content((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Content, std::string(Record, sizeof Record - 1));
}

TEST_F(PropertySetTest, ValuesAndNamesComeBackAsWritten)
{
    Held<IPropertySetStorage> Sets;
    Held<IPropertyStorage> Set;
    ASSERT_EQ(OpenUserSet(Exclusive | STGM_CREATE, Sets, Set, true), S_OK);
    // The numbers are chosen to show a wrong width or sign: -70000 does not fit 16 bits, -(1 <<
    // 40) does not fit 32, and 1 << 63 turns negative if taken as signed. The empty text must stay
    // distinct from an absent value.
    PROPVARIANT Values[9];
    for (PROPVARIANT& V : Values)
        PropVariantInit(&V);
    Values[0].vt = VT_I2, Values[0].iVal = -2;
    Values[1].vt = VT_I4, Values[1].lVal = -70000;
    Values[2].vt = VT_UI4, Values[2].ulVal = 0xFFFFFFF0u;
    Values[3].vt = VT_BOOL, Values[3].boolVal = VARIANT_TRUE;
    Values[4].vt = VT_R8, Values[4].dblVal = 2.5;
    Values[5].vt = VT_I8, Values[5].hVal = -(1LL << 40);
    Values[6].vt = VT_UI8, Values[6].uhVal = 1ULL << 63;
    Values[7].vt = VT_FILETIME, Values[7].filetime = {0x89ABCDEF, 0x01234567};
    Values[8] = Text(u"");
    PROPSPEC Specs[9] = {ByName(u"Short"), ByName(u"Long"), ById(40), ByName(u"Flag"), ByName(u"Real"),
                         ById(41),         ByName(u"Big"),  ByName(u"When"), ByName(u"Empty text")};
    ASSERT_EQ(Set->WriteMultiple(9, Specs, Values, 10), S_OK);
    // The set is released before it is opened again, because a set that is still open answers a
    // second Open with STG_E_ACCESSDENIED. The storage stays open.
    Set.Object->Release();
    Set.Object = nullptr;

    ASSERT_EQ(Sets->Open(FMTID_UserDefinedProperties, STGM_READ | STGM_SHARE_EXCLUSIVE, &Set), S_OK);
    PROPVARIANT Read[9];
    ASSERT_EQ(Set->ReadMultiple(9, Specs, Read), S_OK);
    for (int I = 0; I < 9; ++I) {
        EXPECT_EQ(Read[I].vt, Values[I].vt) << I;
        if (Read[I].vt != VT_LPWSTR) {
            // Compares all 8 bytes of the union whatever the type. This relies on PropVariantInit
            // having zeroed the values above, and it demands that ReadMultiple leaves no stray
            // bytes behind a short type such as VT_I2.
            EXPECT_EQ(memcmp(&Read[I].hVal, &Values[I].hVal, 8), 0) << I;
        }
    }
    EXPECT_EQ(std::u16string(Read[8].pwszVal), u"");
    FreePropVariantArray(9, Read);

    // Names took the free ids from 10 on, in the order written.
    PROPID Ids[] = {10, 11, 12, 13, 14, 15, 16, 40};
    const char16_t* Expected[] = {u"Short", u"Long", u"Flag", u"Real", u"Big", u"When", u"Empty text", NULL};
    LPOLESTR Names[8];
    ASSERT_EQ(Set->ReadPropertyNames(8, Ids, Names), S_OK);
    for (int I = 0; I < 8; ++I) {
        // A string cannot be built from a null pointer, so an absent name is turned into "(none)"
        // on both sides before they are compared.
        EXPECT_EQ(Names[I] == NULL ? std::u16string(u"(none)") : std::u16string(Names[I]),
                  Expected[I] == NULL ? std::u16string(u"(none)") : std::u16string(Expected[I]))
            << I;
        CoTaskMemFree(Names[I]);
    }
    // Nothing there: VT_EMPTY and S_FALSE.
    PROPSPEC Missing[] = {ByName(u"Nowhere"), ById(99)};
    PROPVARIANT None[2];
    EXPECT_EQ(Set->ReadMultiple(2, Missing, None), S_FALSE);
    EXPECT_EQ(None[0].vt, VT_EMPTY);
    EXPECT_EQ(None[1].vt, VT_EMPTY);
}

TEST_F(PropertySetTest, AFailingChangeLeavesTheSetAsItWas)
{
    Held<IPropertySetStorage> Sets;
    Held<IPropertyStorage> Set;
    ASSERT_EQ(OpenUserSet(Exclusive | STGM_CREATE, Sets, Set, true), S_OK);
    PROPSPEC Label = ByName(u"Class Label");
    PROPVARIANT Old = Text(u"old");
    ASSERT_EQ(Set->WriteMultiple(1, &Label, &Old, PID_FIRST_USABLE), S_OK);

    std::u16string LongName(256, u'n');
    PROPVARIANT Bstr;
    PropVariantInit(&Bstr);
    Bstr.vt = VT_BSTR;
    // NameFirst is the id from which a new name would be numbered. It matters in the last two
    // rows, where name and value are fine and the starting id is what gets refused. The other rows
    // pass 2, an allowed start, so that the spec or the value must cause the error.
    struct Case {
        const char* What;
        PROPSPEC Spec;
        PROPVARIANT Value;
        PROPID NameFirst;
    } Cases[] = {
        {"the dictionary's id", ById(PID_DICTIONARY), Long(1), 2},
        {"the code page's id", ById(PID_CODEPAGE), Long(1), 2},
        {"a reserved id", ById(0x80000000), Long(1), 2},
        {"a type not kept", ById(5), Bstr, 2},
        {"a text without characters", ById(5), Text(NULL), 2},
        {"a name too long", ByName(LongName.c_str()), Long(1), 2},
        {"an empty name", ByName(u""), Long(1), 2},
        {"new names from the code page's id", ByName(u"New"), Long(1), PID_CODEPAGE},
        {"new names from a reserved id", ByName(u"New"), Long(1), 0x80000000},
    };
    for (const Case& C : Cases) {
        // The first of the two would be written alone.
        PROPSPEC Specs[] = {Label, C.Spec};
        PROPVARIANT Values[] = {Text(u"new"), C.Value};
        EXPECT_EQ(Set->WriteMultiple(2, Specs, Values, C.NameFirst), STG_E_INVALIDPARAMETER) << C.What;
        EXPECT_EQ(ReadText(Set.Object, Label), "old") << C.What;
    }
    // Names are compared without regard to case, so "class LABEL" already belongs to id 2 and
    // cannot be given to id 9 as well.
    PROPID Other = 9;
    LPOLESTR Taken = const_cast<LPOLESTR>(u"class LABEL");
    EXPECT_EQ(Set->WritePropertyNames(1, &Other, &Taken), STG_E_INVALIDPARAMETER);
    Set.Object->Release();
    Set.Object = nullptr;
    // Releasing the set is not enough: the set storage is what holds the file, and it is still
    // open.
    EXPECT_EQ(LabelOnFile(), "error " + std::to_string((unsigned)STG_E_SHAREVIOLATION)) << "the file is held";
    Sets.Object->Release();
    Sets.Object = nullptr;
    // The reads in the loop went through the open set. This one shows that the stored bytes kept
    // the old text as well.
    EXPECT_EQ(LabelOnFile(), "old");

    // A reader changes nothing.
    ASSERT_EQ(OpenUserSet(ReadExclusive, Sets, Set, false), S_OK);
    PROPVARIANT New = Text(u"new");
    EXPECT_EQ(Set->WriteMultiple(1, &Label, &New, PID_FIRST_USABLE), STG_E_ACCESSDENIED);
    EXPECT_EQ(Set->DeleteMultiple(1, &Label), STG_E_ACCESSDENIED);
    EXPECT_EQ(Sets->Delete(FMTID_UserDefinedProperties), STG_E_ACCESSDENIED);
    Held<IPropertyStorage> Second;
    // Asking for write access on the set does not help when the storage under it was opened for
    // reading, not even with STGM_CREATE.
    EXPECT_EQ(Sets->Create(FMTID_UserDefinedProperties, NULL, PROPSETFLAG_DEFAULT, Exclusive | STGM_CREATE, &Second),
              STG_E_ACCESSDENIED);
    EXPECT_EQ(ReadText(Set.Object, Label), "old");
}

TEST_F(PropertySetTest, OpensAnswerByTheFileAndTheSetTheyFind)
{
    Held<IPropertySetStorage> Sets;
    ASSERT_EQ(StgOpenStorageEx(File, Exclusive, STGFMT_FILE, 0, NULL, NULL, IID_IPropertySetStorage, (void**)&Sets),
              S_OK);
    // The refused calls below leave Set null, so the same Held can be passed again without a
    // release in between.
    Held<IPropertyStorage> Set;
    EXPECT_EQ(Sets->Open(FMTID_UserDefinedProperties, Exclusive, &Set), STG_E_FILENOTFOUND);
    EXPECT_EQ(Sets->Delete(FMTID_UserDefinedProperties), STG_E_FILENOTFOUND);
    EXPECT_EQ(Sets->Create(FMTID_UserDefinedProperties, NULL, PROPSETFLAG_DEFAULT, Exclusive | STGM_TRANSACTED, &Set),
              STG_E_INVALIDFLAG);
    EXPECT_EQ(Sets->Create(FMTID_UserDefinedProperties, NULL, 1, Exclusive, &Set), STG_E_INVALIDFLAG);
    // Every field and byte differs from its neighbours, so a class id stored in the wrong byte
    // order would not compare equal.
    const CLSID Class = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(Sets->Create(FMTID_UserDefinedProperties, &Class, PROPSETFLAG_DEFAULT, Exclusive, &Set), S_OK);
    STATPROPSETSTG Stat;
    ASSERT_EQ(Set->Stat(&Stat), S_OK);
    EXPECT_TRUE(Stat.fmtid == FMTID_UserDefinedProperties && Stat.clsid == Class);
    Held<IPropertyStorage> Again;
    EXPECT_EQ(Sets->Open(FMTID_UserDefinedProperties, Exclusive, &Again), STG_E_ACCESSDENIED);
    Set.Object->Release();
    Set.Object = nullptr;
    // The set exists by now, and without STGM_CREATE it must not be replaced, although nobody has
    // it open any more.
    EXPECT_EQ(Sets->Create(FMTID_UserDefinedProperties, NULL, PROPSETFLAG_DEFAULT, Exclusive, &Set),
              STG_E_FILEALREADYEXISTS);
    // Another process waits its turn for the file.
    EXPECT_EQ(Win32Test_InChild([] {
                  IPropertySetStorage* Other = NULL;
                  return StgOpenStorageEx(File, ReadExclusive, STGFMT_ANY, 0, NULL, NULL, IID_IPropertySetStorage,
                                          (void**)&Other) == STG_E_SHAREVIOLATION;
              }),
              0);
    EXPECT_EQ(Sets->Delete(FMTID_UserDefinedProperties), S_OK);
    EXPECT_TRUE(Attribute().empty());
    // The file has to be let go first, or the cases below could get the sharing error in place of
    // the one they test.
    Sets.Object->Release();
    Sets.Object = nullptr;

    // Format and Iid are judged together with the file found: the same IID_IStorage gives
    // E_NOINTERFACE when the file is opened as a plain file and STG_E_FILEALREADYEXISTS when a
    // compound file is demanded. In every row the out pointer must stay null.
    struct Case {
        const char* What;
        const OLECHAR* Name;
        DWORD Mode, Format;
        const IID& Iid;
        HRESULT Expected;
    } Cases[] = {
        {"no such file", u"C:\\none.dat", Exclusive, STGFMT_FILE, IID_IPropertySetStorage, STG_E_FILENOTFOUND},
        {"transacted", File, Exclusive | STGM_TRANSACTED, STGFMT_FILE, IID_IPropertySetStorage, STG_E_INVALIDFLAG},
        {"created", File, Exclusive | STGM_CREATE, STGFMT_ANY, IID_IPropertySetStorage, STG_E_INVALIDFLAG},
        {"a plain file as a storage", File, Exclusive, STGFMT_FILE, IID_IStorage, E_NOINTERFACE},
        {"a plain file as a compound file", File, Exclusive, STGFMT_DOCFILE, IID_IStorage, STG_E_FILEALREADYEXISTS},
        {"an unknown format", File, Exclusive, 2, IID_IPropertySetStorage, STG_E_INVALIDPARAMETER},
    };
    for (const Case& C : Cases) {
        IUnknown* Object = NULL;
        EXPECT_EQ(StgOpenStorageEx(C.Name, C.Mode, C.Format, 0, NULL, NULL, C.Iid, (void**)&Object), C.Expected)
            << C.What;
        EXPECT_EQ(Object, nullptr) << C.What;
    }

    // Any format takes a compound file as the compound file.
    IStorage* Compound = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\c.stg", Exclusive | STGM_CREATE, 0, &Compound), S_OK);
    Compound->Release();
    Compound = NULL;
    ASSERT_EQ(StgOpenStorageEx(u"C:\\c.stg", Exclusive, STGFMT_ANY, 0, NULL, NULL, IID_IStorage, (void**)&Compound),
              S_OK);
    Compound->Release();
}

TEST_F(PropertySetTest, ASetTooBigForTheAttributeIsKeptInTheSidecar)
{
    Held<IPropertySetStorage> Sets;
    Held<IPropertyStorage> Set;
    ASSERT_EQ(OpenUserSet(Exclusive | STGM_CREATE, Sets, Set, true), S_OK);
    // An attribute value holds at most 64 KiB on any Linux file system.
    std::u16string Big(40000, u'b');
    PROPSPEC Specs[] = {ByName(u"Class Label"), ByName(u"Notes")};
    PROPVARIANT Values[] = {Text(u"Document class"), Text(Big.c_str())};
    ASSERT_EQ(Set->WriteMultiple(2, Specs, Values, PID_FIRST_USABLE), S_OK);
    std::string Sidecar = Linux() + UserSetSidecar;
    EXPECT_TRUE(std::filesystem::exists(Sidecar));
    // The label would still fit by itself, but the set is kept in one place, so no attribute may
    // remain beside the sidecar.
    EXPECT_TRUE(Attribute().empty());

    // Past the set's limit nothing changes.
    std::u16string TooBig(140000, u't');
    PROPVARIANT Huge = Text(TooBig.c_str());
    // The text alone is 280000 bytes. The refused write aims at the label, so the child process
    // below, finding "Document class", proves that the stored set was left alone.
    EXPECT_EQ(Set->WriteMultiple(1, &Specs[0], &Huge, PID_FIRST_USABLE), STG_E_MEDIUMFULL);
    Set.Object->Release();
    Set.Object = nullptr;
    Sets.Object->Release();
    Sets.Object = nullptr;
    EXPECT_EQ(Win32Test_InChild([&] { return LabelOnFile() == "Document class"; }), 0);

    // Small again, the set returns to the attribute and the sidecar goes.
    ASSERT_EQ(OpenUserSet(Exclusive, Sets, Set, false), S_OK);
    ASSERT_EQ(ReadText(Set.Object, Specs[1]), std::string(40000, 'b'));
    ASSERT_EQ(Set->DeleteMultiple(1, &Specs[1]), S_OK);
    // Checked while the set is still open: the change has to reach the disk during the call
    // itself, not at the release.
    EXPECT_FALSE(std::filesystem::exists(Sidecar));
    EXPECT_FALSE(Attribute().empty());
    EXPECT_EQ(ReadText(Set.Object, Specs[1]), "empty");
    EXPECT_EQ(ReadText(Set.Object, Specs[0]), "Document class");
}

// python3-olefile, which reads the same form from compound files, reads
// the set's code page and label from the attribute's bytes put in a stream
// of a compound file.
TEST_F(PropertySetTest, AnIndependentReaderReadsTheSetAsWritten)
{
    ASSERT_EQ(WriteLabel(u"Document class"), S_OK);
    // WriteLabel has released the set, so these are the finished bytes as stored on the file.
    const std::vector<BYTE> Bytes = Attribute();
    IStorage* Compound = NULL;
    ASSERT_EQ(StgCreateDocfile(u"C:\\set.stg", Exclusive | STGM_CREATE, 0, &Compound), S_OK);
    IStream* Stream = NULL;
    // The name of a property set stream begins with the character 5, and the script asks for the
    // stream under that same name.
    ASSERT_EQ(Compound->CreateStream(u"\u0005UserDefined", Exclusive | STGM_CREATE, 0, 0, &Stream), S_OK);
    ASSERT_EQ(Stream->Write(Bytes.data(), (ULONG)Bytes.size(), NULL), S_OK);
    Stream->Release();
    Compound->Release();
    // Property 1 is the code page, where 1200 means UTF-16 little-endian. Property 2 is the label,
    // the first named one.
    static const char* Script = R"(
import sys, olefile
properties = olefile.OleFileIO(sys.argv[1]).getproperties('\x05UserDefined')
print(properties[1], repr(properties[2]))
)";
    int Status = -1;
    std::string Out = PlvTest_RunProgram({PLV_PYTHON3, "-c", Script, Root() + "/C/set.stg"}, &Status, {}, -1, -1,
                                         true);
    EXPECT_EQ(Status, 0) << Out;
    // Its text keeps the terminator that the length counts.
    EXPECT_EQ(Out, "1200 'Document class\\x00'\n");
}

// Offsets of the one set written below: header 28, section list 20, then
// the section: size, count, three (id, offset) pairs, the dictionary, the
// code page and the text.
struct Field {
    const char* What;
    size_t At;
    std::vector<BYTE> Bytes;
};

// Overwrites in place and never grows the vector, so At plus the length of Value must stay within
// Bytes.
void Put(std::vector<BYTE>& Bytes, size_t At, const std::vector<BYTE>& Value)
{
    std::copy(Value.begin(), Value.end(), Bytes.begin() + At);
}

TEST_F(PropertySetTest, ACutOrLyingAttributeIsRefusedAsNoPropertySet)
{
    ASSERT_EQ(WriteLabel(u"Document class"), S_OK);
    const std::vector<BYTE> Good = Attribute();
    // The layout the table below relies on.
    const size_t Section = 48, Pairs = Section + 8, Dictionary = Pairs + 24;
    // The dictionary takes 36 bytes: count, id, length, and 12 characters of 2 bytes for "Class
    // Label" with its terminator. The code page takes 8, so it stands at 116 and the text at 124.
    // The text has type, length, 15 characters and 2 bytes of padding, 40 in all, which gives 164.
    ASSERT_EQ(Good.size(), 48u + 8 + 24 + (4 + 4 + 4 + 24) + 8 + (4 + 4 + 30 + 2));
    // Id 0 is the dictionary, so the first pair points to it. The rows that alter the first pair
    // depend on this order.
    ASSERT_EQ(Good[Pairs], 0u);
    const std::string Refused = "error " + std::to_string((unsigned)STG_E_INVALIDHEADER);

    // Runs over every shorter length from 0 to 163. A cut at 0 leaves an attribute that exists but
    // has no bytes, and it must be refused as damaged, not reported as a missing set. A cut at 163
    // loses just a padding byte and is refused as well.
    for (size_t Cut = 0; Cut < Good.size(); ++Cut) {
        ASSERT_EQ(setxattr(Linux().c_str(), UserSetAttribute, Good.data(), Cut, 0), 0);
        EXPECT_EQ(LabelOnFile(), Refused) << "cut at " << Cut;
    }
    // Offsets inside the section count from its start. An offset of 8 therefore lands on the id
    // table, which fills bytes 8 to 31, while 0xF0 = 240 for the section itself lies beyond the
    // 164 bytes of the file's set. The length 11 covers "Class Label" without its terminator, and
    // the bytes E4 04 read as code page 1252.
    const Field Lies[] = {
        {"byte order", 0, {0xFF, 0xFE}},
        {"version", 2, {2, 0}},
        {"no section", 24, {0, 0, 0, 0}},
        {"another format id", 28, {0x06}},
        {"section past the end", 44, {0xF0, 0, 0, 0}},
        {"section size past the end", Section, {0xFF, 0xFF, 0, 0}},
        {"section size below its head", Section, {4, 0, 0, 0}},
        {"more properties than fit", Section + 4, {0xFF, 0xFF, 0xFF, 0x0F}},
        {"a value inside the id table", Pairs + 4, {8, 0, 0, 0}},
        {"a value past the section", Pairs + 4, {0xFF, 0xFF, 0, 0}},
        {"an id twice", Pairs + 8, {0, 0, 0, 0}},
        {"dictionary entries past the end", Dictionary, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"a name past the end", Dictionary + 8, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"a name without its terminator", Dictionary + 8, {11, 0, 0, 0}},
        {"a name for the code page", Dictionary + 4, {1, 0, 0, 0}},
        {"another code page", Dictionary + 36 + 4, {0xE4, 0x04}},
        {"a code page of another type", Dictionary + 36, {VT_I4, 0}},
        {"a type not kept", Dictionary + 44, {VT_BSTR, 0}},
        {"a text past the end", Dictionary + 48, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"a text without characters", Dictionary + 48, {0, 0, 0, 0}},
    };
    for (const Field& Lie : Lies) {
        // Starts from the good bytes each time, so a refusal comes from this one lie and not from
        // an earlier row.
        std::vector<BYTE> Bytes = Good;
        Put(Bytes, Lie.At, Lie.Bytes);
        ASSERT_EQ(setxattr(Linux().c_str(), UserSetAttribute, Bytes.data(), Bytes.size(), 0), 0);
        EXPECT_EQ(LabelOnFile(), Refused) << Lie.What;
    }
    // With the good bytes back the set must open again, which shows that the refusals came from
    // the alterations and not from the way the test writes the attribute.
    ASSERT_EQ(setxattr(Linux().c_str(), UserSetAttribute, Good.data(), Good.size(), 0), 0);
    EXPECT_EQ(LabelOnFile(), "Document class") << "the table's base is sound";

    // A refused set is still there for Create, and replaced with STGM_CREATE.
    ASSERT_EQ(setxattr(Linux().c_str(), UserSetAttribute, Good.data(), 30, 0), 0);
    Held<IPropertySetStorage> Sets;
    Held<IPropertyStorage> Set;
    EXPECT_EQ(OpenUserSet(Exclusive, Sets, Set, true), STG_E_FILEALREADYEXISTS);
    // The storage was opened although Create failed, so it has to be released before OpenUserSet
    // fills Sets again. Set was never filled.
    Sets.Object->Release();
    Sets.Object = nullptr;
    ASSERT_EQ(OpenUserSet(Exclusive | STGM_CREATE, Sets, Set, true), S_OK);
    // The replacement starts without properties: nothing of the damaged set may be carried over,
    // so the label reads as empty and not as an error.
    EXPECT_EQ(ReadText(Set.Object, ByName(u"Class Label")), "empty");
}
}
