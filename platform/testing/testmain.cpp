#include <gtest/gtest.h>

// Tests of the driver hand the TLS library the socket layer's allocator
// before anything allocates; tests that do not link the socket layer leave
// the library's own.
int PSOCK_SetTlsMemoryFunctions() __attribute__((weak));

int main(int argc, char** argv)
{
    if (PSOCK_SetTlsMemoryFunctions != nullptr)
        PSOCK_SetTlsMemoryFunctions();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
