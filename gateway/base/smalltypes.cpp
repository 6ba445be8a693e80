// The requests' small types: the global block holder and link names.
#include "gateway/base/globalbuffer.h"
#include "gateway/base/linkname.h"

#include <cstring>

void GlobalBuffer::Free()
{
    if (Block != NULL)
        GlobalFree(Block);
    Block = NULL;
    Size = 0;
}

// Takes over the caller's block and zeroes the caller's variables, so that one owner is left.
// Passing the block already held changes nothing: without that test, Free would release the very
// block about to be stored.
void GlobalBuffer::Attach(HGLOBAL& block, DWORD& size)
{
    if (block == Block)
        return;
    Free();
    Block = block;
    Size = size;
    block = NULL;
    size = 0;
}

void GlobalBuffer::Detach(HGLOBAL* block, DWORD* size)
{
    *block = Block;
    *size = Size;
    // Forgotten without being freed: the block is the caller's from here.
    Block = NULL;
    Size = 0;
}

namespace {

constexpr size_t LinkPrefixLength = 5;

}  // namespace

// "link.photo.width" gives "photo" and "width", "link.photo" gives "photo" and "source". The first
// dot after the prefix splits, so a later dot stays in the attribute. On FALSE both outputs are
// untouched.
BOOL LinkName_Split(const char* name, std::string& linkName, std::string& attribute)
{
    if (name == NULL || strncmp(name, "link.", LinkPrefixLength) != 0)
        return FALSE;
    const char* Rest = name + LinkPrefixLength;
    const char* Dot = strchr(Rest, '.');
    linkName.assign(Rest, Dot != NULL ? (size_t)(Dot - Rest) : strlen(Rest));
    attribute = Dot != NULL ? Dot + 1 : "source";
    return TRUE;
}

BOOL LinkName_Split(const WCHAR* name, WString& linkName, WString& attribute)
{
    if (name == NULL || wcsncmp(name, u"link.", LinkPrefixLength) != 0)
        return FALSE;
    const WCHAR* Rest = name + LinkPrefixLength;
    const WCHAR* Dot = wcschr(Rest, u'.');
    linkName.AssignCount(Rest, Dot != NULL ? (int)(Dot - Rest) : (int)wcslen(Rest));
    attribute.Assign(Dot != NULL ? Dot + 1 : u"source");
    return TRUE;
}
