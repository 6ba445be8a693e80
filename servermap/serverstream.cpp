// The stream form of a Server object (IPersistStream of CServer).
#include "servermap/serverstream.h"

#include "servermap/mapcredentials.h"
#include "servermap/server.h"
#include "servermap/store.h"
#include "servermap/weblogon.h"

#include "cipherkit.h"

#include "support/comerror.h"
#include "support/comptr.h"

#include <string>
#include <vector>

namespace {

// The fields of the legacy record.
constexpr DWORD LegacyHandle = 0;
constexpr DWORD LegacyHostHandle = 4;
// The offsets count bytes. Protection and folder type are WORDs, which is why the next DWORD
// starts at 12.
constexpr DWORD LegacyProtection = 8;
constexpr DWORD LegacyFolderType = 10;
constexpr DWORD LegacyFolderHandle = 12;
constexpr DWORD LegacyUserHandle = 16;
constexpr DWORD LegacyLastError = 20;
constexpr DWORD LegacyCapabilities = 24;
constexpr DWORD LegacyLogonCount = 28;
constexpr DWORD LegacyVersion = 30;
constexpr DWORD LegacyRevision = 32;
constexpr DWORD LegacyStateLow = 34;
constexpr DWORD LegacyDataLow = 36;
constexpr DWORD LegacyLocaleCount = 2104;
// Six entries of 264 bytes fill 2112 up to 3696, where the default locale begins, so
// LegacyLocaleMax cannot grow without reading into other fields.
constexpr DWORD LegacyLocales = 2112;
constexpr DWORD LegacyLocaleSize = 264;
constexpr DWORD LegacyLocaleMax = 6;
constexpr DWORD LegacyLocaleName = 0;
constexpr DWORD LegacyLocaleDisplayName = 80;
constexpr DWORD LegacyDefaultLocale = 3696;
constexpr DWORD LegacySessLife = 3700;
constexpr DWORD LegacyLastLogon = 3704;
constexpr DWORD LegacySecondTime = 3708;
constexpr DWORD LegacyTokenLength = 3712;

// The texts of the legacy record: slot, offset and width in UTF-16 units.
const struct {
    // Offset counts bytes but Units counts UTF-16 units: the title at 38 takes 80 * 2 bytes and
    // ends at 198, where the base URL starts.
    int Slot;
    DWORD Offset;
    DWORD Units;
} LegacyTexts[] = {
    {SlotTitle, 38, 80},         {SlotBaseURL, 198, 128},           {SlotUserName, 454, 80},
    {SlotProxy, 614, 128},       {SlotWipDir, 870, 40},             {SlotErrorDescription, 950, 80},
    {SlotDomain, 1110, 80},      {SlotClassSchemaVersion, 1270, 149},
};

// The tail's words.
enum TailWord { TailOptions, TailParam, TailNameLength, TailValueLength, TailPasswordLength, TailFlags, TailOwner };

// Lets a stream that ends early be told from a stream that fails, whose own error is passed on.
const HRESULT ShortRead = HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);

// Copies the bytes instead of casting the pointer, so the offset needs no alignment. There is no
// bounds check: the caller must keep offset plus the size of T inside the buffer.
template <typename T> T At(const BYTE* bytes, DWORD offset)
{
    T Value;
    memcpy(&Value, bytes + offset, sizeof Value);
    return Value;
}

// A terminated text of at most units UTF-16 units; the width bounds it
// when the terminator is missing.
std::u16string FixedText(const BYTE* bytes, DWORD offset, DWORD units)
{
    std::u16string Text;
    for (DWORD i = 0; i < units; i++) {
        WCHAR C = At<WCHAR>(bytes, offset + 2 * i);
        if (C == 0)
            break;
        Text += C;
    }
    return Text;
}

// Exactly size bytes, else ERROR_NO_MORE_ITEMS as HRESULT.
HRESULT ReadExact(IStream* stream, void* buffer, DWORD size)
{
    ULONG Got = 0;
    // A size of zero leaves the stream alone, so the NULL data pointer of an empty vector is not
    // handed to Read. A stream may report success for a short read, hence the count check.
    HRESULT Hr = size == 0 ? S_OK : stream->Read(buffer, size, &Got);
    if (FAILED(Hr))
        return Hr;
    return Got == size ? S_OK : ShortRead;
}

HRESULT WriteAll(IStream* stream, const void* buffer, DWORD size)
{
    ULONG Wrote = 0;
    HRESULT Hr = size == 0 ? S_OK : stream->Write(buffer, size, &Wrote);
    if (FAILED(Hr))
        return Hr;
    // A write that succeeds but comes up short is turned into an error here, so that a cut-off
    // form is not reported as saved.
    return Wrote == size ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadText(IStream* stream, DWORD units, std::u16string& text)
{
    text.clear();
    // A count no text of a map can have is refused before memory is taken.
    if (units > 0x7FFF)
        return E_UNEXPECTED;
    // The count is in UTF-16 units, so 5 units read 10 bytes. Zero units give an empty text and
    // leave the stream where it is.
    text.resize(units);
    return ReadExact(stream, text.data(), units * sizeof(WCHAR));
}

// The record block of a Store form of version 1: the legacy record, its
// AuthToken bytes, then a tail of which only the custom-property pair and
// the two caller's words count.
HRESULT LoadLegacy(CServer& server, IStream* stream)
{
    std::vector<BYTE> Record(LegacyRecordSize);
    HRESULT Hr = ReadExact(stream, Record.data(), LegacyRecordSize);
    if (FAILED(Hr))
        return Hr;
    const BYTE* R = Record.data();
    // The length comes from the stream, so it is checked before it sizes a buffer. Up to this
    // check a refused form leaves the Server object unchanged; a failure after the Clear below
    // leaves it partly filled.
    DWORD TokenLength = At<DWORD>(R, LegacyTokenLength);
    if (TokenLength > LegacyTokenMax)
        return E_UNEXPECTED;
    LVSERVERMAPINFO& Map = server.Map;
    Map.Clear();
    Map.Set<DWORD>(MapHandle, At<DWORD>(R, LegacyHandle));
    Map.Set<DWORD>(MapHostHandle, At<DWORD>(R, LegacyHostHandle));
    Map.Set<WORD>(MapProtection, At<WORD>(R, LegacyProtection));
    Map.Set<WORD>(MapFolderType, At<WORD>(R, LegacyFolderType));
    Map.Set<DWORD>(MapFolderHandle, At<DWORD>(R, LegacyFolderHandle));
    Map.Set<DWORD>(MapUserHandle, At<DWORD>(R, LegacyUserHandle));
    Map.Set<DWORD>(MapLastError, At<DWORD>(R, LegacyLastError));
    Map.Set<DWORD>(MapCapabilities, At<DWORD>(R, LegacyCapabilities));
    Map.Set<WORD>(MapLogonCount, At<WORD>(R, LegacyLogonCount));
    Map.Set<WORD>(MapVersion, At<WORD>(R, LegacyVersion));
    Map.Set<WORD>(MapRevision, At<WORD>(R, LegacyRevision));
    Map.Set<WORD>(MapStateLow, At<WORD>(R, LegacyStateLow));
    Map.Set<WORD>(MapDataLow, At<WORD>(R, LegacyDataLow));
    Map.Set<LONG>(MapDefaultLocale, At<LONG>(R, LegacyDefaultLocale));
    Map.Set<DWORD>(MapSessLife, At<DWORD>(R, LegacySessLife));
    // The legacy record holds its times as 32-bit values; they are widened unsigned, so the upper
    // half is zero.
    Map.Set<ULONGLONG>(MapLastLogonTime, At<DWORD>(R, LegacyLastLogon));
    Map.Set<ULONGLONG>(MapSecondTime, At<DWORD>(R, LegacySecondTime));
    for (const auto& T : LegacyTexts)
        if (!Map.Text(T.Slot).SetText(FixedText(R, T.Offset, T.Units).c_str()))
            return E_OUTOFMEMORY;
    std::vector<LVSERVERMAPPROP_LOCALES::Locale> Locales;
    DWORD Count = At<DWORD>(R, LegacyLocaleCount);
    // The count in the record may exceed the six entries there is room for; the surplus is ignored
    // rather than refused.
    for (DWORD i = 0; i < Count && i < LegacyLocaleMax; i++) {
        DWORD Entry = LegacyLocales + i * LegacyLocaleSize;
        // The name has 40 units, 80 bytes, which is where the display name starts. For the second
        // locale the entry begins at 2112 + 264 = 2376 and its display name at 2456.
        Locales.push_back(
            {FixedText(R, Entry + LegacyLocaleName, 40), FixedText(R, Entry + LegacyLocaleDisplayName, 80)});
    }
    if (!Map.Locales().SetLocales(Locales))
        return E_OUTOFMEMORY;
    // The token follows the record directly and is taken as raw bytes. With length zero the slot
    // stays as Clear left it.
    std::vector<BYTE> Token(TokenLength);
    Hr = ReadExact(stream, Token.data(), TokenLength);
    if (FAILED(Hr))
        return Hr;
    if (TokenLength > 0 && !Map.Text(SlotAuthToken).SetBytes(Token.data(), TokenLength))
        return E_OUTOFMEMORY;

    // The whole tail is read to keep the stream in step, although its flags and owner words are
    // not used for this form.
    DWORD Tail[ServerStreamTailSize / 4];
    Hr = ReadExact(stream, Tail, ServerStreamTailSize);
    if (FAILED(Hr))
        return Hr;
    server.Options = Tail[TailOptions];
    server.Param = Tail[TailParam];
    std::u16string Name, Value, Password;
    // The texts have no separators, so they must be read in the order of their lengths in the
    // tail. The password is read too, which moves the stream past it.
    Hr = ReadText(stream, Tail[TailNameLength], Name);
    if (SUCCEEDED(Hr))
        Hr = ReadText(stream, Tail[TailValueLength], Value);
    // The old form's password is not taken over.
    if (SUCCEEDED(Hr))
        Hr = ReadText(stream, Tail[TailPasswordLength], Password);
    server.CustomPropName = Name;
    server.CustomPropValue = Value;
    return Hr;
}

// The shortcut store of a host map, loaded from the registry; NULL for any
// other map.
HRESULT ShortcutStoreOf(CServer& server, IStore** out)
{
    *out = NULL;
    // S_FALSE comes with a NULL store, so callers must compare with S_OK; SUCCEEDED alone would
    // let them use the NULL pointer.
    if (server.FolderTypeWord() != 1)
        return S_FALSE;
    return Store_NewShortcutStore(server.GetIServer(), out);
}

// The shortcut block's bytes: the stream form of a host map's shortcut
// store when it holds a shortcut; empty otherwise.
HRESULT ShortcutBlock(CServer& server, std::vector<BYTE>& block)
{
    block.clear();
    LvComPtr<IStore> Store;
    HRESULT Hr = ShortcutStoreOf(server, Store.Put());
    // A map that is not a host map is no error here: the block stays empty and the result is S_OK.
    if (Hr != S_OK)
        return SUCCEEDED(Hr) ? S_OK : Hr;
    LONG Status = 0, Count = 0;
    LvComPtr<IPersistStream> Persist;
    LvComPtr<IStream> Temporary;
    Hr = Store->Load(&Status);
    if (Hr == S_OK)
        Store->get_Length(&Count);
    if (Hr == S_OK && Count > 0) {
        Hr = Store.As(IID_IPersistStream, &Persist);
        if (SUCCEEDED(Hr))
            Hr = CreateStreamOnHGlobal(NULL, TRUE, Temporary.Put());
        if (SUCCEEDED(Hr))
            Hr = Persist->Save(Temporary.Get(), FALSE);
        ULARGE_INTEGER Size = {};
        LARGE_INTEGER Zero = {};
        // Right after Save the stream's position is the number of bytes written, so a move of zero
        // from the current position yields the size. The memory block behind the stream may be
        // larger than that.
        if (SUCCEEDED(Hr))
            Hr = Temporary->Seek(Zero, STREAM_SEEK_CUR, &Size);
        // A form too large for the block stays out: the shortcuts are kept
        // in the registry, and a block no reader takes would spoil the copy.
        if (SUCCEEDED(Hr) && Size.QuadPart >= 1 && Size.QuadPart <= ShortcutBlockMax) {
            block.resize((size_t)Size.QuadPart);
            // Save left the position at the end; without going back to the start, Read would find
            // nothing.
            Hr = Temporary->Seek(Zero, STREAM_SEEK_SET, NULL);
            ULONG Got = 0;
            if (SUCCEEDED(Hr))
                Hr = Temporary->Read(block.data(), (ULONG)block.size(), &Got);
            if (SUCCEEDED(Hr) && Got != block.size())
                Hr = E_UNEXPECTED;
            // The block is whole or empty, because Save writes a shortcut block whenever this
            // vector has bytes.
            if (FAILED(Hr))
                block.clear();
        }
    }
    // S_FALSE from the store ends as success with an empty block.
    return Hr == S_FALSE ? S_OK : Hr;
}

// The shortcut block of a loaded form: the host map's shortcut store takes
// it and writes it to the registry.
HRESULT LoadShortcutBlock(CServer& server, IStream* stream)
{
    // The header is the tag followed by the block's length in bytes, as CServer::Save writes it.
    DWORD Header[2];
    HRESULT Hr = ReadExact(stream, Header, sizeof Header);
    if (FAILED(Hr))
        return Hr;
    // Checked before the length sizes a buffer. Zero is refused as well, since a form without
    // shortcuts has no block at all.
    if (Header[0] != ShortcutBlockTag || Header[1] < 1 || Header[1] > ShortcutBlockMax)
        return E_UNEXPECTED;
    std::vector<BYTE> Block(Header[1]);
    Hr = ReadExact(stream, Block.data(), Header[1]);
    if (FAILED(Hr))
        return Hr;
    LvComPtr<IStore> Store;
    Hr = ShortcutStoreOf(server, Store.Put());
    // S_FALSE means the map is not a host map. A shortcut block in such a form is a contradiction
    // and fails the load.
    if (Hr != S_OK)
        return FAILED(Hr) ? Hr : E_UNEXPECTED;
    LvComPtr<IStream> Temporary;
    LvComPtr<IPersistStream> Persist;
    Hr = CreateStreamOnHGlobal(NULL, TRUE, Temporary.Put());
    if (SUCCEEDED(Hr))
        Hr = WriteAll(Temporary.Get(), Block.data(), (DWORD)Block.size());
    LARGE_INTEGER Zero = {};
    // Writing left the position at the end, and the store has to read from the start.
    if (SUCCEEDED(Hr))
        Hr = Temporary->Seek(Zero, STREAM_SEEK_SET, NULL);
    if (SUCCEEDED(Hr))
        Hr = Store.As(IID_IPersistStream, &Persist);
    if (SUCCEEDED(Hr))
        Hr = Persist->Load(Temporary.Get());
    LONG Status = 0;
    // Persist and Store are two interfaces of the same object, so what Load took in is what Save
    // now writes out. It runs last, so a block that fails to load is not saved.
    if (SUCCEEDED(Hr))
        Hr = Store->Save(&Status);
    return Hr;
}

// An empty text becomes NULL, so "no password" has one form here. The target must hold NULL or a
// BSTR it owns, because the old value is freed.
void ReplaceBstr(BSTR& target, const std::u16string& text)
{
    SysFreeString(target);
    target = text.empty() ? NULL : SysAllocStringLen(text.data(), (UINT)text.size());
}

void Wipe(std::u16string& text)
{
    // The characters are overwritten before the clear, which by itself just resets the length and
    // may leave them in the buffer. The size is in bytes, twice the number of units.
    ZeroSecret(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

// The password as the stream carries it: sealed under the user's key, which
// makes the form no password to anyone else. The last sealing is kept while
// the password stays the same, so that a form saved again is the same form.
// Empty when there is no password or it cannot be sealed: a password is
// then left out rather than written in clear.
std::u16string SealedPasswordOf(CServer& server)
{
    if (server.Password == NULL || server.Password[0] == 0)
        return u"";
    std::u16string Clear = server.Password;
    // The kept sealing is reused just when it was made from this same password. SealedPassword and
    // SealedFrom belong together and must change together.
    if (!server.SealedPassword.empty() && server.SealedFrom == Clear) {
        Wipe(Clear);
        return server.SealedPassword;
    }
    CredentialWork Work;
    LPWSTR Sealed = NULL;
    std::u16string Text;
    if (SUCCEEDED(Work.Create()) && SUCCEEDED(Work.Crypt->EncryptString(server.Password, &Sealed)) &&
        Sealed != NULL) {
        // The text is copied out first, because the string belongs to the crypt object and has to
        // go back through its FreeMemory.
        Text = Sealed;
        Work.Crypt->FreeMemory(Sealed);
    }
    // If sealing failed, both kept values end up empty and the next save tries again.
    Wipe(server.SealedFrom);
    server.SealedPassword = Text;
    // The swap hands the clear text over without making another copy of it; Clear is left with the
    // wiped, empty string.
    if (!Text.empty())
        server.SealedFrom.swap(Clear);
    Wipe(Clear);
    return Text;
}

// The password of a loaded form's text: in clear in a form written before
// sealing; sealed otherwise, which only its user opens (for anyone else the
// map loads without a password).
void TakePassword(CServer& server, std::u16string& text, bool sealed)
{
    // The kept sealing belongs to the password being replaced. If it stayed, a later save could
    // compare against the wrong clear text.
    Wipe(server.SealedFrom);
    server.SealedPassword.clear();
    if (!sealed || text.empty()) {
        ReplaceBstr(server.Password, text);
        Wipe(text);
        return;
    }
    CredentialWork Work;
    LPWSTR Clear = NULL;
    std::u16string Opened;
    if (SUCCEEDED(Work.Create()) && SUCCEEDED(Work.Crypt->DecryptString(text.c_str(), &Clear)) && Clear != NULL) {
        Opened = Clear;
        // The decrypted buffer is overwritten before it is given back, while its length is still
        // known from the copy.
        ZeroSecret(Clear, Opened.size() * sizeof(char16_t));
        Work.Crypt->FreeMemory(Clear);
    }
    // When the text could not be opened, Opened is empty and the password becomes NULL.
    ReplaceBstr(server.Password, Opened);
    if (!Opened.empty()) {
        // Keeping the loaded sealing lets an unchanged password be saved again as the very same
        // text, without a new encryption.
        server.SealedPassword = text;
        server.SealedFrom.swap(Opened);
    }
    Wipe(Opened);
}

}  // namespace

CServer* ServerObjectOf(IUnknown* object)
{
    LvComPtr<IServer> Server;
    if (object == NULL || FAILED(object->QueryInterface(IID_IServer, Server.PutVoid())))
        return nullptr;
    // The cast yields nullptr for an IServer that another class implements, such as a proxy from
    // another apartment or process. Callers must be ready for that and must keep their own
    // reference to the object while they use the pointer.
    return dynamic_cast<CServer*>(Server.Get());
}

HRESULT ServerStream_Load(CServer& server, IStream* stream, DWORD loadFlags)
{
    if (stream == NULL)
        return E_POINTER;
    // The legacy flag goes before the others. ServerLoadOldest has an effect just together with
    // ServerLoadOlder, since it is looked at on that path alone.
    if (loadFlags & ServerLoadLegacy)
        return LoadLegacy(server, stream);
    HRESULT Hr = (loadFlags & ServerLoadOlder) != 0
                     ? server.Map.ReadOldFromStream(stream, NULL, (loadFlags & ServerLoadOldest) != 0)
                     : server.Map.ReadFromStream(stream, NULL);
    if (FAILED(Hr))
        return Hr;
    DWORD Tail[ServerStreamTailSize / 4];
    Hr = ReadExact(stream, Tail, ServerStreamTailSize);
    if (FAILED(Hr))
        return Hr;
    server.Options = Tail[TailOptions];
    server.Param = Tail[TailParam];
    std::u16string Name, Value, Password;
    // The lengths in the tail count UTF-16 units, and the texts follow in the order Save writes
    // them: name, value, password. After a failed read the later ones are skipped and stay empty.
    Hr = ReadText(stream, Tail[TailNameLength], Name);
    if (SUCCEEDED(Hr))
        Hr = ReadText(stream, Tail[TailValueLength], Value);
    if (SUCCEEDED(Hr))
        Hr = ReadText(stream, Tail[TailPasswordLength], Password);
    server.CustomPropName = Name;
    server.CustomPropValue = Value;
    TakePassword(server, Password, (Tail[TailFlags] & ServerStreamSealedPassword) != 0);
    // The block comes last in the stream. It also needs the map read first, because
    // ShortcutStoreOf looks at the folder type that came with it.
    if (SUCCEEDED(Hr) && (Tail[TailFlags] & ServerStreamShortcuts) != 0)
        Hr = LoadShortcutBlock(server, stream);
    // Holds the flag bit itself, not 1, so test it against zero as Save does.
    server.IsSelected = Tail[TailFlags] & ServerStreamSelected;
    server.OwnerHwnd = Tail[TailOwner];
    return Hr;
}

HRESULT CServer::GetClassID(CLSID* pClassID)
{
    if (pClassID == NULL)
        return E_POINTER;
    *pClassID = CLSID_Server;
    return S_OK;
}

// The object keeps no record of changes, and S_FALSE means "unchanged" to a caller. Whoever needs
// the form written must call Save without asking here first.
HRESULT CServer::IsDirty() { return S_FALSE; }

HRESULT CServer::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == NULL)
        return E_POINTER;
    pcbSize->QuadPart = 2 * (CustomPropName.size() + CustomPropValue.size()) + 288;
    return S_OK;
}

// No flags means the current form; the older forms are reached through ServerStream_Load.
HRESULT CServer::Load(IStream* pStm) { return ServerStream_Load(*this, pStm, 0); }

HRESULT CServer::Save(IStream* pStm, BOOL fClearDirty)
{
    if (pStm == NULL)
        return E_POINTER;
    HRESULT Hr = Map.WriteToStream(pStm, NULL);
    if (FAILED(Hr))
        return Hr;
    std::vector<BYTE> Block;
    // fClearDirty serves as a word of flags here. FALSE, as ServerStream_ToGlobal passes, leaves
    // the shortcuts out. A failure is held in Hr while the form is still written in full without
    // the block.
    if ((DWORD)fClearDirty & ServerStreamWithShortcuts)
        Hr = ShortcutBlock(*this, Block);
    std::u16string Secret = SealedPasswordOf(*this);
    // The order must match TailWord. Lengths are in units, not bytes. The shortcut and
    // sealed-password flags are set just when there is something to write, because the loader
    // decides by them what to read and how to take it.
    DWORD Tail[ServerStreamTailSize / 4] = {Options,
                                            Param,
                                            (DWORD)CustomPropName.size(),
                                            (DWORD)CustomPropValue.size(),
                                            (DWORD)Secret.size(),
                                            ServerStreamWriter | (IsSelected != 0 ? ServerStreamSelected : 0) |
                                                (Block.empty() ? 0 : ServerStreamShortcuts) |
                                                (Secret.empty() ? 0 : ServerStreamSealedPassword),
                                            OwnerHwnd};
    HRESULT Write = WriteAll(pStm, Tail, ServerStreamTailSize);
    if (SUCCEEDED(Write))
        Write = WriteAll(pStm, CustomPropName.data(), (DWORD)(CustomPropName.size() * sizeof(WCHAR)));
    if (SUCCEEDED(Write))
        Write = WriteAll(pStm, CustomPropValue.data(), (DWORD)(CustomPropValue.size() * sizeof(WCHAR)));
    if (SUCCEEDED(Write))
        Write = WriteAll(pStm, Secret.data(), (DWORD)(Secret.size() * sizeof(WCHAR)));
    // The header goes out just with a block behind it, matching the ServerStreamShortcuts flag in
    // the tail.
    if (SUCCEEDED(Write) && !Block.empty()) {
        DWORD Header[2] = {ShortcutBlockTag, (DWORD)Block.size()};
        Write = WriteAll(pStm, Header, sizeof Header);
        if (SUCCEEDED(Write))
            Write = WriteAll(pStm, Block.data(), (DWORD)Block.size());
    }
    // An error from building the shortcut block goes before the result of the writes, so a caller
    // can get a failure although the rest of the form is in the stream.
    return FAILED(Hr) ? Hr : Write;
}

HRESULT ServerStream_ToGlobal(IServer* server, HGLOBAL* out)
{
    if (server == NULL || out == NULL)
        return E_POINTER;
    *out = NULL;
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(server->QueryInterface(IID_IPersistStream, Persist.PutVoid()));
    LvComPtr<IStream> Stream;
    // FALSE keeps the memory alive when the stream is released. On success it belongs to the
    // caller, who frees it with GlobalFree; after a failed Save it is freed below and *out stays
    // NULL.
    HRESULT Hr = CreateStreamOnHGlobal(NULL, FALSE, Stream.Put());
    if (SUCCEEDED(Hr))
        Hr = Persist->Save(Stream.Get(), FALSE);
    HGLOBAL Memory = NULL;
    if (Stream && SUCCEEDED(GetHGlobalFromStream(Stream.Get(), &Memory))) {
        if (SUCCEEDED(Hr))
            *out = Memory;
        else
            GlobalFree(Memory);
    }
    return Hr;
}

HRESULT ServerStream_FromGlobal(IServer* server, HGLOBAL memory)
{
    if (server == NULL || memory == NULL)
        return E_POINTER;
    LvComPtr<IPersistStream> Persist;
    LV_RETURN_IF_FAILED(server->QueryInterface(IID_IPersistStream, Persist.PutVoid()));
    LvComPtr<IStream> Stream;
    // FALSE leaves the memory with the caller, whether the load succeeds or not. The new stream
    // starts at the first byte, so no seek is needed before Load.
    HRESULT Hr = CreateStreamOnHGlobal(memory, FALSE, Stream.Put());
    if (SUCCEEDED(Hr))
        Hr = Persist->Load(Stream.Get());
    return Hr;
}
