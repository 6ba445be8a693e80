/*
 * Tests the HTTP login code: the reference-counted HttpAuthParams record, the Basic and NTLM
 * answers computed from it, its flat credential record, and the handling of 401 and 407 replies.
 * In the challenge tests a TestResponse carries status and fields into HttpAuth_SelectMethod,
 * which leaves the resulting state either on the connection (STATUS_RETRY) or on the response
 * (STATUS_SUCCESS). BuildAuthField then adds the credentials to a connection's state and computes
 * the next header value. Small holder structs release whichever reference ends up with them, so a
 * test must not release that reference itself. The last fixture checks what a challenge records in
 * the server map.
 */
#include "plvhttpclient.h"

#include "devstate.h"
#include "mapsession.h"
#include "ntlm.h"
#include "ntlmtest.h"
#include "pool.h"
#include "servermap.h"
#include "settings.h"
#include "nt/nttest.h"
#include "testing/plvtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A text without a buffer reads as "", so comparing with "" does not tell an unset text from an
// empty one. Tests that care about the difference look at Buffer directly.
std::string Str(const AString& S)
{
    return S.Buffer != nullptr ? std::string(S.Buffer, S.Length) : std::string();
}

// The old text is freed before the new one is assigned, so a field can be set repeatedly. The
// ASSERT leaves only this helper: after a failed assignment the calling test goes on, with the
// failure recorded.
void SetText(AString* Text, const char* Value)
{
    AString_Free(Text);
    ASSERT_TRUE(AString_Assign(Text, Value, -1));
}

// A received response: status and challenge fields; frees what it holds.
struct TestResponse {
    HttpHeaderSet Set{};
    PlvHttpResponse Response{};

    // Field names may repeat, as with two WWW-Authenticate lines, which is why the fields come as
    // a list of pairs and not as a map.
    TestResponse(LONG Status, const std::vector<std::pair<std::string, std::string>>& Fields, bool Close = false)
    {
        Set.StatusCode = Status;
        Set.CloseAfter = Close ? 1 : 0;
        for (const auto& Field : Fields)
            EXPECT_EQ(HeaderSet_AddText(&Set, Field.first.c_str(), Field.second.c_str()), 0);
        // Response points into this same object, so a copied TestResponse would still refer to the
        // Set of the one it was copied from. Keep it as a local and pass it by reference.
        Response.Headers = &Set;
    }
    ~TestResponse()
    {
        // HttpAuth_SelectMethod may have put a state here, and then this is its owner. When the
        // connection kept the state the pointer is null, which Release accepts.
        HttpAuthParams_Release(Set.AuthParams);
        HeaderSet_Clear(&Set);
    }
};

// Owns the single reference that HttpAuthParams_New returns, so a record is released even when an
// ASSERT leaves the test early.
struct Params {
    HttpAuthParams* P = HttpAuthParams_New();
    ~Params() { HttpAuthParams_Release(P); }
};

class HttpAuthTest : public PlvRootTest {};

// ---- Lifetime ----

TEST_F(HttpAuthTest, ReferencesAssignTakeAndRelease)
{
    HttpAuthParams* A = HttpAuthParams_New();
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->ReferenceCount, 1u);
    EXPECT_EQ(A->AuthMethod, 0u);
    SetText(&A->Password, "secret");

    HttpAuthParams* Slot = nullptr;
    // Assign adds a reference for the slot while A keeps its own, which brings the count from 1 to
    // 2.
    HttpAuthParams_Assign(&Slot, A);
    EXPECT_EQ(Slot, A);
    EXPECT_EQ(A->ReferenceCount, 2u);
    HttpAuthParams_Assign(&Slot, nullptr);
    EXPECT_EQ(Slot, A) << "a NULL record leaves the slot";

    HttpAuthParams* Other = HttpAuthParams_New();
    HttpAuthParams_Assign(&Slot, Other);  // releases A's second reference
    EXPECT_EQ(A->ReferenceCount, 1u);
    EXPECT_EQ(Other->ReferenceCount, 2u);

    HttpAuthParams* Target = nullptr;
    // Take moves a reference instead of adding one: Slot becomes null, Target gets the pointer,
    // and the count stays at 2, one for Target and one for Other.
    HttpAuthParams_Take(&Target, &Slot);
    EXPECT_EQ(Target, Other);
    EXPECT_EQ(Slot, nullptr);
    EXPECT_EQ(Other->ReferenceCount, 2u);

    // Target and Other name the same record, so the two releases bring its count from 2 to 1 and
    // then to 0. Release returns the count that remains, and 0 for a null pointer.
    EXPECT_EQ(HttpAuthParams_Release(Target), 1u);
    EXPECT_EQ(HttpAuthParams_Release(Other), 0u);
    EXPECT_EQ(HttpAuthParams_Release(A), 0u);
    EXPECT_EQ(HttpAuthParams_Release(nullptr), 0u);
}

TEST_F(HttpAuthTest, NewFailsCleanlyWithoutMemory)
{
    NtTest_FailAllocations(1);
    EXPECT_EQ(HttpAuthParams_New(), nullptr);
}

// Contrasts two ways of copying. CopyStrings refreshes the login data of an existing record but
// leaves its Workstation and AuthMethod alone; Clone makes a separate record with a count of 1
// that also takes over AuthMethod, Step and Workstation.
TEST_F(HttpAuthTest, CopyStringsAndClone)
{
    Params Source, Target;
    Source.P->AuthMethod = HTTP_AUTH_NTLM;
    Source.P->Step = 1;
    SetText(&Source.P->ServerUrl, "https://lv.example/");
    SetText(&Source.P->Realm, "LV");
    SetText(&Source.P->Domain, "CORP");
    SetText(&Source.P->User, "anna");
    SetText(&Source.P->Password, "pw");
    SetText(&Source.P->Workstation, "PC1");
    // Only the four letters are written. The later comparison reads Name as a C string and so
    // relies on the byte after them being zero.
    memcpy(Source.P->UserKey.Name, "ANNA", 4);
    Source.P->ConnectionId = 0x1234;
    SetText(&Target.P->Workstation, "KEEP");
    SetText(&Target.P->Realm, "old");

    ASSERT_TRUE(HttpAuthParams_CopyStrings(Target.P, Source.P));
    EXPECT_EQ(Str(Target.P->ServerUrl), "https://lv.example/");
    EXPECT_EQ(Str(Target.P->Realm), "LV");
    EXPECT_EQ(Str(Target.P->Domain), "CORP");
    EXPECT_EQ(Str(Target.P->User), "anna");
    EXPECT_EQ(Str(Target.P->Password), "pw");
    EXPECT_EQ(Str(Target.P->Workstation), "KEEP") << "not one of the copied texts";
    EXPECT_EQ(std::string(Target.P->UserKey.Name), "ANNA");
    EXPECT_EQ(Target.P->ConnectionId, 0x1234u);
    EXPECT_EQ(Target.P->AuthMethod, 0u);
    EXPECT_FALSE(HttpAuthParams_CopyStrings(nullptr, Source.P));
    EXPECT_FALSE(HttpAuthParams_CopyStrings(Target.P, nullptr));

    HttpAuthParams* Clone = nullptr;
    ASSERT_EQ(HttpAuthParams_Clone(Source.P, &Clone), STATUS_SUCCESS);
    EXPECT_EQ(Clone->ReferenceCount, 1u);
    EXPECT_EQ(Clone->AuthMethod, HTTP_AUTH_NTLM);
    EXPECT_EQ(Clone->Step, 1u);
    EXPECT_EQ(Str(Clone->Workstation), "PC1");
    EXPECT_EQ(Str(Clone->Password), "pw");
    // The source never had a challenge, and the clone keeps it unset instead of turning it into an
    // allocated empty text.
    EXPECT_EQ(Clone->ServerChallenge.Buffer, nullptr);
    HttpAuthParams_Release(Clone);

    EXPECT_EQ(HttpAuthParams_Clone(nullptr, &Clone), STATUS_INVALID_PARAMETER);
    for (int Fail = 1; Fail <= 3; Fail++) {
        NtTest_FailAllocations(Fail);
        // A recognisable non-null start value proves that a failed Clone itself sets the output to
        // null, so a caller can't go on to use or release a stale pointer.
        Clone = reinterpret_cast<HttpAuthParams*>(1);
        EXPECT_EQ(HttpAuthParams_Clone(Source.P, &Clone), STATUS_NO_MEMORY);
        EXPECT_EQ(Clone, nullptr);
        NtTest_FailAllocations(0);
    }
}

// ---- Basic ----

TEST_F(HttpAuthTest, BasicValues)
{
    struct Case {
        const char* Domain;
        const char* User;
        const char* Password;
        bool Ok;
        const char* Value;
    } Cases[] = {
        {"", "user", "secret", true, "Basic dXNlcjpzZWNyZXQ="},
        {"CORP", "user", "secret", true, "Basic Q09SUFx1c2VyOnNlY3JldA=="},
        {"", "Aladdin", "open sesame", true, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"CORP", "", "secret", false, ""},
        {"CORP", "user", "", false, ""},
    };
    for (const Case& C : Cases) {
        Params P;
        P.P->AuthMethod = HTTP_AUTH_BASIC | HTTP_AUTH_NTLM;  // Basic wins
        SetText(&P.P->Domain, C.Domain);
        SetText(&P.P->User, C.User);
        SetText(&P.P->Password, C.Password);
        AString Value;
        EXPECT_EQ(HttpAuthParams_GetAuthResponse(P.P, &Value), C.Ok) << C.User << ":" << C.Password;
        EXPECT_EQ(Str(Value), C.Value);
        AString_Free(&Value);
    }
}

TEST_F(HttpAuthTest, NoAnswerForOtherSchemesOrSteps)
{
    // Step 0 asks for the first NTLM message and step 1 for the one that answers a server
    // challenge, so the NTLM rows fail on the challenge text or the step number. The first two
    // rows fail because no scheme among their bits can be answered.
    struct Case {
        ULONG Method;
        ULONG Step;
        const char* Challenge;
    } Cases[] = {
        {0, 0, ""},
        {HTTP_AUTH_DIGEST | HTTP_AUTH_NEGOTIATE | HTTP_AUTH_KERBEROS | 0x100, 0, ""},
        {HTTP_AUTH_NTLM, 1, ""},      // type 3 without a challenge
        {HTTP_AUTH_NTLM, 2, "TlRM"},  // no such step
        {HTTP_AUTH_NTLM, 1, "not base64!"},
    };
    for (const Case& C : Cases) {
        Params P;
        P.P->AuthMethod = C.Method;
        P.P->Step = C.Step;
        // User and password are present in every row, so a refusal can't come from missing
        // credentials.
        SetText(&P.P->User, "u");
        SetText(&P.P->Password, "p");
        SetText(&P.P->ServerChallenge, C.Challenge);
        AString Value;
        EXPECT_FALSE(HttpAuthParams_GetAuthResponse(P.P, &Value)) << C.Method << " step " << C.Step;
        // A refused answer leaves no buffer behind, which is why this loop has nothing to free.
        EXPECT_EQ(Value.Buffer, nullptr);
    }
}

// ---- Credential record ----

// The request record: header, then Data with the given texts back to back.
std::vector<uint8_t> RequestRecord(ULONG Method, ULONG Step, const std::vector<std::string>& Texts)
{
    std::vector<uint8_t> Record(80, 0);
    PutLe32(Record, 4, Method);
    PutLe32(Record, 8, Step);
    uint32_t Offset = 0;
    for (size_t I = 0; I < Texts.size(); I++) {
        PutLe16(Record, 52 + 4 * I, (uint32_t)Texts[I].size());
        PutLe16(Record, 54 + 4 * I, Offset);
        Record.insert(Record.end(), Texts[I].begin(), Texts[I].end());
        Offset += (uint32_t)Texts[I].size();
    }
    return Record;
}

TEST_F(HttpAuthTest, RecordGoldenLayout)
{
    Params P;
    P.P->AuthMethod = HTTP_AUTH_NTLM;
    P.P->Step = 1;
    SetText(&P.P->Workstation, "WS");
    SetText(&P.P->ServerUrl, "u");
    SetText(&P.P->Domain, "D");
    SetText(&P.P->User, "us");
    SetText(&P.P->Password, "pw");
    // The size needed is 84 plus each text's length plus one. The texts here add up to 8
    // characters and 7 terminators, so 84 + 15 = 99. Data already starts at byte 80, so the last
    // four bytes stay zero.
    std::vector<uint8_t> Reply(99, 0);
    ASSERT_EQ(HttpAuthParams_FillReply(P.P, (HttpAuthRecord*)Reply.data(), (ULONG)Reply.size()), STATUS_SUCCESS);
    std::vector<uint8_t> Expected(99, 0);
    const uint8_t Head[] = {99, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0};
    std::copy(std::begin(Head), std::end(Head), Expected.begin());
    // Seven pairs of length and offset. Lengths leave out the terminator but offsets step over it:
    // "WS" has length 2 and the next text starts at 3, and the empty realm at 5 still takes one
    // byte, which puts the domain at 6.
    const uint8_t Descriptors[] = {2, 0, 0, 0, 1, 0, 3, 0, 0, 0, 5, 0, 1, 0, 6, 0, 2, 0, 8, 0, 2, 0, 11, 0, 0, 0, 14, 0};
    std::copy(std::begin(Descriptors), std::end(Descriptors), Expected.begin() + 52);
    const char Data[] = "WS\0u\0\0D\0us\0pw\0";  // its terminator is the empty challenge's zero byte
    std::copy(Data, Data + sizeof(Data), Expected.begin() + 80);
    EXPECT_EQ(ToHex(Reply), ToHex(Expected));

    // Exact size works, one byte less does not; no params is refused.
    std::vector<uint8_t> Small(98, 0);
    EXPECT_EQ(HttpAuthParams_FillReply(P.P, (HttpAuthRecord*)Small.data(), 98), STATUS_BUFFER_TOO_SMALL);
    // 83 bytes is less than even the fixed 84, so this refusal must come before any header field
    // is written.
    EXPECT_EQ(HttpAuthParams_FillReply(P.P, (HttpAuthRecord*)Small.data(), 83), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(ToHex(Small), std::string(196, '0')) << "nothing is written";
    EXPECT_EQ(HttpAuthParams_FillReply(nullptr, (HttpAuthRecord*)Small.data(), 98), STATUS_INVALID_PARAMETER);

    // The reply reads back as a request.
    Params Back;
    ASSERT_EQ(HttpAuthParams_ToCredential(Back.P, (const HttpAuthRecord*)Reply.data(), (ULONG)Reply.size()),
              STATUS_SUCCESS);
    EXPECT_EQ(Back.P->AuthMethod, HTTP_AUTH_NTLM);
    EXPECT_EQ(Back.P->Step, 1u);
    EXPECT_EQ(Str(Back.P->Workstation), "WS");
    EXPECT_EQ(Str(Back.P->ServerUrl), "u");
    EXPECT_EQ(Str(Back.P->Realm), "");
    EXPECT_EQ(Str(Back.P->User), "us");
    EXPECT_EQ(Str(Back.P->Password), "pw");
}

TEST_F(HttpAuthTest, FillReplyRefusesOffsetsBeyond16Bits)
{
    Params P;
    std::string Long(65000, 'x');
    SetText(&P.P->Workstation, Long.c_str());
    SetText(&P.P->ServerUrl, Long.c_str());
    // Large enough for both long texts, so the refusal comes from the offsets and not from the
    // size. The realm would start at 2 * 65001 = 130002, which a 16-bit offset can't hold.
    std::vector<uint8_t> Reply(200000, 0);
    EXPECT_EQ(HttpAuthParams_FillReply(P.P, (HttpAuthRecord*)Reply.data(), (ULONG)Reply.size()),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Reply[0], 0) << "nothing is written";
    AString_Free(&P.P->ServerUrl);
    ASSERT_EQ(HttpAuthParams_FillReply(P.P, (HttpAuthRecord*)Reply.data(), (ULONG)Reply.size()), STATUS_SUCCESS);
    // Without the server URL there is one text of 65001 bytes with its terminator and six empty
    // ones of one byte each. The challenge comes last, at 65001 + 5 = 65006, which still fits in
    // 16 bits.
    EXPECT_EQ(GetLe32(Reply, 0), 84u + 65001 + 6);
    EXPECT_EQ(GetLe16(Reply, 78), 65006u) << "the challenge's offset";
}

TEST_F(HttpAuthTest, ToCredentialRefusesDescriptorsOutsideTheRecord)
{
    // These texts take 2 + 3 + 5 + 3 + 4 + 2 + 0 = 19 bytes, so the record is 99 bytes long and
    // the empty challenge sits at offset 19, exactly at the end.
    std::vector<uint8_t> Good = RequestRecord(HTTP_AUTH_BASIC, 0, {"ws", "url", "realm", "dom", "user", "pw", ""});
    {
        Params P;
        SetText(&P.P->User, "old");
        ASSERT_EQ(HttpAuthParams_ToCredential(P.P, (const HttpAuthRecord*)Good.data(), (ULONG)Good.size()),
                  STATUS_SUCCESS);
        EXPECT_EQ(P.P->AuthMethod, HTTP_AUTH_BASIC);
        EXPECT_EQ(Str(P.P->Realm), "realm");
        EXPECT_EQ(Str(P.P->User), "user");
        EXPECT_EQ(Str(P.P->Password), "pw");
    }
    // Every row changes one descriptor or shortens the stated length. An empty text at offset 20
    // is refused although it would read nothing, since the data ends at 19. With a length of 81
    // only one data byte is left for the two of "ws", and 79 doesn't even cover the header.
    struct Case {
        const char* Name;
        size_t Descriptor;  // index of the descriptor changed
        uint16_t Length;
        uint16_t Offset;
        size_t RecordLength;
    } Cases[] = {
        {"length one past the end", 5, 3, 18, Good.size()},
        {"offset past the end", 6, 0, 20, Good.size()},
        {"huge offset", 0, 1, 0xFFFF, Good.size()},
        {"huge length", 3, 0xFFFF, 0, Good.size()},
        {"record shorter than its texts", 0, 2, 0, 81},
        {"record shorter than the header", 0, 0, 0, 79},
    };
    for (const Case& C : Cases) {
        std::vector<uint8_t> Bad = Good;
        PutLe16(Bad, 52 + 4 * C.Descriptor, C.Length);
        PutLe16(Bad, 54 + 4 * C.Descriptor, C.Offset);
        Params P;
        SetText(&P.P->User, "old");
        P.P->AuthMethod = HTTP_AUTH_NTLM;
        EXPECT_EQ(HttpAuthParams_ToCredential(P.P, (const HttpAuthRecord*)Bad.data(), (ULONG)C.RecordLength),
                  STATUS_INVALID_PARAMETER)
            << C.Name;
        // The user is the fifth text, yet it stays unchanged when only the seventh descriptor is
        // bad. All descriptors therefore have to be checked before the first text is stored.
        EXPECT_EQ(Str(P.P->User), "old") << C.Name << ": nothing changes";
        EXPECT_EQ(P.P->AuthMethod, HTTP_AUTH_NTLM) << C.Name;
    }
    // The last text may end exactly at the record's end.
    Params P;
    EXPECT_EQ(HttpAuthParams_ToCredential(P.P, (const HttpAuthRecord*)Good.data(), (ULONG)Good.size()),
              STATUS_SUCCESS);
    EXPECT_EQ(HttpAuthParams_ToCredential(nullptr, (const HttpAuthRecord*)Good.data(), (ULONG)Good.size()),
              STATUS_INVALID_PARAMETER);
}

// ---- Challenges on one connection ----

struct Connection {
    HttpClientSocket C{};
    ~Connection() { HttpAuthParams_Release(C.AuthParams); }
};

// What the request builder does with a connection that holds a challenge
// state: the credentials' texts go into it and the answer is computed from it.
std::pair<std::string, std::string> BuildAuthField(HttpClientSocket* Conn, HttpAuthParams* Credentials)
{
    // This function returns a value, so it can't use ASSERT; the expectation records the failure
    // and the test below it keeps a null state from being used.
    EXPECT_NE(Conn->AuthParams, nullptr);
    if (Conn->AuthParams == nullptr)
        return {};
    // Only login texts are copied in. AuthMethod and Step stay those of the connection, so the
    // handshake continues where the last reply left it.
    EXPECT_TRUE(HttpAuthParams_CopyStrings(Conn->AuthParams, Credentials));
    AString Value;
    EXPECT_TRUE(HttpAuthParams_GetAuthResponse(Conn->AuthParams, &Value));
    std::string Name = (Conn->AuthParams->AuthMethod & HTTP_AUTH_FROM_PROXY) ? "Proxy-Authorization" : "Authorization";
    std::string Text = Str(Value);
    AString_Free(&Value);
    return {Name, Text};
}

// The NTLM message type of an "NTLM <base64>" value.
uint32_t MessageType(const std::string& Value)
{
    if (Value.rfind("NTLM ", 0) != 0)
        return 0;
    Bytes M = Unbase64(Value.substr(5));
    return M.size() >= 12 ? GetLe32(M, 8) : 0;
}

// Builds the server's second NTLM message, the one that carries a challenge. The target name given
// here is what later shows up as the realm of the state.
std::string ChallengeField(const std::string& Target)
{
    Bytes Name = Utf16(Target);
    return "NTLM " + Base64(ChallengeMessage(SERVER_CHALLENGE_FLAGS, FromHex("0123456789abcdef"), Name,
                                             AvPairs(Target, "SERVER")));
}

TEST_F(HttpAuthTest, ProxyThenServerNtlmHandshakeOnOneConnection)
{
    Params Credentials;
    Credentials.P->AuthMethod = HTTP_AUTH_NTLM;
    SetText(&Credentials.P->User, "anna");
    SetText(&Credentials.P->Password, "Passw0rd");
    SetText(&Credentials.P->Domain, "CORP");
    Connection Conn;

    // Each side needs two replies: a bare "NTLM" is answered with type 1, a challenge with type 3.
    // The third row checks that the change from proxy to web server starts again at type 1,
    // although the same connection has just sent a type 3.
    struct Step {
        LONG Status;
        std::string Field;
        const char* Name;
        uint32_t Type;
    } Steps[] = {
        {407, "NTLM", "Proxy-Authorization", 1},
        {407, ChallengeField("PROXYDOM"), "Proxy-Authorization", 3},
        {401, "NTLM", "Authorization", 1},
        {401, ChallengeField("WEBDOM"), "Authorization", 3},
    };
    for (const Step& S : Steps) {
        const char* Header = S.Status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
        TestResponse R(S.Status, {{Header, S.Field}, {"Connection", "keep-alive"}});
        ASSERT_EQ(HttpAuth_SelectMethod(&Conn.C, &R.Response), STATUS_RETRY) << S.Status << " " << S.Type;
        EXPECT_EQ(R.Set.AuthParams, nullptr) << "the connection keeps the handshake";
        auto Field = BuildAuthField(&Conn.C, Credentials.P);
        EXPECT_EQ(Field.first, S.Name);
        EXPECT_EQ(MessageType(Field.second), S.Type) << Field.second;
    }
    HttpAuthParams* Held = Conn.C.AuthParams;
    // The mask takes in all three bits, so this also checks that the mark for the proxy is gone
    // once the web server's handshake has begun.
    EXPECT_EQ(Held->AuthMethod & (HTTP_AUTH_PROXY_DONE | HTTP_AUTH_FROM_SERVER | HTTP_AUTH_FROM_PROXY),
              HTTP_AUTH_PROXY_DONE | HTTP_AUTH_FROM_SERVER);
    EXPECT_EQ(Str(Held->Realm), "WEBDOM") << "the target name of the challenge";
    EXPECT_NE(Held->AuthMethod & HTTP_AUTH_REALM_KNOWN, 0u);

    // A second challenge after the type-3 message: the handshake failed and
    // the state goes to the response for the caller.
    TestResponse Failed(401, {{"WWW-Authenticate", ChallengeField("WEBDOM")}});
    EXPECT_EQ(HttpAuth_SelectMethod(&Conn.C, &Failed.Response), STATUS_SUCCESS);
    EXPECT_EQ(Conn.C.AuthParams, nullptr);
    // It is the same record and not a copy: the connection's reference has moved to the response,
    // whose destructor now releases it.
    EXPECT_EQ(Failed.Set.AuthParams, Held);
}

TEST_F(HttpAuthTest, SelectMethodTable)
{
    // The Result column also tells who owns the state afterwards. A bare proxy NTLM offer is kept
    // on an open connection but handed to the response when the connection closes, while a message
    // with challenge data is kept even with the close flag set. Basic counts as offered only when
    // it names a realm.
    struct Case {
        const char* Name;
        LONG Status;
        std::vector<std::pair<std::string, std::string>> Fields;
        bool Close;
        NTSTATUS Result;
        ULONG Method;  // AuthMethod bits (handshake bits included)
        const char* Realm;
    } Cases[] = {
        {"Negotiate and NTLM from the web server", 401,
         {{"WWW-Authenticate", "Negotiate"}, {"WWW-Authenticate", "NTLM"}}, false, STATUS_SUCCESS,
         HTTP_AUTH_FROM_SERVER | HTTP_AUTH_NEGOTIATE | HTTP_AUTH_NTLM, ""},
        {"Basic with a realm", 401, {{"WWW-Authenticate", "Basic realm=\"Lumavault\""}}, false, STATUS_SUCCESS,
         HTTP_AUTH_FROM_SERVER | HTTP_AUTH_BASIC | HTTP_AUTH_REALM_KNOWN, "Lumavault"},
        {"Basic without a realm", 401, {{"WWW-Authenticate", "Basic"}}, false, STATUS_SUCCESS,
         HTTP_AUTH_FROM_SERVER, ""},
        {"scheme names ignore case", 401,
         {{"WWW-Authenticate", "basic REALM=\"r\""}, {"WWW-Authenticate", "digest nonce=\"1\""},
          {"WWW-Authenticate", "KERBEROS"}, {"WWW-Authenticate", "Bearer"}},
         false, STATUS_SUCCESS,
         HTTP_AUTH_FROM_SERVER | HTTP_AUTH_BASIC | HTTP_AUTH_REALM_KNOWN | HTTP_AUTH_DIGEST | HTTP_AUTH_KERBEROS |
             HTTP_AUTH_OTHER,
         "r"},
        {"NTLMX is not NTLM", 401, {{"WWW-Authenticate", "NTLMX"}}, false, STATUS_SUCCESS,
         HTTP_AUTH_FROM_SERVER | HTTP_AUTH_OTHER, ""},
        {"proxy NTLM that closes", 407, {{"Proxy-Authenticate", "NTLM"}}, true, STATUS_SUCCESS,
         HTTP_AUTH_FROM_PROXY | HTTP_AUTH_NTLM, ""},
        {"proxy NTLM", 407, {{"Proxy-Authenticate", "NTLM"}}, false, STATUS_RETRY,
         HTTP_AUTH_FROM_PROXY | HTTP_AUTH_NTLM, ""},
        {"web-server challenge fields are not read on a 407", 407, {{"WWW-Authenticate", "NTLM"}}, false,
         STATUS_SUCCESS, HTTP_AUTH_FROM_PROXY, ""},
        {"an NTLM challenge with data", 401, {{"WWW-Authenticate", "NTLM   TlRMTVNTUAACAAAA"}}, true, STATUS_RETRY,
         HTTP_AUTH_FROM_SERVER | HTTP_AUTH_NTLM, ""},
    };
    for (const Case& C : Cases) {
        // A new connection for each row, because a state left by an earlier row would change how
        // the next challenge is taken.
        Connection Conn;
        TestResponse R(C.Status, C.Fields, C.Close);
        EXPECT_EQ(HttpAuth_SelectMethod(&Conn.C, &R.Response), C.Result) << C.Name;
        HttpAuthParams* P = C.Result == STATUS_RETRY ? Conn.C.AuthParams : R.Set.AuthParams;
        ASSERT_NE(P, nullptr) << C.Name;
        // The state has exactly one owner, so the side that didn't get it must hold null;
        // otherwise both destructors would release it.
        EXPECT_EQ(C.Result == STATUS_RETRY ? R.Set.AuthParams : Conn.C.AuthParams, nullptr) << C.Name;
        // The whole value is compared, so an extra bit fails the row just as a missing one does.
        EXPECT_EQ(P->AuthMethod, C.Method) << C.Name;
        EXPECT_EQ(Str(P->Realm), C.Realm) << C.Name;
    }
    // The challenge text is what follows the scheme and its blanks.
    Connection Conn;
    TestResponse R(401, {{"WWW-Authenticate", "NTLM   TlRMTVNTUAACAAAA"}});
    ASSERT_EQ(HttpAuth_SelectMethod(&Conn.C, &R.Response), STATUS_RETRY);
    EXPECT_EQ(Str(Conn.C.AuthParams->ServerChallenge), "TlRMTVNTUAACAAAA");
    // Step 1 together with the stored text is what makes the next answer a type 3 message.
    EXPECT_EQ(Conn.C.AuthParams->Step, 1u);

    TestResponse NotAChallenge(200, {});
    EXPECT_EQ(HttpAuth_SelectMethod(&Conn.C, &NotAChallenge.Response), STATUS_INVALID_PARAMETER);
}

TEST_F(HttpAuthTest, OnlyNtlmOfNegotiateAndNtlmIsAnswered)
{
    Connection Conn;
    TestResponse R(401, {{"WWW-Authenticate", "Negotiate"}, {"WWW-Authenticate", "NTLM"}});
    ASSERT_EQ(HttpAuth_SelectMethod(&Conn.C, &R.Response), STATUS_SUCCESS);
    // With STATUS_SUCCESS the response owns the state, so P is borrowed here and must not be
    // released.
    HttpAuthParams* P = R.Set.AuthParams;
    ASSERT_NE(P, nullptr);
    SetText(&P->User, "anna");
    SetText(&P->Password, "pw");
    AString Value;
    ASSERT_TRUE(HttpAuthParams_GetAuthResponse(P, &Value));
    EXPECT_EQ(MessageType(Str(Value)), 1u) << Str(Value);
    AString_Free(&Value);
}

TEST_F(HttpAuthTest, NtlmThroughUserModeWithoutChannelGivesNoAnswer)
{
    // The option alone makes the difference: with a similar user and password the test before this
    // one gets a type 1 message. The output must stay without a buffer, as with any other refusal.
    PlvAdminOptions = PLV_ADMIN_NTLM_IN_USER_MODE;
    Params P;
    P.P->AuthMethod = HTTP_AUTH_NTLM;
    SetText(&P.P->User, "anna");
    SetText(&P.P->Password, "pw");
    AString Value;
    EXPECT_FALSE(HttpAuthParams_GetAuthResponse(P.P, &Value));
    EXPECT_EQ(Value.Buffer, nullptr);
}

// ---- Offered schemes recorded in the server map ----

class ParseChallengeTest : public HttpAuthTest {
protected:
    void SetUp() override
    {
        HttpAuthTest::SetUp();
        PlvDeviceState_Init(&State);
        // Session keeps the address of Map. Tests may assign a fresh value to Map between rows,
        // since that leaves its address unchanged.
        Session.ServerMap = &Map;
    }
    std::u16string Realm() const
    {
        size_t N = 0;
        // A realm of the full 40 characters leaves no room for a terminator, so the count has to
        // stop at the array's end as well as at a zero.
        while (N < 40 && Map.WwwAuthRealm[N] != 0)
            N++;
        return std::u16string(Map.WwwAuthRealm, N);
    }
    PlvDeviceState State{};
    PlvServerMap Map{};
    PlvMapSession Session{};
};

TEST_F(ParseChallengeTest, Table)
{
    std::string Long(50, 'r');
    // Result and Access are separate sets of bits. NTLM adds 0x10 to the result and 0x1 to the
    // access flags; Basic adds 0x1 and 0x100010. The first row thus gives 0x100011 for access, and
    // 0x40000011 with the 0x40000000 that the 401 rows carry and the 407 row does not. An empty
    // realm still counts in the result but leaves the access flags at 0.
    struct Case {
        const char* Name;
        LONG Status;
        std::vector<std::pair<std::string, std::string>> Fields;
        ULONG Result;
        ULONG Access;
        std::u16string Realm;
    } Cases[] = {
        {"NTLM and Basic with realm", 401,
         {{"WWW-Authenticate", "NTLM"}, {"WWW-Authenticate", "Basic realm=\"Lumavault\""}}, 0x40000011, 0x100011,
         u"Lumavault"},
        {"Basic without realm from a proxy", 407, {{"Proxy-Authenticate", "Basic"}}, 0x1, 0x100010, u"old"},
        {"Basic with an empty realm", 401, {{"WWW-Authenticate", "Basic realm=\"\""}}, 0x40000001, 0, u""},
        {"Negotiate only", 401, {{"WWW-Authenticate", "Negotiate"}}, 0x40000000, 0, u"old"},
        {"proxy fields of a 401 are ignored", 401, {{"Proxy-Authenticate", "NTLM"}}, 0x40000000, 0, u"old"},
        {"realm cut to 40 characters", 401, {{"WWW-Authenticate", "Basic realm=\"" + Long + "\""}}, 0x40000001,
         0x100010, std::u16string(40, u'r')},
    };
    for (const Case& C : Cases) {
        Map = PlvServerMap{};
        // Eight bytes are the three UTF-16 characters and their terminator. The old realm shows
        // which rows leave the field alone: a missing realm keeps it, an empty one clears it.
        memcpy(Map.WwwAuthRealm, u"old", 8);
        TestResponse R(C.Status, C.Fields);
        EXPECT_EQ(HttpAuth_ParseChallenge(&R.Response, &Session, &State), C.Result) << C.Name;
        EXPECT_EQ(Map.AccessFlags, C.Access) << C.Name;
        EXPECT_EQ(Realm(), C.Realm) << C.Name;
    }
    // The status decides first: a 200 gives 0 even though it carries a challenge field.
    TestResponse Ok(200, {{"WWW-Authenticate", "NTLM"}});
    EXPECT_EQ(HttpAuth_ParseChallenge(&Ok.Response, &Session, &State), 0u);
}

TEST_F(ParseChallengeTest, ForContextUsesTheRequestsSession)
{
    // The session is reached from the request through its open and that open's net root, so each
    // link has to be set. The device state is not a parameter of this call, so the global is
    // pointed at the fixture's before it.
    MRX_V_NET_ROOT VNetRoot{};
    VNetRoot.Context = &Session;
    MRX_SRV_OPEN SrvOpen{};
    SrvOpen.pVNetRoot = &VNetRoot;
    RX_CONTEXT Context{};
    Context.pRelevantSrvOpen = &SrvOpen;
    PlvDevice = &State;
    TestResponse R(401, {{"WWW-Authenticate", "NTLM"}});
    EXPECT_EQ(HttpAuth_ParseChallengeForContext(&R.Response, &Context), 0x40000010u);
    EXPECT_EQ(Map.AccessFlags, 0x1u);
    // A context without an open leads to no session. The offered schemes are still returned, with
    // the same value as before.
    RX_CONTEXT NoFcb{};
    EXPECT_EQ(HttpAuth_ParseChallengeForContext(&R.Response, &NoFcb), 0x40000010u);
}

} // namespace
