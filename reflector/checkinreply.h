// The check-in request as the driver sends it and the reply that the
// reflector builds for it: the head of PlvK2UCheckin, then NUL-terminated
// 8-bit texts. The reply's texts are an optional class name and property
// lines "name:value"; its text count is the driver's, which counts the
// three leading slots (new name, skipped text, class) before the lines.
#pragma once

#include "netdrv/mrx/inc/plvmrxio.h"
#include "win32/win32.h"

#include <string>

// The request's two texts, each ending inside the request; FALSE when
// their lengths pass its Room bytes (from the head's start).
struct k2uCheckinTexts {
    const char* FileName = "";
    const char* Token = "";
    BOOL Read(const PlvK2UCheckin* Request, ULONG Room);
};

// The local path of the request without "\DosDevices\" (empty for a
// sequential check-in).
std::u16string k2uCheckinLocalPath(const PlvK2UCheckin* Request);

// Bytes of texts the reply holds at most: what the driver takes of an
// answer, past the head.
constexpr ULONG K2UCHECKIN_REPLY_TEXTS = PLV_K2U_DATA_ANSWER - PLV_K2U_CHECKIN_HEAD;

class k2uCheckinReply {
public:
    // Data: the response's data area, at least the driver's answer long.
    explicit k2uCheckinReply(BYTE* Data) : m_data(Data) {}

    // No texts, the head zero.
    void Clear();
    // The class name as the first text; FALSE when it does not fit.
    BOOL SetClass(const char* Text, size_t Length);
    // One property line; FALSE (nothing added) when it does not fit.
    BOOL AddLine(const char* Text, size_t Length);
    // The head's lengths and count set: the answer's data length.
    ULONG Finish();
    ULONG Lines() const { return m_lines; }

private:
    BOOL Append(const char* Text, size_t Length);

    BYTE* m_data;
    ULONG m_used = 0;
    ULONG m_lines = 0;
    USHORT m_class = 0;
};

// A reply of Length bytes written by another program: whether its head's
// lengths agree with its bytes and the driver can take it.
BOOL k2uCheckinReplyIsSound(const BYTE* Data, ULONG Length);
