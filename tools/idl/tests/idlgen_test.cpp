// The IDL generator refuses what it does not understand with the file and
// line of the fault, so that a mistake stops the build where it was made.
#include "testing/peers.h"
#include "testing/plvtest.h"

#include <fstream>
#include <string>

namespace {
// Runs the IDL generator, and in the last test the tree's GUID check, as a child process on small
// inputs and judges it from outside: by exit status, by messages and by the text of the files it
// writes. Generate puts the input in case.idl below the test's root and sends the output to a
// directory beside it, where tests read case.h, case_guids.cpp and case_tables.cpp afterwards. A
// test that starts from the shared library opening must also close the block. Tests that read the
// output assert the status first, since the files tell something only after a successful run.
class IdlGenTest : public PlvRootTest {
protected:
    // The generator's messages for a file of the given text; its wait status in *Status.
    std::string Generate(const std::string& Text, int* Status)
    {
        // The file's base name decides the names of the output, so case.idl leads to case.h. A
        // second call in one test writes over the first one's input.
        std::string Path = Root() + "/case.idl";
        // The stream is a temporary: it is closed and flushed at the end of this statement, before
        // the generator reads the file.
        std::ofstream(Path) << Text;
        return PlvTest_RunProgram({PLV_PYTHON, PLV_IDLGEN, Path, "--out", Root() + "/out"}, Status, {}, -1, -1, true);
    }
};

const char Library[] = "[uuid(11111111-2222-3333-4444-555555555555), version(1.0)]\nlibrary L\n{\n";

TEST_F(IdlGenTest, FaultsAreReportedWithTheirLine)
{
    struct Case {
        // Only labels a failure; it plays no part in the match.
        const char* Title;
        const char* Body;    // inside the library, from line 4
        // Counted in the whole of case.idl, not in Body: the body's first line is 4. For "id used
        // twice" it is 8, the line of the second use and not of the first.
        int Line;
        // Any part of the message that tells this fault from the others; the rest of the wording
        // may change freely.
        const char* Message;
    } Cases[] = {
        {"unknown type", "[object, uuid(11111111-2222-3333-4444-555555555556), dual]\ninterface I : IDispatch {\n"
                         "  HRESULT F([in] STRING s);\n};\n",
         6, "unsupported type STRING"},
        {"out by value", "[object, uuid(11111111-2222-3333-4444-555555555556), dual]\ninterface I : IDispatch {\n"
                         "  HRESULT F([out] LONG v);\n};\n",
         6, "[out] parameter v must be a pointer"},
        {"retval not last", "[object, uuid(11111111-2222-3333-4444-555555555556), dual]\ninterface I : IDispatch {\n"
                            "  HRESULT F([out, retval] LONG* v, [in] LONG w);\n};\n",
         6, "must come last"},
        {"optional not a variant", "[object, uuid(11111111-2222-3333-4444-555555555556), dual]\n"
                                   "interface I : IDispatch {\n  HRESULT F([in, optional] LONG v);\n};\n",
         6, "must be a VARIANT"},
        {"no uuid", "[object, dual]\ninterface I : IDispatch {\n};\n", 5, "needs a uuid"},
        {"own interface taken in", "[object, uuid(11111111-2222-3333-4444-555555555557), dual]\n"
                                   "interface J : IDispatch {\n};\n"
                                   "[object, uuid(11111111-2222-3333-4444-555555555556), dual]\n"
                                   "interface I : IDispatch {\n  HRESULT F([in] J* v);\n};\n",
         9, "interface J is only given out"},
        {"unknown base", "[object, uuid(11111111-2222-3333-4444-555555555556)]\ninterface I : IFoo {\n};\n", 5,
         "unknown base interface IFoo"},
        {"event without id", "[uuid(11111111-2222-3333-4444-555555555556)]\ndispinterface D {\nmethods:\n"
                             "  void E([in] LONG v);\n};\n",
         7, "needs an id"},
        {"id used twice", "[uuid(11111111-2222-3333-4444-555555555556)]\ndispinterface D {\nmethods:\n"
                          "  [id(1)] void E();\n  [id(1)] void F();\n};\n",
         8, "id 1 used twice"},
        {"stray character", "  @\n", 4, "unexpected character"},
        {"alias of an interface", "typedef [public] IDispatch* P;\n", 4, "an alias of unsupported type IDispatch"},
        {"C type outside a local interface", "[object, uuid(11111111-2222-3333-4444-555555555556)]\n"
                                             "interface I : IUnknown {\n  HRESULT F([in] LPCWSTR s);\n};\n",
         6, "unsupported type LPCWSTR"},
        {"count returned outside a local interface", "[object, uuid(11111111-2222-3333-4444-555555555556)]\n"
                                                     "interface I : IUnknown {\n  LONG F();\n};\n",
         6, "returns HRESULT"},
        {"local dual interface", "[object, local, dual, uuid(11111111-2222-3333-4444-555555555556)]\n"
                                 "interface I : IDispatch {\n};\n",
         5, "derives from IUnknown or another local interface"},
        {"named but never defined", "interface ILater;\n", 4, "interface ILater is named but never defined"},
        {"named twice after its definition", "[object, uuid(11111111-2222-3333-4444-555555555557), dual]\n"
                                             "interface J : IDispatch {\n};\ninterface J;\n",
         7, "J declared twice"},
        {"named local, defined dual", "[local] interface K;\n[object, uuid(11111111-2222-3333-4444-555555555557), dual]\n"
                                      "interface K : IDispatch {\n};\n",
         8, "K declared twice"},
        {"local interface given out by a dual one", "[object, local, uuid(11111111-2222-3333-4444-555555555557)]\n"
                                                    "interface L : IUnknown {\n};\n"
                                                    "[object, uuid(11111111-2222-3333-4444-555555555558), dual]\n"
                                                    "interface D : IDispatch {\n  HRESULT F([out] L** l);\n};\n",
         9, "unsupported type L"},
        {"unknown coclass member", "[uuid(11111111-2222-3333-4444-555555555556)]\ncoclass C {\n"
                                   "  [default] interface INone;\n};\n",
         6, "unknown interface INone"},
    };
    // The checks in the loop are EXPECT and not ASSERT, so one failing case does not hide the ones
    // after it.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        int Status = -1;
        // Closes the library, so that the body's own fault is the one met and not a missing brace.
        std::string Output = Generate(std::string(Library) + C.Body + "};\n", &Status);
        // A wait status is nonzero for a failing exit code and for death by a signal alike; the
        // two message checks below tell a proper refusal from a crash.
        EXPECT_NE(Status, 0);
        EXPECT_NE(Output.find("case.idl:" + std::to_string(C.Line) + ": "), std::string::npos) << Output;
        EXPECT_NE(Output.find(C.Message), std::string::npos) << Output;
    }
}

// A local interface is declared with its C types and counts, and stays out
// of the type library.
TEST_F(IdlGenTest, LocalInterfaceIsDeclaredButNotDescribed)
{
    // Starts as a failure, so a status that was never filled in cannot pass the check for 0.
    int Status = -1;
    std::string Output = Generate(std::string(Library) +
                                      "[object, local, uuid(11111111-2222-3333-4444-555555555557)]\n"
                                      "interface ILocal : IUnknown {\n"
                                      "  LONG SetData([in] const BYTE* data, [in] LONG length);\n"
                                      "  HRESULT Open([in] LONG slot, [in] LPCWSTR name, [out] IStream** stream);\n"
                                      "  HRESULT Save([in] IStorage* storage);\n"
                                      "  HRESULT Take([in, out] LPWSTR* text, [out] BYTE** block, [out] DWORD* size);\n"
                                      "  HRESULT Show([in] HWND owner, [in] const char* host, [in] int port);\n"
                                      "};\n};\n",
                                  &Status);
    // Stops here on a refusal and prints the generator's messages, which say more than failed
    // searches in the header would.
    ASSERT_EQ(Status, 0) << Output;
    std::string Header = PlvTest_ReadFile(Root() + "/out/case.h");
    EXPECT_NE(Header.find("struct ILocal : IUnknown {"), std::string::npos) << Header;
    // The count stays the return type, where other interfaces must return HRESULT, and the [in]
    // attributes are gone from the C++ text.
    EXPECT_NE(Header.find("virtual LONG SetData(const BYTE* data, LONG length) = 0;"), std::string::npos) << Header;
    EXPECT_NE(Header.find("virtual HRESULT Open(LONG slot, LPCWSTR name, IStream** stream) = 0;"), std::string::npos)
        << Header;
    EXPECT_NE(Header.find("virtual HRESULT Save(IStorage* storage) = 0;"), std::string::npos) << Header;
    EXPECT_NE(Header.find("virtual HRESULT Take(LPWSTR* text, BYTE** block, DWORD* size) = 0;"), std::string::npos)
        << Header;
    // The IDL's int comes out as INT, while const char* and HWND pass through unchanged.
    EXPECT_NE(Header.find("virtual HRESULT Show(HWND owner, const char* host, INT port) = 0;"), std::string::npos)
        << Header;
    // The interface still needs its id defined for QueryInterface; only the type library's tables
    // leave it out, as the next check shows.
    EXPECT_NE(PlvTest_ReadFile(Root() + "/out/case_guids.cpp").find("IID_ILocal"), std::string::npos);
    // Searches for the bare name, so that any mention in the tables fails the test, not just a
    // full entry.
    EXPECT_EQ(PlvTest_ReadFile(Root() + "/out/case_tables.cpp").find("ILocal"), std::string::npos);
}

// Local interfaces give each other out the same way, by their C++ pointers.
TEST_F(IdlGenTest, LocalInterfaceNamedAheadCanBeGivenOut)
{
    // IWhole uses IPart before its definition, and IPart uses IWhole after it, so one of the two
    // has to be named ahead whatever their order.
    int Status = -1;
    std::string Output = Generate(std::string(Library) +
                                      "[local] interface IPart;\n"
                                      "[object, local, uuid(11111111-2222-3333-4444-555555555557)]\n"
                                      "interface IWhole : IUnknown {\n  HRESULT First([out] IPart** part);\n};\n"
                                      "[object, local, uuid(11111111-2222-3333-4444-555555555558)]\n"
                                      "interface IPart : IUnknown {\n  HRESULT Whole([out] IWhole** whole);\n};\n};\n",
                                  &Status);
    ASSERT_EQ(Status, 0) << Output;
    std::string Header = PlvTest_ReadFile(Root() + "/out/case.h");
    size_t Ahead = Header.find("struct IPart;");
    size_t First = Header.find("struct IWhole : IUnknown {");
    ASSERT_NE(Ahead, std::string::npos) << Header;
    // C++ must know the name IPart before IWhole's method takes a pointer to it, so the position
    // matters and not only the presence.
    EXPECT_LT(Ahead, First);
    EXPECT_NE(Header.find("virtual HRESULT First(IPart** part) = 0;"), std::string::npos) << Header;
    EXPECT_NE(Header.find("virtual HRESULT Whole(IWhole** whole) = 0;"), std::string::npos) << Header;
    // Being named ahead must not cost the interface its id, which is generated from the later
    // definition.
    EXPECT_NE(PlvTest_ReadFile(Root() + "/out/case_guids.cpp").find("IID_IPart"), std::string::npos);
}

// Two interfaces that give each other out: the one named ahead is declared
// before the first that uses it, and gets its id and table once defined.
TEST_F(IdlGenTest, InterfaceNamedAheadCanBeGivenOut)
{
    int Status = -1;
    std::string Output = Generate(std::string(Library) +
                                      "interface IB;\n"
                                      "[object, uuid(11111111-2222-3333-4444-555555555557), dual]\n"
                                      "interface IA : IDispatch {\n"
                                      "  [id(1), propget] HRESULT B([out, retval] IB** value);\n};\n"
                                      "[object, uuid(11111111-2222-3333-4444-555555555558), dual]\n"
                                      "interface IB : IDispatch {\n"
                                      "  [id(1), propget] HRESULT A([out, retval] IA** value);\n};\n};\n",
                                  &Status);
    ASSERT_EQ(Status, 0) << Output;
    std::string Header = PlvTest_ReadFile(Root() + "/out/case.h");
    size_t Ahead = Header.find("struct IB;");
    size_t First = Header.find("struct IA : IDispatch {");
    ASSERT_NE(Ahead, std::string::npos) << Header;
    // Needed for the comparison below to mean something: npos is the largest size_t, so any found
    // position would be less than a missing one.
    ASSERT_NE(First, std::string::npos) << Header;
    EXPECT_LT(Ahead, First);
    // A propget member B becomes the method get_B, and its retval stays an ordinary out parameter.
    EXPECT_NE(Header.find("virtual HRESULT get_B(IB** value) = 0;"), std::string::npos) << Header;
    EXPECT_NE(Header.find("struct IB : IDispatch {"), std::string::npos) << Header;
    std::string Guids = PlvTest_ReadFile(Root() + "/out/case_guids.cpp");
    EXPECT_NE(Guids.find("const GUID IID_IB = "), std::string::npos) << Guids;
    std::string Tables = PlvTest_ReadFile(Root() + "/out/case_tables.cpp");
    // Unlike a local interface, a dual one is described in the tables, with its own member list
    // and an entry tying its name to its id.
    EXPECT_NE(Tables.find("Members_IB"), std::string::npos) << Tables;
    EXPECT_NE(Tables.find("{TKIND_DISPATCH, u\"IB\", &IID_IB"), std::string::npos) << Tables;
}

TEST_F(IdlGenTest, AFileWithoutLibraryIsRefused)
{
    // An import alone gives nothing to generate, so it is an error and not an empty success.
    int Status = -1;
    std::string Output = Generate("import \"oaidl.idl\";\n", &Status);
    EXPECT_NE(Status, 0);
    EXPECT_NE(Output.find("no library block"), std::string::npos) << Output;
    // The counterpart: a library holding just an enum is enough, with no interface in it. B has no
    // value of its own, which must be accepted too.
    Output = Generate(std::string(Library) + "enum E { A = 1, B };\n};\n", &Status);
    EXPECT_EQ(Status, 0) << Output;
}

// The tree's check finds a GUID that an .idl declares typed again in C++,
// in either spelling of its digits, and passes ids that are only named.
TEST_F(IdlGenTest, TheTreeCheckFindsAnIdTypedAgain)
{
    // The check is run on a small git repository of its own, so its result does not depend on the
    // tree these tests are built from.
    std::string Top = Root() + "/tree";
    int Status = -1;
    PlvTest_RunProgram({"/usr/bin/git", "init", "-q", Top}, &Status);
    ASSERT_EQ(Status, 0);
    std::ofstream(Top + "/lib.idl") << Library
                                    << "[object, uuid(5A7E0C41-2B1D-4C3E-9A10-6F214403B71E), dual]\n"
                                       "interface IItem : IDispatch {\n};\n};\n";
    // The first two sources spell the same GUID differently: upper case with spaces, then lower
    // case without them and with 0x3 for 0x03. The third only refers to the id by name. The last
    // differs in one digit, 5A7E0C42 for 5A7E0C41, and so is another GUID.
    struct Case {
        const char* Source;
        bool Found;
    } Cases[] = {
        {"const IID Mine = {0x5A7E0C41, 0x2B1D, 0x4C3E, {0x9A, 0x10, 0x6F, 0x21, 0x44, 0x03, 0xB7, 0x1E}};\n", true},
        {"const IID Mine = {0x5a7e0c41,0x2b1d,0x4c3e,{0x9a,0x10,0x6f,0x21,0x44,0x3,0xb7,0x1e}};\n", true},
        {"extern const IID IID_IItem;\nconst IID& Mine = IID_IItem;\n", false},
        {"const IID Other = {0x5A7E0C42, 0x2B1D, 0x4C3E, {0x9A, 0x10, 0x6F, 0x21, 0x44, 0x03, 0xB7, 0x1E}};\n", false},
    };
    for (const Case& C : Cases) {
        // Replaces the previous case's source, so each check sees one use of an id.
        std::ofstream(Top + "/use.cpp") << C.Source;
        // Added again for every case, so that the index holds the text just written and not that
        // of the case before.
        PlvTest_RunProgram({"/usr/bin/git", "-C", Top, "add", "lib.idl", "use.cpp"}, &Status);
        ASSERT_EQ(Status, 0);
        std::string Output = PlvTest_RunProgram({PLV_PYTHON, PLV_GUIDCHECK, Top}, &Status, {}, -1, -1, true);
        // Compares truth values: the check must fail where the GUID is typed again and succeed
        // where it is not.
        EXPECT_EQ(Status != 0, C.Found) << C.Source << Output;
        // The report gives the GUID in one form, lower case and braced, however the source spelled
        // it, then the interface and the .idl that declares it. For the cases that pass, this text
        // must be absent.
        EXPECT_EQ(Output.find("use.cpp:1: {5a7e0c41-2b1d-4c3e-9a10-6f214403b71e} is IItem (lib.idl)") !=
                      std::string::npos,
                  C.Found)
            << Output;
    }
}
}
