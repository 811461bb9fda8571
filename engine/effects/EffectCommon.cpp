/*
 * Defines the one percent display type that the effects share.
 */
#include "engine/effects/EffectCommon.h"

namespace Orb::Zx {

const kxParameterTypePercent kEffectPercentType("%.0f", "%", 0.0f, 100.0f);

} // namespace Orb::Zx
