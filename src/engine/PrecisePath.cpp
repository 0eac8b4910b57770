#include "engine/Alignment.h"

#include "engine/AlignmentPath.h"
#include "engine/Rendering.h"

namespace tvl
{

AlignedTake alignPrecise (const TakeView& take, const TakeView& guide, float tightnessPercent)
{
    // Until the precise search lands, the classic one.
    return alignTake (take, &guide, tightnessPercent, Method::classic);
}

} // namespace tvl
