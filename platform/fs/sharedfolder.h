// The folders under the root that the local users share. Each shared parent
// is made by root, belongs to root and is written by root alone, except the
// two that every user writes in (shell's folders and the Global objects,
// sticky as /tmp is). In a parent with a folder per user, each user's folder
// is made by root and given to him (0700), as the system makes a user's
// folders at his first logon (the host's start, a user's first connection
// to the control device, the tests' set-up): nobody can make another's
// first. Where the root belongs to an ordinary user (his own or a test's),
// he makes the parents and his folder himself.
//
// Every check opens without following a link. A parent or folder of the
// wrong owner, a link, or one that others may write is refused with
// STATUS_ACCESS_DENIED and the reason written to standard error, and left
// alone. Root gives the intended modes past his umask.
#pragma once

#include <cstdint>
#include <string>

namespace plvfs {

using Status = int32_t;    // an NTSTATUS value

// Parents with a folder for each user: win (window sockets), cred
// (credential stores), objects (named objects), crypt (key containers),
// inet (the Internet settings files: cookies, address history).
enum class UserArea { Windows, Credentials, Objects, Crypt, Internet };

// The status of an errno value of the calls on these folders and their files.
Status StatusOfErrno(int error);

// Root: every shared parent with its mode; elsewhere STATUS_SUCCESS without
// a change.
Status PrepareSharedFolders();
// Root: the shared parents and Uid's folder in every area, given to him.
Status PrepareUserFolders(uint32_t uid);

// <root>/<area>/<uid>, checked: its parent a folder of root (or of the
// caller) that no other user writes unless sticky, the folder a real folder
// of Uid that nobody else may write. Missing, it is made where the caller
// may (root, or Uid in a parent of his own) when Make is set.
Status UserFolder(UserArea area, uint32_t uid, std::string& path, bool make = true);
// <root>/<name> of a shared folder ("shell", "shell/listeners",
// "shell/notices", "log", "eventlog", "objects/Global"), checked as a parent and made
// when missing where the caller may.
Status SharedFolder(const std::string& name, std::string& path);

// A file in a shared folder opened for appending (and reading, with Read),
// never through a link: a plain file of one link, made with Mode (past the
// umask) when missing. -1 for anything else (reported).
int AppendToSharedFile(const std::string& path, unsigned mode, bool read = false);

}  // namespace plvfs
