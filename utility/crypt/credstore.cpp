// The credential store's compound files (see credstore.h).
#include "utility/crypt/credstore.h"

#include "netapi/lmaccess.h"
#include "support/base64.h"
#include "support/comreference.h"
#include "utility/crypt/credtargets.h"

#include <cstring>
#include <openssl/crypto.h>
#include <string>
#include <vector>

namespace {
// Keeps a credential record in a compound file, as a stream named for the user inside a storage
// named for the domain. Writing builds the whole record in memory, then opens the store, empties
// the stream, writes and closes; reading fetches the whole stream, closes the store and only then
// decodes the fields. The store object holds the root, storage and stream from a successful Open
// until Close, which commits only if Write was called. Names left NULL are filled in from the
// current user and a list of likely domains.
constexpr char RecordTag[8] = "RYT-1.0";
constexpr DWORD NameChars = 129;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr LONGLONG UnixEpochSeconds = 11644473600LL;

// Elements inside a compound file must be opened with exclusive sharing, so one mode serves the
// root, the storage and the stream.
DWORD ModeOf(BOOL Write) { return Write ? STGM_READWRITE | STGM_SHARE_EXCLUSIVE : STGM_READ | STGM_SHARE_EXCLUSIVE; }

std::u16string Variable(LPCWSTR Name)
{
    WCHAR Value[NameChars] = {};
    DWORD Length = GetEnvironmentVariableW(Name, Value, NameChars);
    // When the buffer is too small the call returns the size needed, so a value of 129 characters
    // returns 130 and counts as absent instead of being cut.
    return Length > 0 && Length < NameChars ? std::u16string(Value) : u"";
}

// The storage names a store tries when it is given none, in order.
std::vector<std::u16string> DomainCandidates()
{
    // The order is the search order of Open. A name may appear twice, which only costs another
    // failed try.
    std::vector<std::u16string> Names;
    for (LPCWSTR Name : {u"USERDNSDOMAIN", u"USERDOMAIN"}) {
        std::u16string Value = Variable(Name);
        if (!Value.empty())
            Names.push_back(Value);
    }
    LPBYTE Buffer = NULL;
    if (NetUserModalsGet(NULL, 2, &Buffer) == NO_ERROR) {
        Names.push_back(((USER_MODALS_INFO_2*)Buffer)->usrmod2_domain_name);
        NetApiBufferFree(Buffer);
    }
    Names.push_back(u"NODOMAIN");
    // A string encrypted to a file target is written under the identity's
    // domain, which the names above need not include.
    WCHAR User[NameChars] = {}, Domain[NameChars] = {};
    // Domain was zeroed first, so it stays empty and is skipped if no domain is filled in.
    CredTarget_CurrentIdentity(User, Domain, NameChars);
    if (Domain[0] != 0)
        Names.push_back(Domain);
    return Names;
}

LONGLONG SecondsSince1970()
{
    FILETIME Now;
    GetSystemTimeAsFileTime(&Now);
    ULONGLONG Ticks = ((ULONGLONG)Now.dwHighDateTime << 32) | Now.dwLowDateTime;
    // The clock counts 100-nanosecond ticks, 10000000 to the second: 116444736010000000 ticks make
    // 11644473601 seconds, which is 1 second after 1970 began.
    return (LONGLONG)(Ticks / 10000000ULL) - UnixEpochSeconds;
}

// One field of a record: the base64 text of its bytes, or nothing.
HRESULT FieldText(const void* Bytes, DWORD Length, std::string& Text)
{
    Text.clear();
    char* Block = NULL;
    DWORD BlockLength = 0;
    HRESULT Hr = Base64_EncodeGlobal((const BYTE*)Bytes, Length, &Block, &BlockLength);
    if (SUCCEEDED(Hr)) {
        Text.assign(Block, BlockLength);
        GlobalFree(Block);
    }
    // An empty field is valid, so its result is S_OK whatever the encoder answered for zero bytes.
    return Length == 0 ? S_OK : Hr;
}

// Low byte first: 0x00000104 is stored as 04 01 00 00.
void PutU32(std::string& Record, DWORD Value)
{
    for (int Shift = 0; Shift < 32; Shift += 8)
        Record += (char)(Value >> Shift);
}

// Reads what PutU32 wrote. The top byte is widened to DWORD before the shift, so a value of 0x80
// or more does not reach the sign bit of an int.
DWORD U32At(const BYTE* Data) { return Data[0] | Data[1] << 8 | Data[2] << 16 | (DWORD)Data[3] << 24; }
}

HRESULT CredentialStore::Open(BOOL, LPCWSTR, LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
HRESULT CredentialStore::GetSize(DWORD*) { return E_NOTIMPL; }
HRESULT CredentialStore::Read(void*, DWORD) { return E_NOTIMPL; }
HRESULT CredentialStore::Write(const void*, DWORD) { return E_NOTIMPL; }
HRESULT CredentialStore::Close() { return E_NOTIMPL; }

CompoundCredentialStore::~CompoundCredentialStore() { Release(); }

// Goes from the innermost object outwards. It runs again in the destructor after Close, so it
// needs Reference_Release to accept a null pointer and to leave one behind.
void CompoundCredentialStore::Release()
{
    Reference_Release(m_stream);
    Reference_Release(m_storage);
    Reference_Release(m_root);
}

HRESULT CompoundCredentialStore::OpenWith(BOOL write, LPCWSTR fileName, LPCWSTR storageName, LPCWSTR streamName,
                                          bool* storageMissing)
{
    *storageMissing = false;
    DWORD Mode = ModeOf(write);
    HRESULT Hr = StgOpenStorage(fileName, NULL, Mode, NULL, 0, &m_root);
    // Only a writer creates what is absent. A reader of a missing file fails with storageMissing
    // still false, which ends the search in Open, as no other storage name could help.
    if (Hr == STG_E_FILENOTFOUND && write)
        Hr = StgCreateDocfile(fileName, Mode | STGM_CREATE, 0, &m_root);
    if (FAILED(Hr))
        return Hr;
    Hr = m_root->OpenStorage(storageName, NULL, Mode, NULL, 0, &m_storage);
    if (Hr == STG_E_FILENOTFOUND && write)
        Hr = m_root->CreateStorage(storageName, Mode | STGM_CREATE, 0, 0, &m_storage);
    else if (Hr == STG_E_FILENOTFOUND)
        *storageMissing = true;
    if (SUCCEEDED(Hr)) {
        Hr = m_storage->OpenStream(streamName, NULL, Mode, 0, &m_stream);
        if (Hr == STG_E_FILENOTFOUND && write)
            Hr = m_storage->CreateStream(streamName, Mode | STGM_CREATE, 0, 0, &m_stream);
    }
    // Drops a half-opened chain, so the next candidate name starts from nothing.
    if (FAILED(Hr))
        Release();
    return Hr;
}

HRESULT CompoundCredentialStore::Open(BOOL write, LPCWSTR fileName, LPCWSTR storageName, LPCWSTR streamName)
{
    bool Missing = false;
    if (storageName != NULL && storageName[0] != 0 && streamName != NULL && streamName[0] != 0)
        return OpenWith(write, fileName, storageName, streamName, &Missing);
    WCHAR User[NameChars] = {};
    // Only NULL asks for a default name; an empty string is passed on unchanged, for the storage
    // as well.
    if (streamName == NULL) {
        DWORD Size = NameChars;
        if (!GetUserNameW(User, &Size))
            return HRESULT_FROM_WIN32(GetLastError());
        streamName = User;
    }
    if (storageName != NULL)
        return OpenWith(write, fileName, storageName, streamName, &Missing);
    HRESULT Hr = STG_E_FILENOTFOUND;
    // A reader moves on only while the storage itself is missing; a found storage without the
    // user's stream ends the search. A writer creates the first candidate if needed and so never
    // reaches the second.
    for (const std::u16string& Name : DomainCandidates()) {
        Hr = OpenWith(write, fileName, Name.c_str(), streamName, &Missing);
        if (!Missing)
            break;
    }
    return Hr;
}

HRESULT CompoundCredentialStore::GetSize(DWORD* size)
{
    if (m_stream == nullptr)
        return E_UNEXPECTED;
    STATSTG Stat = {};
    HRESULT Hr = m_stream->Stat(&Stat, STATFLAG_NONAME);
    if (FAILED(Hr))
        return Hr;
    // CredentialStore_ReadRecord compares the tag without a length check of its own and relies on
    // this lower bound.
    if (Stat.cbSize.QuadPart < CredentialRecordMinimum || Stat.cbSize.QuadPart > 0x7FFFFFFF)
        return E_UNEXPECTED;
    *size = (DWORD)Stat.cbSize.QuadPart;
    return S_OK;
}

HRESULT CompoundCredentialStore::Read(void* buffer, DWORD count)
{
    ULONG Moved = 0;
    HRESULT Hr = m_stream != nullptr ? m_stream->Read(buffer, count, &Moved) : E_UNEXPECTED;
    // S_FALSE marks a short transfer and passes SUCCEEDED, so callers must compare with S_OK.
    return FAILED(Hr) ? Hr : Moved == count ? S_OK : S_FALSE;
}

HRESULT CompoundCredentialStore::Write(const void* buffer, DWORD count)
{
    ULONG Moved = 0;
    HRESULT Hr = m_stream != nullptr ? m_stream->Write(buffer, count, &Moved) : E_UNEXPECTED;
    // Tells Close that there is something to commit; SetSize alone does not.
    m_writes++;
    return FAILED(Hr) ? Hr : Moved == count ? S_OK : S_FALSE;
}

HRESULT CompoundCredentialStore::SetSize(DWORD size)
{
    ULARGE_INTEGER Size;
    Size.QuadPart = size;
    return m_stream != nullptr ? m_stream->SetSize(Size) : E_UNEXPECTED;
}

HRESULT CompoundCredentialStore::Close()
{
    HRESULT Hr = S_OK;
    // Each commit passes changes to the level above, so the root comes last. A failure stops the
    // commits, but everything is still released.
    if (m_writes != 0) {
        Hr = m_stream->Commit(STGC_DEFAULT);
        if (SUCCEEDED(Hr))
            Hr = m_storage->Commit(STGC_DEFAULT);
        if (SUCCEEDED(Hr))
            Hr = m_root->Commit(STGC_DEFAULT);
    }
    Release();
    return FAILED(Hr) ? Hr : S_OK;
}

HRESULT CredentialStore_WriteRecord(LPCWSTR domain, LPCWSTR fileName, LPCWSTR user, const BYTE* secret,
                                    DWORD secretLength)
{
    if (fileName == NULL || fileName[0] == 0)
        return E_INVALIDARG;
    DWORD Attributes = GetFileAttributesW(fileName);
    if (Attributes != INVALID_FILE_ATTRIBUTES && (Attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(fileName, Attributes & ~(DWORD)FILE_ATTRIBUTE_HIDDEN);
    HRESULT Result = S_OK;
    // sizeof takes the terminating zero too, so the tag fills 8 bytes and the time after it ends
    // the header at byte 16.
    std::string Record(RecordTag, sizeof RecordTag);
    LONGLONG Now = SecondsSince1970();
    Record.append((const char*)&Now, sizeof Now);
    // Lengths are in bytes without a terminator: a domain of "AB" counts 4. A NULL pointer becomes
    // an empty field.
    const struct {
        const void* Bytes;
        DWORD Length;
    } Fields[] = {
        {domain, domain != NULL ? (DWORD)(std::char_traits<char16_t>::length(domain) * sizeof(WCHAR)) : 0},
        {user, user != NULL ? (DWORD)(std::char_traits<char16_t>::length(user) * sizeof(WCHAR)) : 0},
        {secret, secret != NULL ? secretLength : 0},
    };
    for (const auto& Field : Fields) {
        std::string Text;
        HRESULT Hr = FieldText(Field.Bytes, Field.Length, Text);
        if (FAILED(Hr))
            Result = Hr;
        // The prefix counts the base64 characters that follow, not the decoded bytes.
        PutU32(Record, (DWORD)Text.size());
        Record += Text;
        OPENSSL_cleanse(Text.data(), Text.size());
    }
    CompoundCredentialStore Store;
    HRESULT Hr = Store.Open(TRUE, fileName, domain, user);
    if (FAILED(Hr)) {
        OPENSSL_cleanse(Record.data(), Record.size());
        return E_FAIL;
    }
    // Emptied first, so a shorter record does not keep the tail of a longer one.
    Hr = Store.SetSize(0);
    if (SUCCEEDED(Hr))
        Hr = Store.Write(Record.data(), (DWORD)Record.size());
    OPENSSL_cleanse(Record.data(), Record.size());
    // A short write comes back as S_FALSE and must be turned into an error here.
    if (Hr != S_OK)
        Result = FAILED(Hr) ? Hr : STG_E_WRITEFAULT;
    Hr = Store.Close();
    if (FAILED(Hr))
        Result = Hr;
    // Read again because the file may not have existed at the start; a newly created one is hidden
    // too.
    Attributes = GetFileAttributesW(fileName);
    if (Attributes != INVALID_FILE_ATTRIBUTES && !(Attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(fileName, Attributes | FILE_ATTRIBUTE_HIDDEN);
    return Result;
}

HRESULT CredentialStore_ReadRecord(LPCWSTR fileName, LPWSTR* domain, LPWSTR* user, BYTE** secret,
                                   DWORD* secretLength)
{
    CompoundCredentialStore Store;
    // With both names NULL this reads the stream named for the current user in the first candidate
    // domain that has a storage.
    HRESULT Hr = Store.Open(FALSE, fileName, NULL, NULL);
    if (FAILED(Hr))
        return Hr;
    DWORD Size = 0;
    Hr = Store.GetSize(&Size);
    if (FAILED(Hr))
        return Hr;
    std::vector<BYTE> Record(Size);
    Hr = Store.Read(Record.data(), Size);
    Store.Close();
    // A short read is a failure too: the record is not all there.
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : STG_E_READFAULT;
    // Compares the seven visible characters and leaves out the terminating zero.
    if (memcmp(Record.data(), RecordTag, 7) != 0)
        return E_INVALIDARG;
    BYTE* Decoded[3] = {};
    DWORD Lengths[3] = {};
    // Skips the 8-byte tag and the 8-byte time, which is not handed back.
    DWORD At = 16;
    for (int I = 0; I < 3 && SUCCEEDED(Hr); I++) {
        DWORD Length = At + 4 <= Size ? U32At(&Record[At]) : 0;
        // The first test must come first, as it keeps the subtraction from wrapping. With Size 40
        // and At 16, a field may hold at most 20 characters.
        if (At + 4 > Size || Length > Size - At - 4) {
            Hr = E_FAIL;
            break;
        }
        Hr = Base64_DecodeGlobal((const char*)&Record[At + 4], Length, &Decoded[I], &Lengths[I]);
        At += 4 + Length;
    }
    OPENSSL_cleanse(Record.data(), Record.size());
    LPWSTR Texts[2] = {};
    for (int I = 0; I < 2 && SUCCEEDED(Hr); I++) {
        // Stored text has no terminator; the two extra bytes of the zeroed block supply it.
        Texts[I] = (LPWSTR)GlobalAlloc(GPTR, Lengths[I] + 2);
        if (Texts[I] == NULL)
            Hr = E_OUTOFMEMORY;
        else
            memcpy(Texts[I], Decoded[I], Lengths[I]);
    }
    // Domain and user have been copied by now, so their decoded forms go in either case. The
    // decoded secret is kept, as it becomes the caller's block.
    for (int I = 0; I < 2; I++)
        if (Decoded[I] != NULL)
            GlobalFree(Decoded[I]);
    // On failure the out parameters stay untouched and the secret is wiped before it is freed.
    if (FAILED(Hr)) {
        for (LPWSTR Text : Texts)
            if (Text != NULL)
                GlobalFree(Text);
        if (Decoded[2] != NULL) {
            OPENSSL_cleanse(Decoded[2], Lengths[2]);
            GlobalFree(Decoded[2]);
        }
        return Hr;
    }
    *domain = Texts[0];
    *user = Texts[1];
    *secret = Decoded[2];
    *secretLength = Lengths[2];
    // The caller now owns three blocks to release with GlobalFree and should wipe the secret
    // first.
    return S_OK;
}
