// The state byte every stored record carries: which version of a record it
// is and whether it still counts.
#pragma once

#include <cstdint>

namespace ds {

// RecordState bits, one byte per stored record.
enum RecordStateBits : uint8_t {
  RS_SUPERSEDED = 0x01,
  RS_DELETED = 0x02,
  RS_INSERTED = 0x04,
  RS_MODIFIED = 0x08,
  RS_DISCARDED = 0x20,
  RS_NOT_CURRENT = RS_SUPERSEDED | RS_DELETED | RS_DISCARDED,
};
inline constexpr uint8_t kDefinedStateBits = RS_SUPERSEDED | RS_DELETED | RS_INSERTED | RS_MODIFIED | RS_DISCARDED;

inline bool IsCurrentState(uint8_t state) { return (state & RS_NOT_CURRENT) == 0; }

}  // namespace ds
