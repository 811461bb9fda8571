#pragma once
// The properties the main panel's form gives its keyboard (keys 41..84, the end keys, the black
// keys' offsets, glissando), for the tests and the review sheet.
#include "kxRTAS/kxQtGUI/kxKeyboardDisplay.h"

namespace lumora::test {

inline void applyProductKeyboardForm(kxKeyboardDisplay& k) {
    k.resize(520, 126);
    k.setLowKey(41);
    k.setHighKey(84);
    k.setLowestKey(42);
    k.setHighestKey(84);
    k.setBlackOffsetCis(20);
    k.setBlackOffsetDis(17);
    k.setBlackOffsetFis(19);
    k.setBlackOffsetGis(18);
    k.setBlackOffsetAis(17);
    k.setGlissando(true);
}

} // namespace lumora::test
