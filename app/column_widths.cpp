#include "column_widths.h"

#include <cfenv>
#include <cmath>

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

ColumnWidths ColumnWidthsFor(int gridWidth) {
  const long double room = static_cast<long double>(gridWidth - 50);
  return {RoundHalfEven(room * 0.7L), RoundHalfEven(room * 0.3L)};
}

}  // namespace zorkan
