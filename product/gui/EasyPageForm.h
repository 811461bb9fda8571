#pragma once
// The macro page's form (easyPageForm() in PageForms.h): eight large knobs that move groups of
// part parameters at once and the button that makes their settings permanent. The widgets in
// creation order, as X(class, member name):
#define LUMORA_EASY_PAGE_WIDGETS(X)                                                                          \
    X(kxFrame, background)                                                                                   \
    X(kxPoti, paramEasyComplexity)                                                                           \
    X(kxPushButton, ApplyEasyButton)                                                                         \
    X(kxPoti, paramEasyTone)                                                                                 \
    X(kxPoti, paramEasyEmph)                                                                                 \
    X(kxPoti, paramEasyFat)                                                                                  \
    X(kxPoti, paramEasyPunch)                                                                                \
    X(kxPoti, paramEasyLength)                                                                               \
    X(kxPoti, paramEasyContour)                                                                              \
    X(kxPoti, paramEasyMod)                                                                                  \
    X(kxFrame, instrumentNameLogo)
