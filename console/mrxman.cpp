#include "console/mrxman.h"

#include "support/driverclient.h"

#include <cstring>
#include <vector>

namespace {

// The parameter record: the user's key, number, type, value; a text follows
// the 48-byte head, where the driver reads a SETPARAM's data.
std::vector<BYTE> ParamRecord(ProtoFrame* Frame, ULONG Id, ULONG Type, ULONG Value, const WCHAR* Text)
{
    size_t TextBytes = 0;
    if (Text && Type == PLV_PARAM_TYPE_NAMED) {
        while (Text[TextBytes / sizeof(WCHAR)] != 0)
            TextBytes += sizeof(WCHAR);
        TextBytes += sizeof(WCHAR);
    }
    std::vector<BYTE> Record(PLV_PARAM_SETPARAM_HEADER + TextBytes);
    PlvDriverParam Head{};
    Frame->GetUserNameUpper(&Head.SysuserId);
    Head.Number = Id;
    Head.Type = Type;
    Head.Value = Value;
    std::memcpy(Record.data(), &Head, PLV_PARAM_DATA_OFFSET);
    if (TextBytes)
        std::memcpy(Record.data() + PLV_PARAM_SETPARAM_HEADER, Text, TextBytes);
    return Record;
}

// Room for a text parameter's answer beyond the record's head.
constexpr DWORD ParamAnswerBytes = sizeof(PlvDriverParam) + 1024;

HRESULT CallParam(ULONG Code, const std::vector<BYTE>& Record, std::vector<BYTE>* Answer)
{
    DWORD Returned = 0;
    DWORD Error;
    if (Answer) {
        Answer->assign(ParamAnswerBytes, 0);
        Error = DriverClient_CallOnce(Code, Record.data(), (DWORD)Record.size(), Answer->data(),
                                      (DWORD)Answer->size(), &Returned, PLV_PARAM_DATA_OFFSET);
    } else {
        Error = DriverClient_CallOnce(Code, Record.data(), (DWORD)Record.size(), NULL, 0, &Returned);
    }
    return Error == ERROR_SUCCESS ? S_OK : MrxHresultOf(Error);
}

ULONG ValueOf(const std::vector<BYTE>& Answer)
{
    ULONG Value = 0;
    std::memcpy(&Value, Answer.data() + offsetof(PlvDriverParam, Value), sizeof Value);
    return Value;
}

}

DriverCallFlag::DriverCallFlag(ProtoFrame* Frame)
    : m_frame(Frame), m_set(Frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, DRVUIFLAG_DRIVERCALL) == 0)
{
}

DriverCallFlag::~DriverCallFlag()
{
    if (m_set)
        m_frame->ModifyFlags(DRVUIFLAG_DRIVERCALL, 0);
}

HRESULT MrxHresultOf(DWORD Error)
{
    return (HRESULT)((Error & 0xFFFF) | 0x80070000);
}

MrxMan::MrxMan(ProtoFrame* Frame) : ReflectorWindow(NULL), Frame(Frame) {}

HRESULT MrxMan::UpdateMrxParam(ULONG Id, ULONG Type, ULONG Value, const WCHAR* Text)
{
    Frame->LogFormat(DRVUILOG_DRIVER, u"UpdateMrxParam: ID=%X; IVAL=%X, SVAL=%p", Id, Value, Text);
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        Result = CallParam(IOCTL_PLVMRX_SETPARAM, ParamRecord(Frame, Id, Type, Value, Text), NULL);
    }
    Frame->LogFormat(DRVUILOG_DRIVER, u"UpdateMrxParam: HR=%X", Result);
    return Result;
}

HRESULT MrxMan::GetMrxParam(ULONG Id, ULONG* Value, const WCHAR* Text)
{
    DWORD Event = (Id & MRXPARAM_QUIET) ? DRVUILOG_DRIVERQUIET : DRVUILOG_DRIVER;
    Id &= ~MRXPARAM_QUIET;
    Frame->LogFormat(Event, u"GetMrxParam: ID=%X %s", Id, Text ? Text : u"");
    std::vector<BYTE> Answer;
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        Result = CallParam(IOCTL_PLVMRX_GETPARAM,
                           ParamRecord(Frame, Id, Text ? PLV_PARAM_TYPE_NAMED : 0, 0, Text), &Answer);
    }
    if (SUCCEEDED(Result) && Value)
        *Value = ValueOf(Answer);
    Frame->LogFormat(Event, u"GetMrxParam: HR=%X (Value=%d)", Result, SUCCEEDED(Result) ? ValueOf(Answer) : 0);
    return Result;
}

HRESULT MrxMan::ToggleMrxParam(ULONG Id)
{
    Frame->LogFormat(DRVUILOG_DRIVER, u"ToggleMrxParam: ID=%X", Id);
    std::vector<BYTE> Record = ParamRecord(Frame, Id, 0, 0, NULL);
    std::vector<BYTE> Answer;
    HRESULT Result;
    {
        DriverCallFlag Busy(Frame);
        Result = CallParam(IOCTL_PLVMRX_GETPARAM, Record, &Answer);
        if (SUCCEEDED(Result)) {
            // The same record with the value flipped.
            PlvDriverParam Head{};
            std::memcpy(&Head, Answer.data(), PLV_PARAM_DATA_OFFSET);
            ULONG Old = Head.Value;
            Head.Value = Old == 0 ? 1 : 0;
            Frame->LogFormat(DRVUILOG_DRIVER, u"Value: %d --> %d", Old, Head.Value);
            std::memcpy(Record.data(), &Head, PLV_PARAM_DATA_OFFSET);
            Result = CallParam(IOCTL_PLVMRX_SETPARAM, Record, NULL);
        }
    }
    Frame->LogFormat(DRVUILOG_DRIVER, u"ToggleMrxParam: HR=%X", Result);
    return Result;
}
