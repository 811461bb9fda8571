/*
 * Keeps one widget list for several uses, so that the declaration and the lookup of a form's
 * members cannot drift apart. Expanded with LUMORA_FORM_MEMBER in a class body, the list gives
 * null pointers; expanded with LUMORA_FORM_FIND once a page is built, it fills them by name. P and
 * E are pasted into the names: paramB with B yields paramB_ENV1_A and Env1B, paramA with an empty
 * E yields paramA_ENV1_A and Env1. The lookup goes by text, so a widget renamed in the form
 * description has to be renamed here too. The LED places are separate data, one table for both
 * parts.
 */
#pragma once
// The forms of the two part pages (playPageForm(), playPageBForm() in PageForms.h): "PlayPage"
// shows part A's synthesizer, "PlayPageB" the same panel for part B. Part B's form is part A's
// under the renaming rule (paramA_ -> paramB_, A_ -> B_, polled ids ending in A end in B, the
// envelope frames Env1B and Env2B) with a short list of exceptions. This header also lists the
// widgets in creation order for the form classes' members, and where the automation LEDs sit.
#include <vector>

// Helpers of the form classes, used with a form's list of X(class, member name): one non-owning
// member per widget, named like the widget; the member taken from the built page by its name.
#define LUMORA_FORM_MEMBER(cls, name) cls* name = nullptr;
// Needs a variable called page in the scope where the list is expanded. For X(kxPoti,
// paramA_MIX_DRIVE) it writes paramA_MIX_DRIVE = formWidget<kxPoti>(page, "paramA_MIX_DRIVE"); and
// brings its own semicolon, so the list needs no separators. In the list, P stands beside ##,
// where macro arguments are not expanded first: pass the plain word paramA or paramB, not a macro
// that stands for it. Unprefixed names such as VTO1Tube and LFOLED are the same on both part
// pages, so the search has to start at the page whose members are being filled.
#define LUMORA_FORM_FIND(cls, name) name = formWidget<cls>(page, #name);

// Where a control of part A shows its automation LED (layer 5): the control's name, the anchor
// and the pixel offset. Part B uses the same places, but for its one exception.
struct PartLedPlace {
    // Only the pointer is kept, so the text has to outlive the table, as a string literal does.
    // The name carries part A's spelling, so code that places part B's LEDs has to translate
    // between the two prefixes before it compares names, and has to compare the characters, since
    // equal texts may have different addresses. The struct has no constructor: entries can be
    // written in braces in field order, name, alignment, dx, dy, and the compiler will not notice
    // two swapped strings or two swapped offsets.
    const char* name;
    // The anchor is text, not a Qt alignment value. The setup page's dial shows the form such an
    // anchor takes in render data: its layer 5 has pixmapAlignment[Alignment]=BottomRight. As with
    // the name, just the pointer is stored, so it must point to text that stays alive, and a
    // misspelt anchor passes the compiler.
    const char* alignment;
    // Signed, because the LED often has to move back from its anchor into the control. In Qt's
    // coordinates x grows to the right and y downwards, so the setup page's dial, with the offset
    // -16 -4 at BottomRight, has its LED 16 pixels left of and 4 above the corner position. An
    // entry that leaves these two out of its braces gets 0 and 0, the anchor itself.
    int dx, dy;
};
// The caller gets a read-only reference to a shared table and neither owns nor frees it. Where
// part B departs from a place, copy the entry and change the copy, because the table speaks for
// part A as well. A control added to the widget list gets no entry here by itself: the list holds
// only classes and names, so its LED place has to be added to the table by hand.
const std::vector<PartLedPlace>& partLedPlaces();

// The widgets of a part page in creation order, as X(class, member name). P is the control prefix
// (paramA or paramB), E the suffix of the two envelope frames (empty or B).
#define LUMORA_PART_PAGE_WIDGETS(X, P, E)                                                                    \
    X(kxFrame, background)                                                                                   \
    X(kxPoti, P##_VTHPF_RESO)                                                                                \
    X(kxPoti, P##_VTHPF_CUTOFF)                                                                              \
    X(kxPoti, P##_VTLPF_RESO)                                                                                \
    X(kxPoti, P##_VTLPF_CUTOFF)                                                                              \
    X(kxFrame, VTO1Tube)                                                                                     \
    X(kxFrame, VTHPFTube)                                                                                    \
    X(kxFrame, VTLPFTube)                                                                                    \
    X(kxFrame, VTATube)                                                                                      \
    X(kxFrame, DriveTube)                                                                                    \
    X(kxFrame, instrumentNameLogo)                                                                           \
    X(kxCircularSwitch, P##_VTO1_RANGE)                                                                      \
    X(kxPoti, P##_VTHPF_SLOPE)                                                                               \
    X(kxPoti, P##_VTLPF_SLOPE)                                                                               \
    X(kxFrame, LFOLED)                                                                                       \
    X(kxPushButton, P##_VTO1_QUAD)                                                                           \
    X(kxPushButton, P##_VTO1_REPITCH)                                                                        \
    X(kxFrame, VTO2Tube)                                                                                     \
    X(kxPushButton, P##_VTO2_QUAD)                                                                           \
    X(kxCircularSwitch, P##_VTO2_RANGE)                                                                      \
    X(kxPushButton, P##_VTO2_REPITCH)                                                                        \
    X(kxFrame, LFO2LED)                                                                                      \
    X(kxPoti, P##_VELO2AMP)                                                                                  \
    X(kxPoti, P##_VELO2LPF)                                                                                  \
    X(kxPoti, P##_VELO2HPF)                                                                                  \
    X(kxPoti, P##_VTF_HPFVOL)                                                                                \
    X(kxPushButton, P##_VTO_GLIDEALL)                                                                        \
    X(kxPushButton, P##_ENV_RETRIG)                                                                          \
    X(kxFader, P##_ENV_SEL)                                                                                  \
    X(kxFrame, Env1##E)                                                                                      \
    X(kxPoti, P##_ENV1_A)                                                                                    \
    X(kxPoti, P##_ENV1_D)                                                                                    \
    X(kxPoti, P##_ENV1_S)                                                                                    \
    X(kxPoti, P##_ENV1_R)                                                                                    \
    X(kxPoti, P##_ENV1_VEL)                                                                                  \
    X(kxFrame, Env2##E)                                                                                      \
    X(kxPoti, P##_ENV4_A)                                                                                    \
    X(kxPoti, P##_ENV4_D)                                                                                    \
    X(kxPoti, P##_ENV4_S)                                                                                    \
    X(kxPoti, P##_ENV4_R)                                                                                    \
    X(kxPoti, P##_ENV4_VEL)                                                                                  \
    X(kxFrame, ComboBack_2)                                                                                  \
    X(LumoraMaxComboBox, P##_MOD_DEST1)                                                                      \
    X(kxFrame, ComboBack_3)                                                                                  \
    X(LumoraMaxComboBox, P##_MOD_DEST2)                                                                      \
    X(kxFrame, ComboBack_4)                                                                                  \
    X(LumoraMaxComboBox, P##_MOD_SOURCE1)                                                                    \
    X(kxFrame, ComboBack_5)                                                                                  \
    X(LumoraMaxComboBox, P##_MOD_SOURCE2)                                                                    \
    X(kxFrame, ComboBack_10)                                                                                 \
    X(LumoraMaxComboBox, P##_LFO1_SHAPE)                                                                     \
    X(kxPushButton, DebugTextDisplay)                                                                        \
    X(kxFrame, ComboBack)                                                                                    \
    X(LumoraMaxComboBox, P##_ENV3_DEST)                                                                      \
    X(kxFader, P##_VTO2_SYNC)                                                                                \
    X(kxFader, P##_VTF_FILTERROUT)                                                                           \
    X(kxPixelSwitch, P##_MOD_LFO1_DEST)                                                                      \
    X(kxFader, P##_BPF)                                                                                      \
    X(kxPoti, P##_VTO1_QUADDETUNE)                                                                           \
    X(kxPoti, P##_VTO1_FINE)                                                                                 \
    X(kxPoti, P##_VTO1_FBK_HARM)                                                                             \
    X(kxPoti, P##_VTO1_FBK_AMNT)                                                                             \
    X(kxPoti, P##_VTO1_ENV1TOSHAPE)                                                                          \
    X(kxPoti, P##_MIX_VTO1)                                                                                  \
    X(kxPoti, P##_MIX_VTO2)                                                                                  \
    X(kxPoti, P##_MIX_DRIVE)                                                                                 \
    X(kxPoti, P##_VTO_RINGMOD)                                                                               \
    X(kxPoti, P##_VTO2_QUADDETUNE)                                                                           \
    X(kxPoti, P##_VTO2_FINE)                                                                                 \
    X(kxPoti, P##_VTO2_ENV1TOSHAPE)                                                                          \
    X(kxPoti, P##_VTO2_FBK_HARM)                                                                             \
    X(kxPoti, P##_VTO2_FBK_AMNT)                                                                             \
    X(kxPoti, P##_VTO1_SHAPE)                                                                                \
    X(kxPoti, P##_VTO2_SHAPE)                                                                                \
    X(kxPoti, P##_VTHPF_KEYTRK)                                                                              \
    X(kxPoti, P##_VTHPF_SAT)                                                                                 \
    X(kxPoti, P##_VTHPF_ENV1)                                                                                \
    X(kxPoti, P##_VTLPF_ENV1)                                                                                \
    X(kxPoti, P##_VTLPF_SAT)                                                                                 \
    X(kxPoti, P##_VTLPF_KEYTRK)                                                                              \
    X(kxPoti, P##_AGE_DRIFT)                                                                                 \
    X(kxPoti, P##_AGE_DUST)                                                                                  \
    X(kxPoti, P##_VTA_SHAPE)                                                                                 \
    X(kxPoti, P##_ENV2_A)                                                                                    \
    X(kxPoti, P##_ENV2_D)                                                                                    \
    X(kxPoti, P##_ENV2_S)                                                                                    \
    X(kxPoti, P##_ENV2_R)                                                                                    \
    X(kxPoti, P##_ENV2_VEL)                                                                                  \
    X(kxPoti, P##_ENV3_STARTLEV)                                                                             \
    X(kxPoti, P##_ENV3_ATTTIME)                                                                              \
    X(kxPoti, P##_ENV3_SLOPE1)                                                                               \
    X(kxPoti, P##_ENV3_SLOPE2)                                                                               \
    X(kxPoti, P##_LFO1_RATE)                                                                                 \
    X(kxPoti, P##_LFO1_FADE)                                                                                 \
    X(kxPoti, P##_LFO2_RATE)                                                                                 \
    X(kxPoti, P##_LFO2_FADE)                                                                                 \
    X(kxPoti, P##_MOD_DEPTH1)                                                                                \
    X(kxPoti, P##_MOD_DEPTH2)                                                                                \
    X(kxPoti, P##_VTA_VOL)                                                                                   \
    X(kxPoti, P##_VTA_PAN)                                                                                   \
    X(kxPoti, P##_VTO_GLIDETIME)                                                                             \
    X(kxFrame, ComboBack_12)                                                                                 \
    X(LumoraMaxComboBox, P##_LFO1_SYNC)                                                                      \
    X(kxFrame, ComboBack_11)                                                                                 \
    X(LumoraMaxComboBox, P##_LFO2_SHAPE)                                                                     \
    X(kxFrame, ComboBack_13)                                                                                 \
    X(LumoraMaxComboBox, P##_LFO2_SYNC)
