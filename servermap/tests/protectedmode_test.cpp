// The protected-mode question is asked of the browser's module once: its
// answer (not protected, for this medium-integrity test) stays the
// process's even once the module can no longer be found. The low-integrity
// answer is shown by the store's reader in the console's twin test.
#include "servermap/protectedmode.h"

#include "testing/plvtest.h"
#include "win32/win32test.h"

namespace {

class ProtectedModeTest : public PlvRootTest {};

TEST_F(ProtectedModeTest, TheBrowsersAnswerIsAskedOnceAndKept)
{
    BOOL Protected = TRUE;
    EXPECT_EQ(QueryProtectedModeProcess(&Protected), S_OK);
    EXPECT_FALSE(Protected);
    Win32Test_RemoveImage(u"ieframe.dll");
    ASSERT_EQ(LoadLibraryW(u"ieframe.dll"), nullptr);
    Protected = TRUE;
    EXPECT_EQ(QueryProtectedModeProcess(&Protected), S_OK);
    EXPECT_FALSE(Protected);
}

}
