#include "column_widths.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>

namespace zorkan {

namespace {

// Rounds to nearest, ties to even, whatever rounding mode is in force.
int RoundHalfEven(long double value) {
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const long double rounded = std::nearbyintl(value);
  std::fesetround(saved);
  return static_cast<int>(rounded);
}

}  // namespace

// The products are formed in 80-bit extended precision, where 0.3 is stored
// just above 0.3 (so 95 x 0.3 rounds to 29); a long double of another width
// would give other widths.
static_assert(std::numeric_limits<long double>::digits == 64, "the widths need 80-bit extended precision");

ColumnWidths ColumnWidthsFor(int gridWidth) {
  const long double room = static_cast<long double>(gridWidth - 50);
  return {RoundHalfEven(room * 0.7L), RoundHalfEven(room * 0.3L)};
}

ColumnWidths WithPhoneAtLeast(ColumnWidths widths, int minPhone) {
  if (widths.phone >= minPhone) return widths;
  const int taken = minPhone - widths.phone;
  return {std::max(0, widths.name - taken), minPhone};
}

}  // namespace zorkan
