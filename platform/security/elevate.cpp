// The caller's side of elevation (securityint.h): one connection to the
// broker per request, kept open as long as a process handle waits for the
// elevated program's end.
#include "elevateframe.h"
#include "securityint.h"

#include "fs/fsmap.h"
#include "win32/win32int.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace {
// Returns a connected descriptor that the caller must close, or -1. Security_RunElevated turns
// each failure here into ERROR_SERVICE_NOT_ACTIVE, so a missing socket and a refused connection
// look the same to its callers.
int ConnectBroker()
{
    std::string Path = plvfs::RootFolder() + "/" + ElevateSocketName;
    sockaddr_un Address = {};
    Address.sun_family = AF_UNIX;
    // The copy below takes the terminating zero too, so a path that exactly fills sun_path is
    // already too long: with Linux's 108 bytes, 107 characters is the limit.
    if (Path.size() >= sizeof Address.sun_path)
        return -1;
    memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
    int Fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return -1;
    if (connect(Fd, (const sockaddr*)&Address, sizeof Address) != 0) {
        close(Fd);
        return -1;
    }
    return Fd;
}

// The next reply; false when the broker went or sent something else.
bool ReceiveReply(int Fd, ElevateReply& Reply)
{
    ssize_t Got;
    do {
        // MSG_TRUNC makes recv return the record's real length even when it exceeds the buffer, so
        // an overlong frame fails the size check below instead of passing as its first 16 bytes. A
        // closed connection gives 0 and fails there too.
        Got = recv(Fd, &Reply, sizeof Reply, MSG_TRUNC);
    } while (Got < 0 && errno == EINTR);
    return Got == (ssize_t)sizeof Reply && Reply.Magic == ElevateFrameMagic;
}

void Append(std::vector<uint8_t>& Frame, const std::u16string& Text)
{
    const uint8_t* Bytes = (const uint8_t*)Text.data();
    Frame.insert(Frame.end(), Bytes, Bytes + Text.size() * sizeof(char16_t));
}
}

DWORD Security_RunElevated(const std::u16string& Image, const std::u16string& Parameters,
                           const std::u16string& Directory, WORD Show, HANDLE* Process)
{
    if (Image.empty() || Image.size() > ElevateMaxNameChars || Directory.size() > ElevateMaxNameChars ||
        Parameters.size() > ElevateMaxParameterChars)
        return ERROR_INVALID_PARAMETER;
    // The limits checked above make the narrowing of the two name lengths lossless: at most 260 in
    // a uint16_t.
    ElevateRequest Q = {ElevateFrameMagic, Show, (uint16_t)Image.size(), (uint16_t)Directory.size(),
                        (uint32_t)Parameters.size()};
    std::vector<uint8_t> Frame((const uint8_t*)&Q, (const uint8_t*)&Q + sizeof Q);
    // The texts carry no terminators, so the broker splits them by the header's counts and in this
    // order. A five-character image with no folder and no parameters makes 16 + 10 = 26 bytes, and
    // the broker refuses a frame whose length differs from that sum.
    Append(Frame, Image);
    Append(Frame, Directory);
    Append(Frame, Parameters);
    int Fd = ConnectBroker();
    if (Fd < 0)
        return ERROR_SERVICE_NOT_ACTIVE;
    ElevateReply Reply = {};
    // The whole frame must go in one send, because the broker reads it as one record. The wait for
    // the first reply has no timeout: it lasts while the user decides in the consent dialog. Ended
    // is not valid as a first reply.
    if (send(Fd, Frame.data(), Frame.size(), MSG_NOSIGNAL) != (ssize_t)Frame.size() || !ReceiveReply(Fd, Reply) ||
        (Reply.Kind != (uint32_t)ElevateReplyKind::Started && Reply.Kind != (uint32_t)ElevateReplyKind::Refused)) {
        close(Fd);
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    if (Reply.Kind == (uint32_t)ElevateReplyKind::Refused) {
        close(Fd);
        // A refusal that carries the value 0 must not reach the caller as success.
        return Reply.Value != ERROR_SUCCESS ? Reply.Value : ERROR_ACCESS_DENIED;
    }
    // Without a handle nobody reads the Ended frame, so the connection can go at once; the
    // elevated program runs on.
    if (Process == nullptr) {
        close(Fd);
        return ERROR_SUCCESS;
    }
    *Process = Win32Process_Watched(Reply.Value, [Fd] {
        // Fd was captured by value and belongs to this callback once the handle exists, so the
        // success path below must not close it. ReceiveReply blocks here until the program ends or
        // the broker goes.
        ElevateReply End = {};
        bool Ended = ReceiveReply(Fd, End) && End.Kind == (uint32_t)ElevateReplyKind::Ended;
        close(Fd);
        // The broker went before the program ended: its end is unknown.
        return Ended ? (DWORD)End.Value : (DWORD)ERROR_BROKEN_PIPE;
    });
    if (*Process == NULL) {
        close(Fd);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}
