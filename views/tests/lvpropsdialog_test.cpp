// The properties dialog of an item view on one document of a logged-on
// map: a value confirmed with Enter reaches the server, Cancel and the
// close box send nothing, and the control and the dialog are freed when
// the dialog ends (the sanitizer build's leak check).
#include "propsctrl/tests/propsserver.h"

#include "views/lvpropsdialog.h"

namespace {

class PropsDialogTest : public PropsServerTest {
protected:
    // The dialog over Plan.txt as a view shows it; its result.
    INT_PTR ShowDialog(std::function<void(Win32TestDialog&)> steps)
    {
        LvComPtr<IDispatch> Object = Item(u"File-20");
        LvComPtr<IItemObj> Plan;
        EXPECT_EQ(Object->QueryInterface(IID_IItemObj, Plan.PutVoid()), S_OK);
        Win32Test_Play(steps, u"Lumavault Properties");
        LvComPtr<LVPropsDialog> Dialog;
        Dialog.Attach(new LVPropsDialog(NULL, Plan.Get()));
        return Dialog->DoModal(GetModuleHandleW(NULL));
    }
    // Types the text into the reviewer row's editor.
    static void TypeReviewer(Win32TestDialog& D, const std::u16string& text)
    {
        HWND Tree = D.Control(TreeId);
        ASSERT_NE(Tree, nullptr) << D.Dump();
        D.Choose(TreeId, u"Reviewer");
        HWND Field = GetWindow(Tree, GW_CHILD);
        ASSERT_NE(Field, nullptr) << "the reviewer row's editor";
        D.Type(GetDlgCtrlID(Field), text);
    }
};

TEST_F(PropsDialogTest, AValueConfirmedWithEnterReachesTheServer)
{
    INT_PTR Result = ShowDialog([&](Win32TestDialog& D) {
        TypeReviewer(D, u"carol");
        std::vector<std::u16string> Shown = Values(D.Control(TreeId));
        EXPECT_NE(std::find(Shown.begin(), Shown.end(), u"File-20"), Shown.end()) << "the handle row's value";
        EXPECT_EQ(PlvTest_PictureFaults(D, Root() + "/propsdialog.html"), "");
        D.Key(VK_RETURN);
        EXPECT_TRUE(D.Ended());
    });
    EXPECT_EQ(Result, IDOK);
    EXPECT_EQ(Proppatches("File-20"), 1u);
    EXPECT_EQ(ServerValue(u"File-20", u"reviewer"), u"carol");
    EXPECT_EQ(ServerValue(u"File-20", u"status"), u"draft") << "an untouched row is not written";
}

TEST_F(PropsDialogTest, CancelAndTheCloseBoxSendNothing)
{
    EXPECT_EQ(ShowDialog([&](Win32TestDialog& D) {
                  TypeReviewer(D, u"carol");
                  D.Key(VK_ESCAPE);
              }),
              IDCANCEL);
    EXPECT_EQ(ShowDialog([&](Win32TestDialog& D) {
                  TypeReviewer(D, u"dave");
                  D.Close();
              }),
              IDCANCEL);
    EXPECT_EQ(Proppatches("File-20"), 0u);
    EXPECT_EQ(ServerValue(u"File-20", u"reviewer"), u"bob");
}

}  // namespace
