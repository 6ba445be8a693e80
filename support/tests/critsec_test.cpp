/*
 * Four threads read, yield and write back one plain counter inside the section, so it reaches 4 x
 * 2000 = 8000 only if Enter keeps the others out.
 */
#include "support/critsec.h"

#include "testing/plvtest.h"

#include <thread>
#include <vector>

namespace {
// Increments that would be lost without the section.
TEST(LvCriticalSectionTest, EveryThreadsStepsCount)
{
    auto* Section = new LvCriticalSection;
    LONG Total = 0;
    std::vector<std::thread> Threads;
    for (int t = 0; t < 4; t++) {
        Threads.emplace_back([&] {
            for (int i = 0; i < 2000; i++) {
                Section->Enter();
                LONG Seen = Total;
                // Yielding between read and write invites the lost update.
                std::this_thread::yield();
                Total = Seen + 1;
                Section->Leave();
            }
        });
    }
    for (std::thread& T : Threads)
        T.join();
    EXPECT_EQ(Total, 8000);
    delete Section;
}
}  // namespace
