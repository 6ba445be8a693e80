// A local socket that listens under a name in the file system. It is bound
// and set listening under a hidden name beside the final one and renamed
// to it after: a caller that finds the name never meets a socket that
// refuses it (one that refuses is one a process left behind), however
// soon after the file appears it connects.
#pragma once

#include <string>

namespace plvfs {

// The listening socket of Type (SOCK_STREAM, SOCK_SEQPACKET; close-on-exec)
// at Path, which every local user may connect to (each server checks its
// callers); a socket left at Path is replaced. -1 with errno on failure,
// ENAMETOOLONG for a path a socket address cannot hold.
int ListenNamedSocket(const std::string& path, int type, int backlog);

}  // namespace plvfs
