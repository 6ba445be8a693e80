// Packed item records and child-list texts as they come from item-list
// files and COM arrays. The first byte chooses: a record whose size field
// is cut to the bytes given (the reader may trust nothing beyond it), read,
// walked, partly removed and written again; or a child-list text. Nothing is read outside
// the input, and a record that opens writes exactly the size it announced.
#include "support/childlist.h"
#include "support/records/lvxinfoeditor.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void Record(const uint8_t* Data, size_t Size)
{
    if (Size < 4)
        return;
    // An exact allocation, so that any read past the size is caught.
    BYTE* Block = (BYTE*)malloc(Size);
    memcpy(Block, Data, Size);
    if (Lvx_Get32(Block) > Size)
        Lvx_Put32(Block, (DWORD)Size);
    LvxInfoEditor* Editor = LvxInfoEditor_Open(Block);
    if (Editor != NULL) {
        for (int i = 0; i < Editor->NumberedCount + Editor->NamedCount; i++) {
            LvxProperty* P = i < Editor->NumberedCount ? Editor->Numbered[i].Property
                                                       : Editor->Named[i - Editor->NumberedCount];
            for (int g = 0; g < P->Count; g++)
                for (int v = 0; v < P->Groups[g]->Count; v++) {
                    const BYTE* R = P->Groups[g]->Records[v];
                    int Class;
                    DWORD Id, Rights, A, B;
                    const WCHAR* Text;
                    double D;
                    LvxInfoEditor_GetText(R);
                    LvxInfo_ValueDouble(R, &D);
                    LvxInfo_HandleFields(R, &Class, &Id, &Text);
                    LvxInfo_AceFields(R, &Class, &Id, &Text, &Rights);
                    LvxInfo_PairFields(R, &A, &B);
                    const WCHAR* Second;
                    double E;
                    LvxInfoEditor_GetRecordParts(R, &Text, &Second, &A, &D, &E);
                }
        }
        // Removals and clearing keep the size the write must meet.
        if (Editor->NumberedCount > 0)
            LvxInfoEditor_ClearValues(Editor, Editor->Numbered[Editor->NumberedCount - 1].Property);
        if (Editor->NumberedCount > 0)
            LvxInfoEditor_RemoveProperty(Editor, (DWORD)Editor->Numbered[0].Id);
        const WCHAR* Name = NULL;
        int Position = LvxInfoEditor_FirstProperty(Editor);
        if (LvxInfoEditor_NextProperty(Editor, &Name, &Position) != NULL && Name != NULL)
            LvxInfoEditor_RemoveNamedProperty(Editor, Name);
        std::vector<BYTE> Out(LvxInfoEditor_BlockSize(Editor));
        if (LvxInfoEditor_WriteBlock(Editor, Out.data()) != Out.size())
            abort();
        LvxInfoEditor_Close(Editor);
        // What was written reads back as the same record.
        LvxInfoEditor* Again = LvxInfoEditor_Open(Out.data());
        if (Again == NULL || LvxInfoEditor_BlockSize(Again) != Out.size())
            abort();
        LvxInfoEditor_Close(Again);
    }
    free(Block);
}

void ChildList(const uint8_t* Data, size_t Size)
{
    std::vector<WCHAR> Text(Size / 2 + 1, 0);
    memcpy(Text.data(), Data, Size / 2 * 2);
    LvxChildList List;
    List.Parse(Text.data());
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0)
        return 0;
    if (Data[0] & 1)
        ChildList(Data + 1, Size - 1);
    else
        Record(Data + 1, Size - 1);
    return 0;
}
