// The pure arithmetic of documents: rounding, line and document amounts, the
// GST split decision and the state codes. No database, no network.
#pragma once

namespace kovo {

// `value` rounded to `decimals` places, halves going up (towards positive
// infinity). The decimal the number was written as decides, not its binary
// approximation: 2.675 (stored as 2.67499…) gives 2.68, -0.125 gives -0.12.
double roundHalfUp(double value, int decimals);
// Money figures: two decimals, halves up.
inline double roundMoney(double value) { return roundHalfUp(value, 2); }

}  // namespace kovo
