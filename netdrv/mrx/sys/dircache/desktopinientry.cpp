/*
 * Turns a desktop.ini template into a directory entry that has no object handle and names the
 * listed folder as its parent, then appends it to the caller's vector.
 */
#include "desktopinientry.h"

#include "entryrecord.h"
#include "pool.h"
#include "textutil.h"

NTSTATUS PlvAddDesktopIniEntry(PCUNICODE_STRING FolderTarget, const PlvDesktopIniFile* Template, PtrVector* Entries)
{
    PlvDirEntry Head{};
    Head.Attributes = Template->Attributes;
    if (Template->Text != NULL) {
        Head.EndOfFile = (LONGLONG)Str_Length(Template->Text);
        Head.AllocationSize = PlvDirEntry_AllocationFor(Head.EndOfFile);
    }
    Head.CreationTime = Head.LastAccessTime = Head.LastWriteTime = Head.ChangeTime = Template->Time;
    UNICODE_STRING NoHandle{}, Long, Short;
    RtlInitUnicodeString(&Long, Template->LongName);
    RtlInitUnicodeString(&Short, Template->ShortName);
    PlvCachedEntry* Built = NULL;
    if (PlvDirEntry_Build(&Head, &NoHandle, FolderTarget, &Long, &Short, NULL, NULL, &Built) != STATUS_SUCCESS)
        return STATUS_NO_MEMORY;
    // PlvDirEntry_Build yields a whole cache record, but the vector holds bare entries, so the
    // entry is copied out and the record freed.
    PlvDirEntry* Entry = PlvDirEntry_Copy(&Built->Entry);
    Pool_Free(Built);
    if (Entry == NULL || PtrVector_Add(Entries, Entry, NULL) != 0) {
        Pool_Free(Entry);
        return STATUS_NO_MEMORY;
    }
    return STATUS_SUCCESS;
}
