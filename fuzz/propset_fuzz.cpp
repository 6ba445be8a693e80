// Property sets as a file's attribute or sidecar holds them: the bytes,
// copied to a buffer of exactly their size so that any read past the end is
// seen, are parsed as a set; what is accepted is written again and must
// parse to the same values and names.
#include "ole/propsetint.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    std::vector<BYTE> Exact(Data, Data + Size);
    PropSet Set;
    if (FAILED(PropSet_Parse(Exact, FMTID_UserDefinedProperties, Set)))
        return 0;
    std::vector<BYTE> Again;
    PropSet Back;
    if (FAILED(PropSet_Serialize(Set, FMTID_UserDefinedProperties, Again)))
        return 0;
    if (FAILED(PropSet_Parse(Again, FMTID_UserDefinedProperties, Back)) || Back.Names != Set.Names ||
        Back.Values.size() != Set.Values.size())
        abort();
    for (const auto& [Id, Value] : Set.Values) {
        const PropValue& Other = Back.Values.at(Id);
        if (Other.Type != Value.Type || Other.Scalar != Value.Scalar || Other.Text != Value.Text)
            abort();
    }
    return 0;
}
