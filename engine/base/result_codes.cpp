/*
 * Translates result codes to text by scanning two constant tables: one holds messages keyed by the
 * 16-bit code, the other holds constant names keyed by the full 32-bit result. CopyErrorText
 * builds on the message lookup, reducing a result to its low half first and copying the text into
 * the caller's buffer. The tables do not cover the same set: DS_OK and ERR_ROWS_NOT_READY have a
 * name but no message. Nothing here changes at run time, so lookups from several threads need no
 * lock.
 */
#include "base/result_codes.h"

#include <cstring>

namespace ds {

namespace {

// The key is 16 bits wide because the upper half of a result plays no part in choosing a message.
// The text is a string literal, so a pointer handed out stays valid for the whole run and must not
// be freed.
struct CodeMessage {
  uint16_t code;
  const char* message;
};

// The engine's message table, keyed by result code.
constexpr CodeMessage kMessages[] = {
    {0x2201, "At beginning of table."},
    {0x2202, "At end of table."},
    {0x2204, "Record/Key deleted."},
    {0x2205, "No current record."},
    {0x2206, "Could not find record."},
    {0x2208, "Could not find object."},
    {0x2501, "Insufficient memory for this operation."},
    {0x2601, "Key violation."},
    {0x2604, "Field value required."},
    {0x2606, "Cannot delete master record with details."},
    {0x260C, "Field is blank."},
    {0x2701, "Number is out of range."},
    {0x2702, "Invalid parameter."},
    {0x270D, "Index does not exist."},
    {0x2710, "Invalid field type."},
    {0x2719, "Name not unique in this context."},
    {0x272E, "Invalid BLOB handle in record buffer."},
    {0x2733, "Index is being used to order table."},
    {0x2736, "Field name can't be null, datapacket may be corrupted"},
    {0x2906, "Trying to modify read-only field."},
    {0x2A04, "Operation not applicable."},
    {0x2A05, "Data is not indexed."},
    {0x2A0B, "Data is read only."},
    {0x2A0F, "Index is read only."},
    {0x2E5F, "Type mismatch in expression."},
    {0x2EAE, "Record or field constraint failed."},
    {0x3001, "Capability not supported."},
    {0x4001, "Delta is empty."},
    {0x4002, "Nothing to undo."},
    {0x4003, "Datapacket contains no meta data."},
    {0x4004, "Trying to append data to a non-partial dataset."},
    {0x4005, "Mismatch in datapacket."},
    {0x4009, "Blob has not been fetched."},
    {0x400A, "Details has not been fetched."},
    {0x400B, "No corresponding master record found."},
    {0x400C, "Linkfields to detail must be unique."},
    {0x400D, "Special case: wrong order of updates for fly-away!"},
    {0x400E, "Cascaded updates not enabled."},
    {0x400F, "Aggregate was not found."},
    {0x4010, "Fieldtype not supported for XML."},
    {0x4011, "Delayed fetching not supported for XML."},
    {0x4012, "Blank or unchanged value not supported for XML."},
};

// Keyed by all 32 bits, unlike CodeMessage: E_NO_INTERFACE (0x80004002) shares its low half with
// ERR_NOTHING_TO_UNDO (0x4002), and a 16-bit key could not tell their names apart.
struct CodeName {
  DSResult code;
  const char* name;
};

// The name each result code has in this header, for messages and test output.
constexpr CodeName kNames[] = {
    {DS_OK, "DS_OK"},
    {ERR_ROWS_NOT_READY, "ERR_ROWS_NOT_READY"},
    {ERR_AT_BEGINNING, "ERR_AT_BEGINNING"},
    {ERR_AT_END, "ERR_AT_END"},
    {ERR_RECORD_DELETED, "ERR_RECORD_DELETED"},
    {ERR_NO_CURRENT_RECORD, "ERR_NO_CURRENT_RECORD"},
    {ERR_RECORD_NOT_FOUND, "ERR_RECORD_NOT_FOUND"},
    {ERR_OBJECT_NOT_FOUND, "ERR_OBJECT_NOT_FOUND"},
    {ERR_NO_MEMORY, "ERR_NO_MEMORY"},
    {ERR_KEY_VIOLATION, "ERR_KEY_VIOLATION"},
    {ERR_VALUE_REQUIRED, "ERR_VALUE_REQUIRED"},
    {ERR_MASTER_HAS_DETAILS, "ERR_MASTER_HAS_DETAILS"},
    {ERR_FIELD_BLANK, "ERR_FIELD_BLANK"},
    {ERR_OUT_OF_RANGE, "ERR_OUT_OF_RANGE"},
    {ERR_INVALID_PARAMETER, "ERR_INVALID_PARAMETER"},
    {ERR_NO_SUCH_INDEX, "ERR_NO_SUCH_INDEX"},
    {ERR_INVALID_FIELD_TYPE, "ERR_INVALID_FIELD_TYPE"},
    {ERR_NAME_NOT_UNIQUE, "ERR_NAME_NOT_UNIQUE"},
    {ERR_BAD_BLOB_HANDLE, "ERR_BAD_BLOB_HANDLE"},
    {ERR_INDEX_IN_USE, "ERR_INDEX_IN_USE"},
    {ERR_EMPTY_FIELD_NAME, "ERR_EMPTY_FIELD_NAME"},
    {ERR_READ_ONLY_FIELD, "ERR_READ_ONLY_FIELD"},
    {ERR_NOT_APPLICABLE, "ERR_NOT_APPLICABLE"},
    {ERR_NOT_INDEXED, "ERR_NOT_INDEXED"},
    {ERR_DATA_READ_ONLY, "ERR_DATA_READ_ONLY"},
    {ERR_INDEX_READ_ONLY, "ERR_INDEX_READ_ONLY"},
    {ERR_TYPE_MISMATCH, "ERR_TYPE_MISMATCH"},
    {ERR_CONSTRAINT_FAILED, "ERR_CONSTRAINT_FAILED"},
    {ERR_NOT_SUPPORTED, "ERR_NOT_SUPPORTED"},
    {ERR_DELTA_EMPTY, "ERR_DELTA_EMPTY"},
    {ERR_NOTHING_TO_UNDO, "ERR_NOTHING_TO_UNDO"},
    {ERR_NO_METADATA, "ERR_NO_METADATA"},
    {ERR_NOT_PARTIAL, "ERR_NOT_PARTIAL"},
    {ERR_PACKET_MISMATCH, "ERR_PACKET_MISMATCH"},
    {ERR_BLOB_NOT_FETCHED, "ERR_BLOB_NOT_FETCHED"},
    {ERR_DETAILS_NOT_FETCHED, "ERR_DETAILS_NOT_FETCHED"},
    {ERR_NO_MASTER_RECORD, "ERR_NO_MASTER_RECORD"},
    {ERR_LINK_NOT_UNIQUE, "ERR_LINK_NOT_UNIQUE"},
    {ERR_UPDATE_ORDER, "ERR_UPDATE_ORDER"},
    {ERR_NO_CASCADE, "ERR_NO_CASCADE"},
    {ERR_NO_AGGREGATE, "ERR_NO_AGGREGATE"},
    {ERR_XML_FIELD_TYPE, "ERR_XML_FIELD_TYPE"},
    {ERR_XML_DELAYED_FETCH, "ERR_XML_DELAYED_FETCH"},
    {ERR_XML_NULL_STATE, "ERR_XML_NULL_STATE"},
    {E_NO_INTERFACE, "E_NO_INTERFACE"},
};

}  // namespace

// Compares without masking, so 0x00012202 gives nullptr although its low half is ERR_AT_END. A
// constant added to the header needs a row in kNames before it is found here.
const char* ResultCodeName(DSResult result) {
  for (const CodeName& entry : kNames) {
    if (entry.code == result) return entry.name;
  }
  return nullptr;
}

const char* MessageForCode(uint16_t code) {
  for (const CodeMessage& entry : kMessages) {
    if (entry.code == code) return entry.message;
  }
  return nullptr;
}

// The buffer's size is not passed, so a non-null text must have room for kErrorTextSize bytes. For
// ERR_AT_END the lookup finds "At end of table.", copies its 16 characters and puts the NUL at
// text[16].
DSResult CopyErrorText(DSResult code, char* text) {
  if (text == nullptr) return DS_OK;
  const char* message = MessageForCode(ResultCode(code));
  if (message == nullptr) {
    // Success ends here too: code 0 has no row in kMessages, so DS_OK leaves an empty text.
    text[0] = '\0';
    return ERR_OBJECT_NOT_FOUND;
  }
  size_t length = std::strlen(message);
  // Keeps the last byte for the NUL: a message of 130 characters would be cut to 127.
  if (length > kErrorTextSize - 1) length = kErrorTextSize - 1;
  std::memcpy(text, message, length);
  text[length] = '\0';
  return DS_OK;
}

}  // namespace ds
