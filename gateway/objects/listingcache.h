// The gateway's cache of collection listings: one item-list file per
// server host, collection and user in the client cache folder, named
// host[type-number~KEY].lvxdir, its last-write time the cache time. It is
// an optimisation only: every failure leaves the listing to the server.
// Routines run on the requesting thread; there is no lock (a reader that
// meets a file being rewritten fails to load it: a miss).
#pragma once

#include "win32/win32.h"

class CItemDescriptorArray;
class CLVAccessData;
class CServerResponse;

// Room a cache path needs.
constexpr int DirCacheNameChars = 262;

// Colon, backslash, slash, asterisk, question mark, double quote, less
// and greater than and the bar become underscores, in place.
void DirCache_SanitizeName(WCHAR* text);
// The cache folder (at most 130 characters) and, unless number is -1, the
// user's file of the collection of the server URL's host; LVOSTR_SUCCESS,
// or LVOSTR_E_FAIL without a cache folder.
LONG DirCache_MakeFileName(WCHAR* buffer, const WCHAR* serverUrl, int type, int number, DWORD key);
// Deletes one user's file of a collection.
void DirCache_DeleteUserFile(int type, int number, DWORD key, const WCHAR* serverUrl);
// Deletes every user's file of a collection (number -1: every cache file)
// but the kept path (NULL: none); LVOSTR_E_SYSRES when the list of files
// cannot be made.
LONG DirCache_Clear(int type, int number, const WCHAR* serverUrl, const WCHAR* keep);
// A listing's file that is neither empty nor older than expireMinutes
// whole minutes (a time in the future counts as fresh) loaded into the
// array: LVOSTR_SUCCESS with its size, LVOSTR_E_OPENFILE, or LVOSTR_E_FAIL
// for an empty, stale or unloadable file.
LONG DirCache_ReadListing(const WCHAR* path, LONG expireMinutes, CItemDescriptorArray* array, ULONGLONG* size);
// The freshness rule on a file's last-write time (seconds since 1970).
BOOL DirCache_IsFresh(ULONGLONG modified, LONG expireMinutes);
// Adds a new item to the current user's cached listing of its parent and
// deletes the other users' listings of it (and the user's own when it
// could not be updated); the result of that clearing.
LONG DirCache_Update(CLVAccessData* access, int parentType, int parentNumber, CServerResponse* response, int baseType,
                     int type, int number, const WCHAR* title, const WCHAR* fileName, const WCHAR* mimeType,
                     LONGLONG length);
