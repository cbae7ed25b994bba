// Result codes of the engine. Every operation returns a 32-bit result whose
// low 16 bits are one of these codes; 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ds {

using DSResult = uint32_t;

inline constexpr uint16_t ResultCode(DSResult result) { return static_cast<uint16_t>(result & 0xFFFF); }
inline constexpr bool Succeeded(DSResult result) { return ResultCode(result) == 0; }

inline constexpr DSResult DS_OK = 0;

inline constexpr DSResult ERR_ROWS_NOT_READY = 0x2103;
inline constexpr DSResult ERR_AT_BEGINNING = 0x2201;
inline constexpr DSResult ERR_AT_END = 0x2202;
inline constexpr DSResult ERR_RECORD_DELETED = 0x2204;
inline constexpr DSResult ERR_NO_CURRENT_RECORD = 0x2205;
inline constexpr DSResult ERR_RECORD_NOT_FOUND = 0x2206;
inline constexpr DSResult ERR_OBJECT_NOT_FOUND = 0x2208;
inline constexpr DSResult ERR_NO_MEMORY = 0x2501;
inline constexpr DSResult ERR_KEY_VIOLATION = 0x2601;
inline constexpr DSResult ERR_VALUE_REQUIRED = 0x2604;
inline constexpr DSResult ERR_MASTER_HAS_DETAILS = 0x2606;
inline constexpr DSResult ERR_FIELD_BLANK = 0x260C;
inline constexpr DSResult ERR_OUT_OF_RANGE = 0x2701;
inline constexpr DSResult ERR_INVALID_PARAMETER = 0x2702;
inline constexpr DSResult ERR_NO_SUCH_INDEX = 0x270D;
inline constexpr DSResult ERR_INVALID_FIELD_TYPE = 0x2710;
inline constexpr DSResult ERR_NAME_NOT_UNIQUE = 0x2719;
inline constexpr DSResult ERR_BAD_BLOB_HANDLE = 0x272E;
inline constexpr DSResult ERR_INDEX_IN_USE = 0x2733;
inline constexpr DSResult ERR_EMPTY_FIELD_NAME = 0x2736;
inline constexpr DSResult ERR_READ_ONLY_FIELD = 0x2906;
inline constexpr DSResult ERR_NOT_APPLICABLE = 0x2A04;
inline constexpr DSResult ERR_NOT_INDEXED = 0x2A05;
inline constexpr DSResult ERR_DATA_READ_ONLY = 0x2A0B;
inline constexpr DSResult ERR_INDEX_READ_ONLY = 0x2A0F;
inline constexpr DSResult ERR_TYPE_MISMATCH = 0x2E5F;
inline constexpr DSResult ERR_CONSTRAINT_FAILED = 0x2EAE;
inline constexpr DSResult ERR_NOT_SUPPORTED = 0x3001;
inline constexpr DSResult ERR_DELTA_EMPTY = 0x4001;
inline constexpr DSResult ERR_NOTHING_TO_UNDO = 0x4002;
inline constexpr DSResult ERR_NO_METADATA = 0x4003;
inline constexpr DSResult ERR_NOT_PARTIAL = 0x4004;
inline constexpr DSResult ERR_PACKET_MISMATCH = 0x4005;
inline constexpr DSResult ERR_BLOB_NOT_FETCHED = 0x4009;
inline constexpr DSResult ERR_DETAILS_NOT_FETCHED = 0x400A;
inline constexpr DSResult ERR_NO_MASTER_RECORD = 0x400B;
inline constexpr DSResult ERR_LINK_NOT_UNIQUE = 0x400C;
inline constexpr DSResult ERR_UPDATE_ORDER = 0x400D;
inline constexpr DSResult ERR_NO_CASCADE = 0x400E;
inline constexpr DSResult ERR_NO_AGGREGATE = 0x400F;
inline constexpr DSResult ERR_XML_FIELD_TYPE = 0x4010;
inline constexpr DSResult ERR_XML_DELAYED_FETCH = 0x4011;
// A blank or unchanged value that XML, which leaves both out, would load back
// in the other state.
inline constexpr DSResult ERR_XML_NULL_STATE = 0x4012;

// The result QueryInterface gives for an interface the object does not have.
inline constexpr DSResult E_NO_INTERFACE = 0x80004002;

// The name of a result as written here ("ERR_AT_END", "DS_OK"), or nullptr
// for a result that is none of these.
const char* ResultCodeName(DSResult result);

// The engine's message for a code, or nullptr when the code has none.
const char* MessageForCode(uint16_t code);

// Size of the text places that GetErrorText fills: at most 127 characters and
// the terminating NUL.
inline constexpr size_t kErrorTextSize = 128;

// Copies the message of `code` into `text` (at most 127 characters, always
// NUL-terminated). A code without a message gives ERR_OBJECT_NOT_FOUND and an
// empty text; no text place gives 0.
DSResult CopyErrorText(DSResult code, char* text);

}  // namespace ds
