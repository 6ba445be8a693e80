// The control's texts in its string table (lvpropsobj.rc), read from the
// resource module of the support core (the satellite library, else the
// module itself).
#pragma once

#include "com/com.h"

#include <string>

enum PropsTextId : UINT {
    PropsTextMixedValues = 4674,
    PropsTextTrue = 4676,
    PropsTextFalse = 4677,
    PropsTextSaveError = 4678,
    PropsTextIntegerAtLeast = 4679,
    PropsTextIntegerAtMost = 4680,
    PropsTextIntegerBetween = 4681,
    PropsTextRealAtLeast = 4682,
    PropsTextRealAtMost = 4683,
    PropsTextRealBetween = 4684,
    PropsTextRequired = 4685,
    PropsTextOptional = 4686,
    PropsTextProperty = 4687,
    PropsTextValue = 4688,
    PropsTextStatusTitle = 4689,
    PropsTextLoadingProps = 4690,
    PropsTextSavingProps = 4691,
    PropsTextRemoveValue = 4692,
    PropsTextObjectHandle = 4693,
};

// The text, empty when the table has none.
std::u16string PropsText(PropsTextId id);
