// What the credential store and the prompt share.
#pragma once

#include "cred.h"

#include <string>

// The calling process's logon session as a name: its Linux session's id and
// the start time of that session's leader (so a new session that gets the
// same id is another one). A process whose leader lies outside its pid
// namespace has the session "0-0", which never ends.
std::string CredSession_Current();
// Whether the session of that name has ended: its leader is gone, or the
// process of that id now is another one.
bool CredSession_Ended(const std::string& Session);
