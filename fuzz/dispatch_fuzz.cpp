// The control-code dispatcher fed random codes, lengths and buffers, as the
// system account and as an ordinary user, with input and output in one
// buffer as a buffered call has them: no check or handler reads or writes
// outside the buffer, and no answer claims more than the output holds.
#include "ioctl.h"
#include "mrxentry.h"
#include "settings.h"

#include "nt/nttest.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

PlvDeviceState* State()
{
    static PlvDeviceState* Device = [] {
        static char Root[] = "/tmp/plv-dispatch-fuzz-XXXXXX";
        if (mkdtemp(Root) != nullptr)
            setenv("PLV_ROOT", Root, 1);
        auto* S = new PlvDeviceState();
        PlvDeviceState_Init(S);
        K2uQueue_Init(S);
        PlvDevice = S;
        // The directory cache on, so that its control codes reach their bodies.
        PlvDirectoryCacheLevel = 3;
        return S;
    }();
    return Device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // Head: code choice (1), caller (1), output length (2); the rest is input.
    if (Size < 4)
        return 0;
    ULONG Rows = 0;
    while (PlvIoctl_CodeAt(Rows) != 0)
        Rows++;
    ULONG Code = Data[0] < 2 * Rows ? PlvIoctl_CodeAt(Data[0] % Rows) : 0x140000u | Data[0] << 2;
    ULONG OutLength = (ULONG)(Data[2] | Data[3] << 8) % 4096;
    ULONG InLength = (ULONG)(Size - 4);
    // Parameters and host entries would change what later inputs meet; the
    // trace log would start threads and files.
    if (Code == IOCTL_PLVMRX_SETPARAM || Code == IOCTL_PLVMRX_SETHOSTADDR || Code == IOCTL_PLVMRX_DEBUGINFO)
        return 0;
    // One buffer of exactly max(in, out) bytes, so ASan sees any overrun.
    std::vector<UCHAR> Buffer(InLength > OutLength ? InLength : OutLength);
    if (InLength > 0)
        memcpy(Buffer.data(), Data + 4, InLength);
    PlvCaller Caller{};
    Caller.IsSystem = (Data[1] & 1) != 0;
    if (!Caller.IsSystem)
        memcpy(Caller.Key.Name, "FUZZ", 4);
    PlvIoctlCall Call = {State(), &Caller, Code, Buffer.empty() ? nullptr : Buffer.data(), InLength,
                         Buffer.empty() ? nullptr : Buffer.data(), OutLength, 0};
    PlvIoctl_Dispatch(&Call);
    if (Call.Information > OutLength)
        abort();
    return 0;
}
