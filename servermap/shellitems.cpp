/*
 * Builds "MT" shell items byte by byte in one block from the caller's IMalloc. The whole size is
 * worked out first, then the Put functions write the fields in order, each returning the place for
 * the next, so the size sum and the writes must be changed together. With an extension, an
 * attribute word, optional option bytes and three texts follow the title. The root lookups are
 * passed on to the core's shell holder.
 */
#include "servermap/shellitems.h"

#include <cstring>

namespace {

constexpr DWORD ShellItemFixed = 32;
constexpr DWORD AttributeOptions = 0x10000000;

DWORD TextBytes(const WCHAR* text)
{
    DWORD N = 0;
    if (text != NULL)
        while (text[N] != 0)
            N++;
    // A NULL text still takes a 2-byte terminator; "Ab" takes 6 bytes.
    return (N + 1) * sizeof(WCHAR);
}

bool HasOptions(const ShellItemExtension& extension)
{
    for (DWORD Option : extension.Options)
        if (Option != 0)
            return true;
    return false;
}

BYTE* PutU16(BYTE* at, WORD value)
{
    memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

BYTE* PutU32(BYTE* at, DWORD value)
{
    memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

BYTE* PutText(BYTE* at, const WCHAR* text)
{
    DWORD Bytes = TextBytes(text);
    if (text != NULL)
        memcpy(at, text, Bytes);
    return at + Bytes;    // a missing text is the zero-filled terminator
}

}  // namespace

DWORD ShellItemAttributes(const ShellItemSource& source, const ShellItemExtension& extension)
{
    DWORD SubKind = source.Kind == 4 ? source.SubKind : extension.SubKind;
    DWORD Flags = extension.Flags;
    // Level goes to bits 16 to 23 and the sub-kind to bits 4 to 15: level 2, sub-kind 3 and flag
    // 0x1 give 0x20031.
    DWORD Word = (extension.Level & 0xFF) << 16 | (SubKind & 0xFFF) << 4;
    static const struct {
        DWORD Flags, Bit;
    } Bits[] = {{0x1, 0x1},          {0x10, 0x2},        {0x1000, 0x4},      {0x700, 0x8},
                {0x20, 0x1000000},   {0x200, 0x2000000}, {0x100, 0x4000000}, {0x80, 0x8000000},
                {0x2, 0x20000000}};
    // A mask of several bits needs only one of them: flag 0x200 sets both 0x8 and 0x2000000.
    for (const auto& B : Bits)
        if ((Flags & B.Flags) != 0)
            Word |= B.Bit;
    if (HasOptions(extension))
        Word |= AttributeOptions;
    return Word;
}

HRESULT AppendShellItem(IMalloc* malloc, const ShellItemSource& source, const ShellItemExtension* extension,
                        LPITEMIDLIST list, DWORD offset, LPITEMIDLIST* outList, DWORD* listSize,
                        LPITEMIDLIST* item)
{
    // The last 2 bytes of an item stay zero; title "Ab" without an extension makes 32 + 6 + 2 =
    // 40.
    DWORD Size = ShellItemFixed + TextBytes(source.Title) + 2;
    if (extension != NULL) {
        Size += 4 + (HasOptions(*extension) ? 4 : 0);
        for (const WCHAR* Text : extension->Texts)
            Size += TextBytes(Text);
    }
    // The size field is 16 bits wide: a larger item would be cut and corrupt the list.
    if (Size > 0xFFFF) {
        *outList = NULL;
        *listSize = 0;
        if (item != NULL)
            *item = NULL;
        return E_INVALIDARG;
    }
    // The list's terminator takes the extra 2 bytes. To append, offset is the earlier *listSize,
    // so that the new item overwrites the old terminator.
    DWORD Total = offset + Size + 2;
    // Once Realloc succeeds the caller's old pointer is dead and *outList replaces it; if it fails
    // the old block is still valid.
    BYTE* Block = (BYTE*)(list != NULL ? malloc->Realloc(list, Total) : malloc->Alloc(Total));
    if (Block == NULL) {
        *outList = NULL;
        *listSize = 0;
        if (item != NULL)
            *item = NULL;
        return E_OUTOFMEMORY;
    }
    BYTE* Item = Block + offset;
    memset(Item, 0, Size + 2);
    BYTE* At = PutU16(Item, (WORD)Size);
    At[0] = 'M';
    At[1] = 'T';
    At = PutU16(At + 2, (WORD)(source.SourceWord >> 16));
    At = PutU16(At, (WORD)source.Kind);
    for (DWORD Value : {source.FolderHandle, source.HostHandle, source.Handle, source.UserHandle})
        At = PutU32(At, Value);
    memcpy(At, &source.Created, sizeof source.Created);
    At = PutText(At + sizeof source.Created, source.Title);
    if (extension != NULL) {
        DWORD Attributes = ShellItemAttributes(source, *extension);
        At = PutU32(At, Attributes);
        if ((Attributes & AttributeOptions) != 0)
            for (DWORD Option : extension->Options)
                *At++ = (BYTE)Option;
        for (const WCHAR* Text : extension->Texts)
            At = PutText(At, Text);
    }
    *outList = (LPITEMIDLIST)Block;
    *listSize = offset + Size;
    if (item != NULL)
        *item = (LPITEMIDLIST)Item;
    return S_OK;
}

HRESULT FindNamespaceRoot(LvsupCore& core, ILvKvtFolder** folder, LPITEMIDLIST* list, WCHAR* name)
{
    if (folder == NULL)
        return E_POINTER;
    return ShellAllocHolder(core).FindKvtFolder(folder, name, list);
}

HRESULT GetNamespaceRoot(ILvKvtFolder** folder, WCHAR* name, LPITEMIDLIST* list)
{
    return FindNamespaceRoot(LvsupModuleCore, folder, list, name);
}
