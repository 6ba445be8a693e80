/*
 * Recognises a root path from its length and characters alone, without asking the file system.
 */
#include "support/rootpath.h"

int IsRootPath(const WCHAR* path)
{
    if (path == NULL)
        return 0;
    size_t Length = wcslen(path);
    if (Length == 1 && path[0] == u'\\')
        return 1;
    if (Length == 3 && path[0] < 0x80 && path[1] == u':' && path[2] == u'\\')
        return 1;
    if (Length > 4 && path[0] == u'\\' && path[1] == u'\\') {
        // In "\\srv\" the search from index 2 finds index 5, the last of 6 characters.
        const WCHAR* Next = wcschr(path + 2, u'\\');
        return Next != NULL && Next == path + Length - 1 ? 1 : 0;
    }
    return 0;
}
