// The widths of the grid's two columns for a grid W pixels wide:
// R((W − 50) × 0.7) and R((W − 50) × 0.3), the 50 pixels being the row
// indicator, the scroll bar and the lines. The products are formed in 80-bit
// extended precision and R rounds to nearest with an exact half going to the
// even neighbour, so that widths match those of the form's original layout
// to the pixel (W = 145 gives 66 and 29, since the extended 0.3 lies just
// above 0.3).
#pragma once

namespace zorkan {

struct ColumnWidths {
  int name;
  int phone;
  friend bool operator==(const ColumnWidths&, const ColumnWidths&) = default;
};

ColumnWidths ColumnWidthsFor(int gridWidth);

// The widths with the phone column widened to at least `minPhone`; the name
// column gives way by as much (down to nothing), so that the two together
// keep their width.
ColumnWidths WithPhoneAtLeast(ColumnWidths widths, int minPhone);

}  // namespace zorkan
