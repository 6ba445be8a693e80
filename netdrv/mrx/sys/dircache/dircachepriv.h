// What the directory cache's files share. Every routine here runs with
// PlvGlobalLock held, except DirCache_IsOn and DirCache_Now.
#pragma once

#include "nt/nt.h"

#include "devstate.h"
#include "entryrecord.h"
#include "mapsession.h"
#include "userlist.h"

// DirectoryCacheLevel is not 0.
BOOLEAN DirCache_IsOn();
BOOLEAN DirCache_LevelAtLeast(ULONG Level);
LONGLONG DirCache_Now();

// The cached folder of the net root and session; NULL when none.
PlvCachedFolder* DirCache_FindFolder(PlvDeviceState* State, PCUNICODE_STRING NetRootName, const PlvMapSession* Session);
// The folder, created at the head of the list when missing. NULL when the
// name cannot get a folder (*NameFits FALSE) or memory is short.
PlvCachedFolder* DirCache_FindOrAddFolder(PlvDeviceState* State, PCUNICODE_STRING NetRootName,
                                          const PlvMapSession* Session, PBOOLEAN NameFits);

#define FOR_EACH_CHILD(Folder, Child)                                                                    \
    for (PLIST_ENTRY Child##Link = (Folder)->Children.Flink;                                             \
         Child##Link != &(Folder)->Children && ((Child) = PlvCachedEntry_FromLink(Child##Link), TRUE); \
         Child##Link = Child##Link->Flink)

// The first child whose ObjectHandle equals Handle exactly.
PlvCachedEntry* DirCache_FindByHandle(PlvCachedFolder* Folder, PCUNICODE_STRING Handle);
// The first child by handle; for an empty handle the first without handle
// whose LongName equals Name ignoring case.
PlvCachedEntry* DirCache_FindByHandleOrName(PlvCachedFolder* Folder, PCUNICODE_STRING Handle, PCUNICODE_STRING Name);
// New takes Old's place in its list; Old is freed.
void DirCache_Replace(PlvCachedEntry* Old, PlvCachedEntry* New);
// A caller's copy of the child into *Copy when Copy is given; FALSE when
// memory is short.
BOOLEAN DirCache_CopyOut(const PlvCachedEntry* Child, PlvDirEntry** Copy);
