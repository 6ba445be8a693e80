// The server response: the reply's values read from its header, the
// header lookup that walks down the header, the byte range, its own
// dispatch names, its item list, and its stream record.
#include "gateway/http/clientrequest.h"
#include "gateway/base/gatewaysettings.h"
#include "gateway/http/serverresponse.h"

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/variantholder.h"
#include "testing/plvtest.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The item descriptor array as the response uses it: each call noted.
class FakeItems : public MyIUnknownImpl2<IResponseItemList, IID_IResponseItemList> {
public:
    // Each call appends a word and a semicolon to Calls, so a single string comparison at the end
    // of a test checks which calls came, how often and in what order.
    void Reset() override { Calls += "reset;"; }
    void Clear() override { Calls += "clear;"; }
    void ApplySettings(CGatewaySettings* settings) override { Calls += "settings;"; }
    LONG CopyToFile(const WCHAR* source) override
    {
        Calls += "copy;";
        return 0;
    }
    LONG SaveStreamToFile(const WCHAR* path) override
    {
        Calls += "save;";
        // A value that is easy to recognise: SaveList has to hand it on unchanged, as the length
        // of 77 below has to come out of ListLength.
        return -211;
    }
    LONG GetListLength() override
    {
        Calls += "length;";
        return 77;
    }
    HRESULT get_Enumerator(VARIANT Flags, IDispatch** out) override
    {
        // The type and value of the flags are written as numbers: a VT_I4 holding 0x20000000 gives
        // "enum 3 536870912;".
        Calls += "enum " + std::to_string(Flags.vt) + " " + std::to_string(Flags.lVal) + ";";
        *out = NULL;
        return E_NOTIMPL;
    }
    std::string Calls;
};

// The tests depend on the details and order of these lines. X-Extra comes twice with different
// case and spacing, lumavault-user stands above Content-Length, the stated length does not fit 32
// bits, and the body is 14 bytes long whatever that length says.
const char* const Reply = "HTTP/1.1 207 Multi-Status\r\n"
                          "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                          "Content-Type: text/xml; charset=utf-8\r\n"
                          "lumavault-handle: Collection-4711\r\n"
                          "lumavault-version: 6.2.14\r\n"
                          "lumavault-error: none\r\n"
                          "lumavault-user: alice\r\n"
                          "lumavault-schema-version: 41\r\n"
                          "lumavault-capabilities: 0x10\r\n"
                          "Set-Cookie: VelinUser=1; path=/lv\r\n"
                          "X-Extra: first\r\n"
                          "x-extra:   second\r\n"
                          "Content-Length: 5000000000\r\n"
                          "\r\n"
                          "<multistatus/>";

class ServerResponseTest : public PlvRootTest {
protected:
    void SetUp() override
    {
        PlvRootTest::SetUp();
        Response = LvComPtr_Make<CServerResponse>();
    }
    void TearDown() override
    {
        // The response is released before the base class takes its test root down, the reverse of
        // the order in SetUp.
        Response.Reset();
        PlvRootTest::TearDown();
    }
    void Assign(const char* text)
    {
        // Each byte is widened to one UTF-16 unit, so the text has to be ASCII. A failed assertion
        // here leaves only this helper; the calling test runs on.
        std::string Narrow = text;
        std::u16string Wide(Narrow.begin(), Narrow.end());
        ASSERT_EQ(Response->AssignData((const WCHAR*)Wide.c_str()), S_OK);
    }
    // Takes the out pointer: a value passed beside the call that fills it
    // could be read before the call.
    static std::u16string Text(HRESULT Hr, BSTR* value)
    {
        // A failed call and a NULL string both read as "(none)". The string is freed in either
        // case, so the caller's BSTR must start as NULL; it is NULL again afterwards and can serve
        // the next getter.
        std::u16string Out = SUCCEEDED(Hr) && *value != NULL ? *value : u"(none)";
        SysFreeString(*value);
        *value = NULL;
        return Out;
    }
    std::u16string HeaderValue(const WCHAR* name, HRESULT* result = NULL)
    {
        LvBstr Name(name);
        LvVariant Value;
        HRESULT Hr = Response->get_Header(Name.Get(), Value.Get());
        if (result != NULL)
            *result = Hr;
        // A successful lookup is taken to hold a string; the variant's type is not checked. The
        // text is copied before the variant is reset, which frees it.
        std::u16string Out = SUCCEEDED(Hr) ? Value.Value.bstrVal : u"(none)";
        Value.Reset();
        return Out;
    }
    std::string BodyText()
    {
        LvComPtr<IStream> Stream;
        CHttpContentData* Body = Response->EnsureBody();
        if (Body == NULL || FAILED(Body->CloneStream(Stream.Put())))
            return "(none)";
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        // The explicit seek makes the result independent of where the stream's position was left.
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        // The buffer has the body's full size and is filled with zeros, so a short read shows as
        // trailing zeros and fails the comparison with the expected text.
        std::string Out((size_t)Body->GetSize(), '\0');
        ULONG Read = 0;
        Stream->Read(Out.data(), (ULONG)Out.size(), &Read);
        Stream.Reset();
        return Out;
    }
    // The caller owns the new string. The tests store it in an LvVariant, which they reset before
    // giving it the next value.
    static VARIANT Text(const WCHAR* text)
    {
        VARIANT Out;
        VariantInit(&Out);
        Out.vt = VT_BSTR;
        Out.bstrVal = SysAllocString(text);
        return Out;
    }
    // Goes the way of a late-bound caller: the name is turned into an ID first and the ID is then
    // invoked. An unknown name returns the lookup's error, and Invoke is not reached.
    HRESULT CallOwn(const WCHAR* name, WORD flags, VARIANT* argument, VARIANT* result)
    {
        LPOLESTR Names[1] = {(LPOLESTR)name};
        DISPID Id = 0;
        HRESULT Hr = Response->GetIDsOfNames(IID_NULL, Names, 1, LOCALE_USER_DEFAULT, &Id);
        if (FAILED(Hr))
            return Hr;
        // IDispatch expects the new value of a property put as a named argument with this ID. Gets
        // and method calls pass no named argument, and there is at most one argument in total.
        DISPID Put = DISPID_PROPERTYPUT;
        DISPPARAMS Params = {argument, flags == DISPATCH_PROPERTYPUT ? &Put : NULL, argument != NULL ? 1u : 0u,
                             flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        // VariantInit does not free what the variant held, so callers reset a used result before
        // they pass it in again.
        if (result != NULL)
            VariantInit(result);
        return Response->Invoke(Id, IID_NULL, LOCALE_USER_DEFAULT, flags, &Params, result, NULL, NULL);
    }

    LvComPtr<CServerResponse> Response;
};

TEST_F(ServerResponseTest, ValuesOfTheReceivedHeader)
{
    Assign(Reply);
    BSTR Value = NULL;
    // The getters share one signature, so a table of member pointers covers them. The number
    // printed on a failure is the row in the table.
    struct Case {
        HRESULT (CServerResponse::*Get)(BSTR*);
        const WCHAR* Expected;
    } Cases[] = {
        {&CServerResponse::get_LVVersion, u"6.2.14"},
        {&CServerResponse::get_LVHandle, u"Collection-4711"},
        {&CServerResponse::get_LVError, u"none"},
        {&CServerResponse::get_LVUser, u"alice"},
        {&CServerResponse::get_LVSchemaVersion, u"41"},
        {&CServerResponse::GetLVCapabilities, u"0x10"},
        {&CServerResponse::get_ContentType, u"text/xml; charset=utf-8"},
        {&CServerResponse::get_StatusLine, u"HTTP/1.1 207 Multi-Status"},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Text((Response.Get()->*C.Get)(&Value), &Value), C.Expected) << &C - Cases;
    // The cookie is only searched for its name and value, so the test does not fix how the rest of
    // the line is returned.
    EXPECT_NE(Text(Response->get_Cookie(&Value), &Value).find(u"VelinUser=1"), std::u16string::npos);
    std::u16string Header = Text(Response->get_MessageHeader(&Value), &Value);
    // The status line has 25 characters and its line end two, so character 28 is the D of Date:
    // the header begins with the status line and goes on directly with the first field.
    EXPECT_EQ(Header.substr(0, 28), u"HTTP/1.1 207 Multi-Status\r\nD");
    LONG Number = 0;
    ASSERT_EQ(Response->get_HTTPResultCode(&Number), S_OK);
    EXPECT_EQ(Number, 207);
    // The result code comes from the reply and cannot be set through the property.
    EXPECT_EQ(Response->put_HTTPResultCode(200), E_NOTIMPL);
    ASSERT_EQ(Response->get_HasTextualContent(&Number), S_OK);
    EXPECT_EQ(Number, 1);
    // 5,000,000,000 does not fit: its low 32 bits and S_FALSE.
    EXPECT_EQ(Response->get_ContentLength(&Number), S_FALSE);
    // 5,000,000,000 minus 4,294,967,296 leaves 705,032,704. Both sides are compared unsigned, so
    // the sign of the LONG plays no part.
    EXPECT_EQ((DWORD)Number, (DWORD)(5000000000ull & 0xFFFFFFFF));
    DATE Remote = 0;
    ASSERT_EQ(Response->get_RemoteTime(&Remote), S_OK);
    SYSTEMTIME Date;
    VariantTimeToSystemTime(Remote, &Date);
    EXPECT_EQ(Date.wYear, 1994);
    // Hour 8 is the header's own GMT hour; a shift to local time would show here on a machine
    // whose zone is not GMT.
    EXPECT_EQ(Date.wHour, 8);
    // The body is what follows the blank line, although the header states a far greater length.
    EXPECT_EQ(BodyText(), "<multistatus/>");

    // Without content data the getters answer as each is marked.
    LvComPtr<CServerResponse> Empty = LvComPtr_Make<CServerResponse>();
    // The errors differ by getter: the general header values answer E_UNEXPECTED, while the
    // lumavault values tested here and the cookie answer E_FAIL. A caller that tells these codes
    // apart depends on the split.
    struct Missing {
        HRESULT (CServerResponse::*Get)(BSTR*);
        HRESULT Hr;
    } Absent[] = {
        {&CServerResponse::get_MessageHeader, E_UNEXPECTED}, {&CServerResponse::get_ContentType, E_UNEXPECTED},
        {&CServerResponse::get_ContentEncoding, E_UNEXPECTED}, {&CServerResponse::get_StatusLine, E_UNEXPECTED},
        {&CServerResponse::get_LVVersion, E_FAIL},           {&CServerResponse::get_LVHandle, E_FAIL},
        {&CServerResponse::get_Cookie, E_FAIL},              {&CServerResponse::get_LVSchemaVersion, E_FAIL},
    };
    for (const Missing& M : Absent)
        EXPECT_EQ((Empty.Get()->*M.Get)(&Value), M.Hr) << &M - Absent;
    // The content length answers E_FAIL, unlike the result code in the next line, which answers
    // E_UNEXPECTED.
    EXPECT_EQ(Empty->get_ContentLength(&Number), E_FAIL);
    EXPECT_EQ(Empty->get_HTTPResultCode(&Number), E_UNEXPECTED);
    IDispatch* Content = NULL;
    EXPECT_EQ(Empty->get_ContentData(&Content), E_UNEXPECTED);
    VARIANT Found;
    LvBstr Name(u"Date");
    EXPECT_EQ(Empty->get_Header(Name.Get(), &Found), E_UNEXPECTED);
}

TEST_F(ServerResponseTest, HeaderLookupWalksDownTheHeader)
{
    Assign(Reply);
    HRESULT Hr = S_OK;
    EXPECT_EQ(HeaderValue(u"Content-Type"), u"text/xml; charset=utf-8");
    // Names match without regard to case. This search goes on below Content-Type, the last match,
    // and finds the upper of the two X-Extra lines.
    EXPECT_EQ(HeaderValue(u"X-EXTRA"), u"first");
    // An empty name is the next line of the last match's name.
    EXPECT_EQ(HeaderValue(u""), u"second");
    // There is no third X-Extra line, so the walk ends here with an error instead of starting over
    // at the first one.
    EXPECT_EQ(HeaderValue(u"", &Hr), u"(none)");
    EXPECT_EQ(Hr, E_INVALIDARG);
    // After the miss the search starts from the top again; a name that
    // stands only above the last match is not found from below it.
    EXPECT_EQ(HeaderValue(u"content-length"), u"5000000000");
    // lumavault-user is in the reply, but above Content-Length, where the last search stopped. A
    // caller that reads several fields has to ask for them in header order or expect a miss.
    EXPECT_EQ(HeaderValue(u"lumavault-user", &Hr), u"(none)");
    EXPECT_EQ(Hr, E_INVALIDARG);
    // The miss also dropped the last matched name, so an empty name has nothing to repeat and
    // fails as well.
    EXPECT_EQ(HeaderValue(u"", &Hr), u"(none)");
    EXPECT_EQ(Hr, E_INVALIDARG);
    // The same name is found again because the misses before it put the search back to the top.
    EXPECT_EQ(HeaderValue(u"content-length"), u"5000000000");
    // The next reply is searched from its top.
    Assign("HTTP/1.1 200 OK\r\nlumavault-user: bob\r\nContent-Length: 1\r\n\r\nx");
    // The search had stopped at the old reply's Content-Length. In the new reply lumavault-user
    // stands above that field, so it is found only if assigning data drops the old position.
    EXPECT_EQ(HeaderValue(u"lumavault-user"), u"bob");
    Response->Reset();
    // -1 is the position of a search that has not matched yet.
    EXPECT_EQ(Response->HeaderSearchPosition, -1);
}

TEST_F(ServerResponseTest, RangesDispatchNamesAndTheItemList)
{
    Assign("HTTP/1.1 206 Partial\r\nContent-Type: multipart/x-byteranges\r\n\r\n");
    struct Case {
        const char* Range;
        // Instance is the number after the slash; a star there gives -1.
        LONG Start, End, Instance;
    } Cases[] = {{"bytes 0-99/*", 0, 99, -1}, {"bytes 5-9/100", 5, 9, 100}};
    for (const Case& C : Cases) {
        // The length of 10 is passed in on its own. RangeLength has to return it as given and not
        // work it out from the offsets, which would be 100 for 0-99 and 5 for 5-9.
        ASSERT_EQ(Response->SetContentRange(10, C.Range, "text/plain"), S_OK);
        VARIANT Value;
        // The names are written in mixed case on purpose of the check: rangeendoffset has to
        // resolve like the capitalised names around it.
        for (auto [Name, Expected] : {std::pair<const WCHAR*, LONG>{u"RangeStartOffset", C.Start},
                                      {u"rangeendoffset", C.End}, {u"InstanceLength", C.Instance},
                                      {u"RangeLength", 10}}) {
            ASSERT_EQ(CallOwn(Name, DISPATCH_PROPERTYGET, NULL, &Value), S_OK);
            EXPECT_EQ(Value.lVal, Expected) << (const char*)C.Range;
        }
    }
    BSTR Type = NULL;
    // The type given with the range now stands in place of the header's multipart/x-byteranges.
    EXPECT_EQ(Text(Response->get_ContentType(&Type), &Type), u"text/plain");

    LvVariant Argument;
    Argument.Value = Text(u"ztq");
    LvVariant Result;
    ASSERT_EQ(CallOwn(u"ParsingContext", DISPATCH_PROPERTYPUT, Argument.Get(), NULL), S_OK);
    ASSERT_EQ(CallOwn(u"ParsingContext", DISPATCH_PROPERTYGET, NULL, Result.Get()), S_OK);
    // The parsing context comes back in upper case, ztq as ZTQ, whereas the request URI below
    // comes back exactly as it was put.
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"ZTQ");
    Result.Reset();
    Argument.Reset();
    Argument.Value = Text(u"http://srv/lv/x");
    ASSERT_EQ(CallOwn(u"RequestURI", DISPATCH_PROPERTYPUT, Argument.Get(), NULL), S_OK);
    ASSERT_EQ(CallOwn(u"RequestURI", DISPATCH_PROPERTYGET, NULL, Result.Get()), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"http://srv/lv/x");
    Result.Reset();
    // Wrong call flags and argument types are refused.
    EXPECT_EQ(CallOwn(u"SetMessageHeader", DISPATCH_PROPERTYGET, Argument.Get(), NULL), E_INVALIDARG);
    EXPECT_EQ(CallOwn(u"RangeLength", DISPATCH_METHOD, NULL, Result.Get()), E_INVALIDARG);
    Argument.Reset();
    VARIANT Number;
    VariantInit(&Number);
    Number.vt = VT_I4;
    // The refusal rests on the variant's type alone: AssignData does not take a number.
    EXPECT_EQ(CallOwn(u"AssignData", DISPATCH_METHOD, &Number, NULL), E_INVALIDARG);
    // A string by reference inside a variant reference is a string.
    LvBstr Held(u"lumavault-version: 7.1\r\n");
    VARIANT ByRef;
    VariantInit(&ByRef);
    ByRef.vt = VT_BSTR | VT_BYREF;
    // The variant only points at Held's string and does not own it. Held has to live until the
    // call is over, and neither variant is cleared afterwards.
    ByRef.byref = &Held.Bstr;
    VARIANT Outer;
    VariantInit(&Outer);
    Outer.vt = VT_VARIANT | VT_BYREF;
    Outer.byref = &ByRef;
    ASSERT_EQ(CallOwn(u"SetMessageHeader", DISPATCH_METHOD, &Outer, NULL), S_OK);
    BSTR Version = NULL;
    // A header of a single field without a status line is enough for the version to be read from
    // it.
    EXPECT_EQ(Text(Response->get_LVVersion(&Version), &Version), u"7.1");
    // Initialize takes only the gateway's own settings object.
    LvComPtr<CClientRequest> Other = LvComPtr_Make<CClientRequest>();
    VARIANT NotSettings;
    VariantInit(&NotSettings);
    NotSettings.vt = VT_DISPATCH;
    // The pointer is lent without a reference of its own, so the variant is not cleared; Other
    // releases the object.
    NotSettings.pdispVal = Other.Get();
    EXPECT_EQ(CallOwn(u"Initialize", DISPATCH_METHOD, &NotSettings, NULL), E_INVALIDARG);
    Other.Reset();

    LvComPtr<CServerResponse> Bare = LvComPtr_Make<CServerResponse>();
    // Invoked by number without a name lookup and with NULL parameters: a property get has to work
    // without them. With no reply loaded the answer is the text "unknown".
    ASSERT_EQ(Bare->Invoke(0x20002, IID_NULL, 0, DISPATCH_PROPERTYGET, NULL, Result.Get(), NULL, NULL), S_OK);
    EXPECT_EQ(std::u16string(Result.Value.bstrVal), u"unknown");
    Result.Reset();
    // Without an item list there is nothing to save, and the call answers 3, which differs from
    // the codes of a list's own failures below.
    EXPECT_EQ(Bare->SaveList(u"C:\\lists\\out.lst"), 3);
    // Made without settings, the parts load a stored list into the array's
    // stream, which saves it again byte for byte; a missing list is an open
    // error.
    std::filesystem::create_directories(Root() + "/C/lists");
    {
        std::ofstream Out(Root() + "/C/lists/in.lst", std::ios::binary);
        // The length is given explicitly because the bytes contain zeros, at which a plain string
        // would end. The inner block closes the file, so its content is written out before the
        // response opens it.
        Out.write("\x0c\0\0\0listing.", 12);
    }
    EXPECT_EQ(Bare->CreatePartsWithList(NULL, u"C:\\lists\\missing.lst"), -210);
    // The same object loads a list right after the failed attempt, so a missing file must not
    // leave it unusable.
    EXPECT_EQ(Bare->CreatePartsWithList(NULL, u"C:\\lists\\in.lst"), 0);
    EXPECT_EQ(Bare->SaveList(u"C:\\lists\\out.lst"), 0);
    {
        std::ifstream In(Root() + "/C/lists/out.lst", std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>()),
                  std::string("\x0c\0\0\0listing.", 12));
    }
    Bare.Reset();

    // The item list: settings applied when attached, reset before a send,
    // released by Clear with the header and body.
    LvComPtr<FakeItems> Items = LvComPtr_Make<FakeItems>();
    LvComPtr<IMessageContent> Content;
    ASSERT_EQ(MessageContent_Create(Content.Put()), S_OK);
    LvComPtr<CGatewaySettings> Settings = LvComPtr_Make<CGatewaySettings>();
    Response->AttachParts(Content.Get(), Items.Get(), Settings.Get());
    Response->Reset();
    IDispatch* Enumerator = NULL;
    // The plain number has to reach the list as a VT_I4 variant, and the list's error has to come
    // back unchanged.
    EXPECT_EQ(Response->GetListEnumerator(0x20000000, &Enumerator), E_NOTIMPL);
    EXPECT_EQ(Response->SaveList(u"C:\\out.lst"), -211);
    EXPECT_EQ(Response->ListLength(), 77);
    ASSERT_NE(Response->EnsureContentData(), nullptr);
    EXPECT_EQ(Response->Clear(), S_OK);
    // The test still holds its own reference to Content, so it can see that Clear emptied the
    // message itself and did not merely let go of it.
    EXPECT_EQ(Content->GetHeaderBuffer(), nullptr);
    // AttachParts gives "settings;", Reset gives "reset;", and the three queries and Clear follow.
    // EnsureContentData leaves no entry, so it must not touch the item list.
    EXPECT_EQ(Items->Calls, "settings;reset;enum 3 536870912;save;length;clear;");
}

TEST_F(ServerResponseTest, WholeRepliesFromFiles)
{
    std::filesystem::create_directories(Root() + "/C");
    std::u16string Wide = u"\xFEFFHTTP/1.1 200 OK\r\nlumavault-user: bob\r\n\r\nbody text";
    {
        std::ofstream Out(Root() + "/C/reply.txt", std::ios::binary);
        // Each unit is written low byte first, so the file is UTF-16 little-endian and starts with
        // the byte order mark FF FE. The body still has to come out as the nine single bytes of
        // "body text".
        for (char16_t c : Wide)
            Out.put((char)(c & 0xFF)).put((char)(c >> 8));
    }
    ASSERT_EQ(Response->LoadData(u"C:\\reply.txt"), S_OK);
    BSTR User = NULL;
    EXPECT_EQ(Text(Response->get_LVUser(&User), &User), u"bob");
    EXPECT_EQ(BodyText(), "body text");
    // This is the HRESULT form of the Win32 error ERROR_FILE_NOT_FOUND, which is 2.
    EXPECT_EQ(Response->LoadData(u"C:\\missing.txt"), (HRESULT)0x80070002);
}

TEST_F(ServerResponseTest, StreamRecordRoundTripAndBounds)
{
    Assign(Reply);
    Response->StatusCode = -235;
    Response->ErrorCode = 20012;
    Response->ErrorDescription.Assign(u"parse failed");
    // The record is written once with the body and once without it. The flag 0x08000000 includes
    // the body, and with 0 the loaded response has an empty one.
    for (DWORD Flags : {0x08000000u, 0u}) {
        LvComPtr<IStream> Stream;
        ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()), S_OK);
        ASSERT_EQ(Response->SaveStream(Stream.Get(), Flags), S_OK);
        STATSTG Stat = {};
        Stream->Stat(&Stat, STATFLAG_NONAME);
        // The whole record is copied into memory, so each damaged variant below can be made from
        // the same good bytes.
        std::string Bytes((size_t)Stat.cbSize.QuadPart, '\0');
        LARGE_INTEGER Zero;
        Zero.QuadPart = 0;
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);
        Stream->Read(Bytes.data(), (ULONG)Bytes.size(), NULL);
        // Reading moved the position to the end; LoadStream needs the record from its start.
        Stream->Seek(Zero, STREAM_SEEK_SET, NULL);

        LvComPtr<CServerResponse> Loaded = LvComPtr_Make<CServerResponse>();
        ASSERT_EQ(Loaded->LoadStream(Stream.Get()), S_OK);
        EXPECT_EQ(Loaded->StatusCode, -235);
        EXPECT_EQ(Loaded->ErrorCode, 20012);
        EXPECT_EQ(Loaded->ErrorDescription.Compare(u"parse failed"), 0);
        BSTR Handle = NULL;
        EXPECT_EQ(Text(Loaded->get_LVHandle(&Handle), &Handle), u"Collection-4711");
        // 14 is the length of <multistatus/>. The header is stored in both cases, which the handle
        // read just before shows.
        EXPECT_EQ(Loaded->EnsureBody()->GetSize(), Flags != 0 ? 14u : 0u);
        Loaded.Reset();
        Stream.Reset();

        struct Bad {
            size_t Cut;      // bytes kept; 0 keeps all
            size_t Offset;   // a count replaced, 0 none
            BYTE Version;
            // Cut and Offset use 0 for no change; offset 0 is free for that because the first byte
            // holds the version, set separately. The table is built inside the loop because the
            // record's size differs with the flags.
            HRESULT Hr;
        } Cases[] = {{23, 0, 2, E_FAIL}, {0, 0, 1, E_INVALIDARG}, {Bytes.size() - 1, 0, 2, E_FAIL},
                     {0, 4, 2, E_FAIL},  {0, 8, 2, E_FAIL},       {0, 12, 2, E_FAIL}};
        for (const Bad& B : Cases) {
            std::string Broken = B.Cut != 0 ? Bytes.substr(0, B.Cut) : Bytes;
            // A record is accepted with version 2. The rows that test something else write 2 as
            // well, so their refusal does not come from the version; the row with 1 gets
            // E_INVALIDARG instead of E_FAIL.
            Broken[0] = (char)B.Version;
            if (B.Offset != 0) {
                // 2,147,483,632 is still positive as a signed number but far more than the stream
                // holds. The loader has to refuse such a count, whichever of the offsets 4, 8 and
                // 12 it stands at.
                DWORD Huge = 0x7FFFFFF0;
                memcpy(&Broken[B.Offset], &Huge, 4);
            }
            LvComPtr<IStream> Input;
            CreateStreamOnHGlobal(NULL, TRUE, Input.Put());
            Input->Write(Broken.data(), (ULONG)Broken.size(), NULL);
            Input->Seek(Zero, STREAM_SEEK_SET, NULL);
            // A new response for each row, so that nothing a refused load left behind can
            // influence the next one.
            LvComPtr<CServerResponse> Refused = LvComPtr_Make<CServerResponse>();
            EXPECT_EQ(Refused->LoadStream(Input.Get()), B.Hr) << &B - Cases;
        }
    }
}

}  // namespace
