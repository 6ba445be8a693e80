// The shell link object and its .lnk file.
#include "shelllink.h"

#include "com/comint.h"
#include "shellfile.h"
#include "win32/fileint.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// Holds a link's target, texts, icon, hot key and show command in memory and converts them to the
// binary .lnk layout and back. Load reads the file and gives the bytes to Parse, which walks them
// with a Reader and fills the members at the very end; Save has Format build the bytes and writes
// them. A fixed header carries flags for the optional parts that follow in a set order, so Format
// and Parse must agree on both. Setters mark the object dirty; a Load or a remembered Save clears
// the mark.
const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {
#pragma pack(push, 1)
// Copied to and from the file as raw bytes, so the order, width and packing of the fields are the
// file format itself.
struct LinkHeader {
    DWORD HeaderSize;
    CLSID LinkClsid;
    DWORD LinkFlags;
    DWORD FileAttributes;
    ULONGLONG CreationTime;
    ULONGLONG AccessTime;
    ULONGLONG WriteTime;
    DWORD FileSize;
    INT IconIndex;
    DWORD ShowCommand;
    WORD HotKey;
    WORD Reserved1;
    DWORD Reserved2;
    DWORD Reserved3;
};
// The link information as this object writes it: a volume id with an empty
// label, then the target as the local base path (ANSI and UTF-16).
struct LinkInfoHeader {
    // The offsets count from the start of this header, not of the file, and LinkInfoSize covers
    // the whole block with the volume id and strings behind it.
    DWORD LinkInfoSize;
    DWORD LinkInfoHeaderSize;
    DWORD LinkInfoFlags;
    DWORD VolumeIdOffset;
    DWORD LocalBasePathOffset;
    DWORD CommonNetworkRelativeLinkOffset;
    DWORD CommonPathSuffixOffset;
    DWORD LocalBasePathOffsetUnicode;
    DWORD CommonPathSuffixOffsetUnicode;
};
// Its size and label offset count from the start of this struct, not from the header before it.
struct VolumeId {
    DWORD VolumeIdSize;
    DWORD DriveType;
    DWORD DriveSerialNumber;
    DWORD VolumeLabelOffset;
};
#pragma pack(pop)
// 4 + 16 + 4 + 4 + 24 + 4 + 4 + 4 + 2 + 2 + 4 + 4 = 76. Format writes this size into the header,
// and Parse refuses a file with another one.
static_assert(sizeof(LinkHeader) == 76);
static_assert(offsetof(LinkHeader, LinkFlags) == 20 && offsetof(LinkHeader, FileSize) == 52 &&
              offsetof(LinkHeader, HotKey) == 64);
static_assert(sizeof(LinkInfoHeader) == 36);
static_assert(sizeof(VolumeId) == 16);

// Bits of LinkHeader.LinkFlags. A Has bit announces that its part is present in the file;
// IsUnicode tells whether the counted strings are UTF-16 or ANSI.
constexpr DWORD HasLinkTargetIdList = 0x01;
constexpr DWORD HasLinkInfo = 0x02;
constexpr DWORD HasName = 0x04;
constexpr DWORD HasRelativePath = 0x08;
constexpr DWORD HasWorkingDir = 0x10;
constexpr DWORD HasArguments = 0x20;
constexpr DWORD HasIconLocation = 0x40;
constexpr DWORD IsUnicode = 0x80;
// A bit of LinkInfoFlags, a different field from the LinkFlags above although it shares the value
// 0x01.
constexpr DWORD VolumeIdAndLocalBasePath = 0x01;
constexpr DWORD DriveFixed = 3;

const HRESULT BadFile = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// The id list's bytes up to and with its terminating zero id; false when
// an id runs past MaxBytes.
bool IdListBytes(const BYTE* List, size_t MaxBytes, size_t& Bytes)
{
    // Each id starts with its size, which includes those two bytes. A list of one 20-byte id gives
    // 22: At goes from 0 to 20, finds the zero there and adds its two bytes. An empty list gives
    // 2.
    size_t At = 0;
    for (;;) {
        if (At + sizeof(USHORT) > MaxBytes)
            return false;
        USHORT Cb;
        memcpy(&Cb, List + At, sizeof(Cb));
        if (Cb == 0) {
            Bytes = At + sizeof(USHORT);
            return true;
        }
        // A size of 1 could not even cover the size field itself.
        if (Cb < sizeof(USHORT) || At + Cb > MaxBytes)
            return false;
        At += Cb;
    }
}

HRESULT CopyOut(const std::u16string& Text, LPWSTR Buffer, int Cch)
{
    // Must come before the cast below, which would turn a negative Cch into a huge size.
    if (Buffer == NULL || Cch <= 0)
        return E_INVALIDARG;
    // Longer text is cut to fit and still returns S_OK: "notepad" with Cch 4 comes out as "not"
    // and a terminator.
    size_t Chars = std::min(Text.size(), (size_t)Cch - 1);
    memcpy(Buffer, Text.data(), Chars * sizeof(WCHAR));
    Buffer[Chars] = 0;
    return S_OK;
}

// Reads the file's parts in order; every read is checked against the end.
class Reader {
public:
    // Keeps a reference, so the vector must outlive the reader and must not change meanwhile.
    explicit Reader(const std::vector<BYTE>& Bytes) : m_bytes(Bytes) {}
    bool Take(void* Out, size_t Count)
    {
        // m_at never passes the end, so the subtraction cannot wrap, while adding a large Count to
        // m_at could. A refused read moves nothing.
        if (Count > m_bytes.size() - m_at)
            return false;
        memcpy(Out, m_bytes.data() + m_at, Count);
        m_at += Count;
        return true;
    }
    bool Skip(size_t Count)
    {
        if (Count > m_bytes.size() - m_at)
            return false;
        m_at += Count;
        return true;
    }
    // Looks at the bytes without consuming them; the caller checks Left first and calls Skip
    // afterwards.
    const BYTE* Here() const { return m_bytes.data() + m_at; }
    size_t Left() const { return m_bytes.size() - m_at; }

private:
    const std::vector<BYTE>& m_bytes;
    size_t m_at = 0;
};

void Put(std::vector<BYTE>& Out, const void* Data, size_t Count)
{
    Out.insert(Out.end(), (const BYTE*)Data, (const BYTE*)Data + Count);
}

// Appends the value's bytes as they lie in memory. The type of the argument sets the width in the
// file, so the casts at the calls are part of the format.
template <class T>
void PutValue(std::vector<BYTE>& Out, T Value)
{
    Put(Out, &Value, sizeof(Value));
}

// Both bases bring their own IUnknown, hence the object counts references itself instead of
// resting on a single-interface base. The count is shared by both interfaces.
class ShellLink final : public IShellLinkW, public IPersistFile {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == NULL)
            return E_POINTER;
        // IUnknown is answered with the IShellLinkW pointer whichever interface is asked, since
        // COM compares objects by that pointer. The casts matter because the two bases lie at
        // different addresses.
        if (riid == IID_IUnknown || riid == IID_IShellLinkW)
            *ppv = static_cast<IShellLinkW*>(this);
        else if (riid == IID_IPersistFile || riid == IID_IPersist)
            *ppv = static_cast<IPersistFile*>(this);
        else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is kept in a local, as m_refs no longer exists after the delete.
        ULONG Left = --m_refs;
        if (Left == 0)
            delete this;
        return Left;
    }

    HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD) override
    {
        HRESULT Hr = CopyOut(m_path, pszFile, cch);
        if (FAILED(Hr))
            return Hr;
        if (pfd != NULL) {
            // Apart from the name, the find data stays zero; the file itself is not looked up. For
            // "C:\dir\a.exe" the name is "a.exe", and a path without a backslash is used whole.
            memset(pfd, 0, sizeof(*pfd));
            size_t Slash = m_path.find_last_of(u'\\');
            Win32Path_CopyName(Slash == std::u16string::npos ? m_path : m_path.substr(Slash + 1), *pfd);
        }
        return m_path.empty() ? S_FALSE : S_OK;
    }
    HRESULT GetIDList(LPITEMIDLIST* ppidl) override
    {
        if (ppidl == NULL)
            return E_POINTER;
        *ppidl = NULL;
        // Empty means that no list was set. A list holding nothing but its terminator is 2 bytes
        // long and is handed out normally.
        if (m_idList.empty())
            return S_FALSE;
        void* Copy = CoTaskMemAlloc(m_idList.size());
        if (Copy == NULL)
            return E_OUTOFMEMORY;
        memcpy(Copy, m_idList.data(), m_idList.size());
        *ppidl = (LPITEMIDLIST)Copy;
        return S_OK;
    }
    HRESULT SetIDList(LPCITEMIDLIST pidl) override
    {
        size_t Bytes;
        // The caller's list carries no length, so it must be properly terminated. The limit also
        // keeps the stored size within the WORD that Format writes before it.
        if (pidl == NULL || !IdListBytes((const BYTE*)pidl, 0xFFFF, Bytes))
            return E_INVALIDARG;
        m_idList.assign((const BYTE*)pidl, (const BYTE*)pidl + Bytes);
        m_dirty = true;
        return S_OK;
    }
    HRESULT GetDescription(LPWSTR pszName, int cch) override { return CopyOut(m_description, pszName, cch); }
    HRESULT SetDescription(LPCWSTR pszName) override { return SetText(m_description, pszName); }
    HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch) override { return CopyOut(m_workingDir, pszDir, cch); }
    HRESULT SetWorkingDirectory(LPCWSTR pszDir) override { return SetText(m_workingDir, pszDir); }
    HRESULT GetArguments(LPWSTR pszArgs, int cch) override { return CopyOut(m_arguments, pszArgs, cch); }
    HRESULT SetArguments(LPCWSTR pszArgs) override { return SetText(m_arguments, pszArgs); }
    HRESULT GetHotkey(WORD* pwHotkey) override
    {
        if (pwHotkey == NULL)
            return E_POINTER;
        *pwHotkey = m_hotKey;
        return S_OK;
    }
    HRESULT SetHotkey(WORD wHotkey) override
    {
        m_hotKey = wHotkey;
        m_dirty = true;
        return S_OK;
    }
    HRESULT GetShowCmd(int* piShowCmd) override
    {
        if (piShowCmd == NULL)
            return E_POINTER;
        *piShowCmd = (int)m_showCommand;
        return S_OK;
    }
    HRESULT SetShowCmd(int iShowCmd) override
    {
        m_showCommand = (DWORD)iShowCmd;
        m_dirty = true;
        return S_OK;
    }
    HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) override
    {
        if (piIcon == NULL)
            return E_POINTER;
        *piIcon = m_iconIndex;
        return CopyOut(m_iconLocation, pszIconPath, cch);
    }
    HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon) override
    {
        HRESULT Hr = SetText(m_iconLocation, pszIconPath);
        // The index follows only when the text was accepted, so path and index change together or
        // not at all.
        if (SUCCEEDED(Hr))
            m_iconIndex = iIcon;
        return Hr;
    }
    HRESULT SetRelativePath(LPCWSTR pszPathRel, DWORD) override { return SetText(m_relativePath, pszPathRel); }
    HRESULT Resolve(HWND, DWORD) override
    {
        // Without a path there is nothing to look up, and having an id list is enough. With one,
        // the file must exist now; no search is made and the link is not changed.
        if (m_path.empty())
            return m_idList.empty() ? E_FAIL : S_OK;
        return GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES ? S_OK : E_FAIL;
    }
    HRESULT SetPath(LPCWSTR pszFile) override { return SetText(m_path, pszFile); }

    HRESULT GetClassID(CLSID* pClassID) override
    {
        if (pClassID == NULL)
            return E_POINTER;
        *pClassID = CLSID_ShellLink;
        return S_OK;
    }
    // Both answers are success codes, so callers must compare with S_OK and not use SUCCEEDED.
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    HRESULT Load(LPCOLESTR pszFileName, DWORD) override
    {
        if (pszFileName == NULL)
            return E_INVALIDARG;
        std::vector<BYTE> Bytes;
        HRESULT Hr = ShellFile_Read(pszFileName, Bytes);
        if (SUCCEEDED(Hr))
            Hr = Parse(Bytes);
        // Parse changes no member when it fails, so after an error the link still has its earlier
        // content, file name and dirty mark.
        if (SUCCEEDED(Hr)) {
            m_curFile = pszFileName;
            m_dirty = false;
        }
        return Hr;
    }
    HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) override
    {
        if (pszFileName == NULL && m_curFile.empty())
            return E_INVALIDARG;
        std::u16string Target = pszFileName != NULL ? std::u16string(pszFileName) : m_curFile;
        HRESULT Hr = ShellFile_Write(Target.c_str(), Format());
        // Saving under another name without fRemember is a mere copy: the link keeps its current
        // file and stays dirty if it was.
        if (SUCCEEDED(Hr) && (fRemember || pszFileName == NULL)) {
            m_curFile = Target;
            m_dirty = false;
        }
        return Hr;
    }
    // Nothing is left to do, because Save has already updated the file name and the dirty mark.
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* ppszFileName) override
    {
        if (ppszFileName == NULL)
            return E_POINTER;
        *ppszFileName = NULL;
        if (m_curFile.empty())
            return S_FALSE;
        size_t Bytes = (m_curFile.size() + 1) * sizeof(WCHAR);
        auto Copy = (LPOLESTR)CoTaskMemAlloc(Bytes);
        if (Copy == NULL)
            return E_OUTOFMEMORY;
        memcpy(Copy, m_curFile.c_str(), Bytes);
        *ppszFileName = Copy;
        return S_OK;
    }

private:
    // A counted string of the file holds at most 0xFFFF characters.
    HRESULT SetText(std::u16string& Field, LPCWSTR Text)
    {
        if (Text == NULL)
            return E_INVALIDARG;
        // Measured before Field is touched, so a refused text leaves the old value. An empty text
        // is accepted and makes Format leave the string out.
        std::u16string Value(Text);
        if (Value.size() > 0xFFFF)
            return E_INVALIDARG;
        Field = std::move(Value);
        m_dirty = true;
        return S_OK;
    }

    std::vector<BYTE> Format() const
    {
        // The file stores these strings without names, so this order, that of StringFlags and that
        // in Parse must stay the same.
        const std::u16string* Strings[] = {&m_description, &m_relativePath, &m_workingDir, &m_arguments,
                                           &m_iconLocation};
        const DWORD StringFlags[] = {HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation};
        LinkHeader Header{};
        Header.HeaderSize = sizeof(LinkHeader);
        Header.LinkClsid = CLSID_ShellLink;
        // The flags have to be complete before the header goes out, since it is written first. The
        // conditions here must match those that write the parts below.
        Header.LinkFlags = IsUnicode | (m_idList.empty() ? 0 : HasLinkTargetIdList) | (m_path.empty() ? 0 : HasLinkInfo);
        for (size_t I = 0; I < 5; I++)
            if (!Strings[I]->empty())
                Header.LinkFlags |= StringFlags[I];
        Header.IconIndex = m_iconIndex;
        Header.ShowCommand = m_showCommand;
        Header.HotKey = m_hotKey;
        std::vector<BYTE> Out;
        PutValue(Out, Header);
        if (!m_idList.empty()) {
            // The stored size leaves out its own two bytes: a 22-byte list takes 24 bytes in the
            // file.
            PutValue(Out, (WORD)m_idList.size());
            Put(Out, m_idList.data(), m_idList.size());
        }
        if (!m_path.empty())
            FormatLinkInfo(Out);
        for (size_t I = 0; I < 5; I++) {
            if (Strings[I]->empty())
                continue;
            // The count is in characters, not bytes, and no terminator follows. SetText and the
            // WORD read by Parse keep it within range.
            PutValue(Out, (WORD)Strings[I]->size());
            Put(Out, Strings[I]->data(), Strings[I]->size() * sizeof(WCHAR));
        }
        // A zero size closes the list of extra data blocks, of which none is written.
        PutValue(Out, (DWORD)0);
        return Out;
    }

    void FormatLinkInfo(std::vector<BYTE>& Out) const
    {
        // Offsets depend on the converted length, which in a multibyte code page can differ from
        // the number of UTF-16 characters.
        std::string Ansi = Win32_Narrow(m_path, CP_ACP);
        LinkInfoHeader Info{};
        Info.LinkInfoHeaderSize = sizeof(LinkInfoHeader);
        Info.LinkInfoFlags = VolumeIdAndLocalBasePath;
        Info.VolumeIdOffset = sizeof(LinkInfoHeader);
        // For "C:\a" the volume id is at 36, the ANSI path at 36 + 16 + 1 = 53, its empty suffix
        // at 53 + 4 + 1 = 58, the UTF-16 path at 59, its suffix at 59 + 10 = 69, and the total is
        // 71. The writes below must follow exactly this order.
        Info.LocalBasePathOffset = Info.VolumeIdOffset + sizeof(VolumeId) + 1;
        Info.CommonPathSuffixOffset = Info.LocalBasePathOffset + (DWORD)Ansi.size() + 1;
        Info.LocalBasePathOffsetUnicode = Info.CommonPathSuffixOffset + 1;
        Info.CommonPathSuffixOffsetUnicode =
            Info.LocalBasePathOffsetUnicode + (DWORD)((m_path.size() + 1) * sizeof(WCHAR));
        Info.LinkInfoSize = Info.CommonPathSuffixOffsetUnicode + sizeof(WCHAR);
        PutValue(Out, Info);
        // The size is 17, the struct and one byte of label; the label offset 16 points at the zero
        // byte written next.
        PutValue(Out, VolumeId{sizeof(VolumeId) + 1, DriveFixed, 0, sizeof(VolumeId)});
        PutValue(Out, (BYTE)0);
        Put(Out, Ansi.c_str(), Ansi.size() + 1);
        PutValue(Out, (BYTE)0);
        Put(Out, m_path.c_str(), (m_path.size() + 1) * sizeof(WCHAR));
        PutValue(Out, (WCHAR)0);
    }

    // The link's target path from its link information: the UTF-16 local
    // base path when the header has one, else the ANSI one.
    static HRESULT ParseLinkInfo(const BYTE* Info, size_t Size, std::u16string& Path)
    {
        LinkInfoHeader Header{};
        // A block shorter than the full header leaves the remaining fields zero, so they can be
        // tested without reading past its end.
        memcpy(&Header, Info, std::min(Size, sizeof(Header)));
        // 28 bytes are the seven fields up to the first UTF-16 offset, the shortest header taken.
        if (Size < 28 || Header.LinkInfoHeaderSize < 28 || Header.LinkInfoHeaderSize > Size)
            return BadFile;
        // Not an error: Path stays empty and the link rests on its id list, if it has one.
        if (!(Header.LinkInfoFlags & VolumeIdAndLocalBasePath))
            return S_OK;
        if (Header.LinkInfoHeaderSize >= sizeof(LinkInfoHeader) && Header.LocalBasePathOffsetUnicode != 0) {
            std::u16string Text;
            // Copied one character at a time because the offset may be odd, as 59 is for "C:\a".
            // Reaching the end of the block before a zero means a bad file.
            for (size_t At = Header.LocalBasePathOffsetUnicode;; At += sizeof(WCHAR)) {
                if (At + sizeof(WCHAR) > Size)
                    return BadFile;
                WCHAR C;
                memcpy(&C, Info + At, sizeof(C));
                if (C == 0)
                    break;
                Text.push_back(C);
            }
            Path = std::move(Text);
            return S_OK;
        }
        if (Header.LocalBasePathOffset >= Size)
            return BadFile;
        const char* Ansi = (const char*)Info + Header.LocalBasePathOffset;
        size_t Length = strnlen(Ansi, Size - Header.LocalBasePathOffset);
        // strnlen returns its limit when it finds no terminator inside the block.
        if (Length == Size - Header.LocalBasePathOffset)
            return BadFile;
        Path = Win32_Widen(std::string_view(Ansi, Length), CP_ACP);
        return S_OK;
    }

    HRESULT Parse(const std::vector<BYTE>& Bytes)
    {
        Reader In(Bytes);
        LinkHeader Header;
        if (!In.Take(&Header, sizeof(Header)) || Header.HeaderSize != sizeof(LinkHeader) ||
            Header.LinkClsid != CLSID_ShellLink)
            return BadFile;
        std::vector<BYTE> IdList;
        if (Header.LinkFlags & HasLinkTargetIdList) {
            WORD Size;
            size_t ListBytes;
            // The list must fill its stated size exactly; bytes left over after its terminator are
            // refused as well.
            if (!In.Take(&Size, sizeof(Size)) || Size > In.Left() || !IdListBytes(In.Here(), Size, ListBytes) ||
                ListBytes != Size)
                return BadFile;
            IdList.assign(In.Here(), In.Here() + Size);
            In.Skip(Size);
        }
        std::u16string Path;
        if (Header.LinkFlags & HasLinkInfo) {
            DWORD Size;
            if (In.Left() < sizeof(Size))
                return BadFile;
            // Only looked at, not taken, since this size counts its own four bytes and
            // ParseLinkInfo needs the block from its start.
            memcpy(&Size, In.Here(), sizeof(Size));
            if (Size < sizeof(Size) || Size > In.Left())
                return BadFile;
            HRESULT Hr = ParseLinkInfo(In.Here(), Size, Path);
            if (FAILED(Hr))
                return Hr;
            In.Skip(Size);
        }
        std::u16string Texts[5];
        const DWORD StringFlags[] = {HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation};
        // A count of 5 therefore takes 10 bytes from a UTF-16 file and 5 from an ANSI one.
        size_t Unit = (Header.LinkFlags & IsUnicode) ? sizeof(WCHAR) : 1;
        for (size_t I = 0; I < 5; I++) {
            if (!(Header.LinkFlags & StringFlags[I]))
                continue;
            WORD Count;
            if (!In.Take(&Count, sizeof(Count)) || (size_t)Count * Unit > In.Left())
                return BadFile;
            if (Unit == sizeof(WCHAR)) {
                Texts[I].resize(Count);
                In.Take(Texts[I].data(), (size_t)Count * Unit);
            } else {
                Texts[I] = Win32_Widen(std::string_view((const char*)In.Here(), Count), CP_ACP);
                In.Skip(Count);
            }
        }
        // All checks are behind, so the members change together and a bad file never leaves the
        // link half loaded.
        m_idList = std::move(IdList);
        m_path = std::move(Path);
        m_description = std::move(Texts[0]);
        m_relativePath = std::move(Texts[1]);
        m_workingDir = std::move(Texts[2]);
        m_arguments = std::move(Texts[3]);
        m_iconLocation = std::move(Texts[4]);
        m_iconIndex = Header.IconIndex;
        m_showCommand = Header.ShowCommand;
        m_hotKey = Header.HotKey;
        return S_OK;
    }

    // Starts at 1, the reference that belongs to whoever creates the object.
    std::atomic<ULONG> m_refs{1};
    std::vector<BYTE> m_idList;
    std::u16string m_path, m_description, m_relativePath, m_workingDir, m_arguments, m_iconLocation;
    // The file of the last Load or remembered Save; empty until then, which makes Save without a
    // name fail.
    std::u16string m_curFile;
    INT m_iconIndex = 0;
    DWORD m_showCommand = SW_SHOWNORMAL;
    WORD m_hotKey = 0;
    bool m_dirty = false;
};
}

HRESULT ShellLink_Create(REFIID riid, void** ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    *ppv = NULL;
    auto Link = new (std::nothrow) ShellLink();
    if (Link == NULL)
        return E_OUTOFMEMORY;
    return Com_HandOver(Link, riid, ppv);
}
