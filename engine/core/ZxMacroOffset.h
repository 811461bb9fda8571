#pragma once
// The "easy" macro offset: how a macro value bends a normalised parameter value. Shared by the
// product synthesizer's Smart macros and the engine instruments' easy macros.

namespace Orb::Zx {

// Bends a normalised value v by a macro value m (neutral at 0.5) with the given curve, depth
// and kind. [any thread]
//  - kinds 0, 1, 2 push toward 1 above the centre and toward 0 below it; with a curve other than
//    0 values below 0.001 stay as they are, and curve 2 lowers to no less than 0.015;
//  - kind 3 only lowers;
//  - kinds 4 and 5 act on bipolar values: above the centre they push v away from 0.5, below it
//    they pull v toward 0.5 by the depth (curve 5 pulls at full depth, and leaves values within
//    0.01 of the centre alone);
//  - kind 6 bends only values within 0.1 of the centre.
// Any other kind returns v.
float applyMacroOffset(float v, float m, int curve, float depth, int kind);

} // namespace Orb::Zx
