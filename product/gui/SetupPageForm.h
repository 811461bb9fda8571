#pragma once
// The setup page's form (setupPageForm() in PageForms.h): a box with the pitch-bend range, the
// part-name behaviour, the tool-tip switch, the three buttons of the MIDI assignment files, and
// the close button. The widgets in creation order, as X(class, member name):
#define LUMORA_SETUP_PAGE_WIDGETS(X)                                                                         \
    X(kxFrame, background)                                                                                   \
    X(kxFrame, SetupBox)                                                                                     \
    X(kxPoti, paramPitchBendRange)                                                                           \
    X(kxFrame, PitchBendRange_label)                                                                         \
    X(kxPushButton, leaveSetupPage)                                                                          \
    X(CTesseraComboBox, PartNameCopy)                                                                        \
    X(kxFrame, RenamePartLabel_2)                                                                            \
    X(kxFrame, RenamePartLabel2)                                                                             \
    X(kxFrame, ShowTooltipLabel)                                                                             \
    X(CTesseraComboBox, ShowTooltips)                                                                        \
    X(kxPushButton, loadButton)                                                                              \
    X(kxPushButton, saveButton)                                                                              \
    X(kxPushButton, resetButton)                                                                             \
    X(kxFrame, CCLabel)
