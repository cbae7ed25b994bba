/*
 * Prints the rows of a packet file that pass a filter, or an aggregate over the whole file or for
 * each group. Both commands load the file into an engine dataset, attach a cursor, describe the
 * fields and translate the user's text into an expression blob for the cursor. The text is first
 * converted from UTF-8 to Windows-1251, the code page of the field names. Output is gathered in
 * one string and written only after the walk has ended normally, so a failure midway prints no
 * partial result.
 */
#include "tools/select_command.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/code_page.h"
#include "base/result_codes.h"
#include "cursor/class_factory.h"
#include "cursor/ids_cursor.h"
#include "dataset/ids_base.h"
#include "dataset/type_mapping.h"
#include "expr/case_tables.h"
#include "expr/filter_text.h"
#include "packet/packet_format.h"
#include "tools/listing_output.h"
#include "tools/packet_listing.h"
#include "tools/tool_support.h"

namespace ds {

namespace {

// Blob values read through the cursor, for printing.
class CursorBlobs {
 public:
  // The cursor is borrowed and must outlive this object.
  explicit CursorBlobs(IDSCursor* cursor) : cursor_(cursor) {}
  // Each call overwrites the same buffer, so bytes() must be used before the next Read, and only
  // after one that returned true.
  bool Read(const uint8_t* record, uint32_t fieldNumber) {
    uint32_t size = 0;
    if (cursor_->BlobSize(record, fieldNumber, &size) != DS_OK) return false;
    bytes_.assign(size, 0);
    // Goes in as the room available and comes back as the bytes read, to which the buffer is then
    // cut.
    uint32_t count = size;
    if (size > 0 && cursor_->ReadBlob(record, fieldNumber, 0, &count, bytes_.data()) != DS_OK) return false;
    bytes_.resize(count);
    return true;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  IDSCursor* cursor_;
  std::vector<uint8_t> bytes_;
};

// The number of the field named `name` (Windows-1251), matched without
// regard to case; 0 when there is none.
uint32_t FieldNamed(const std::vector<FieldDescriptor>& fields, const std::string& name) {
  for (const FieldDescriptor& field : fields) {
    // A name may fill its array with no terminator, so the search for its end is bounded.
    const size_t length = strnlen(field.FieldName, sizeof field.FieldName);
    if (length != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < length && same; ++i) {
      same = UpperCase1251(static_cast<uint8_t>(field.FieldName[i])) == UpperCase1251(static_cast<uint8_t>(name[i]));
    }
    if (same) return field.FieldNumber;
  }
  // Field numbers start at 1, which leaves 0 free to mean none.
  return 0;
}

// One field's value as a packet value, so that it prints as dump prints it.
std::string FieldJson(const FieldDescriptor& field, const uint8_t* record, CursorBlobs& blobs) {
  const uint8_t flag = record[field.NullOffset];
  // Tested before the flag is used, so a nested field prints this even when blank.
  if (field.FieldType == FT_NESTED_TABLE) return "{\"nested\":true}";
  uint32_t typeWord = 0;
  // A type that has no packet counterpart prints as null.
  if (PacketTypeWordFor(field.FieldType, field.FieldLength, field.Units1, &typeWord) != DS_OK) return "null";
  ListedValue value;
  value.state = flag == NF_BLANK ? VS_BLANK : flag == NF_UNCHANGED ? VS_UNCHANGED : VS_VALUE;
  const uint8_t* data = record + field.FieldOffset;
  if (value.state == VS_VALUE) {
    if (field.FieldType == FT_BLOB) {
      if (!blobs.Read(record, field.FieldNumber)) {
        // Marks a blob that could not be read; ValuePrinter shows a negative length of a variable
        // type as undelivered instead of failing the row.
        value.length = -1;
      } else {
        value.bytes.assign(blobs.bytes().begin(), blobs.bytes().end());
      }
    } else if (field.FieldType == FT_STRING) {
      // The text ends at its first zero byte or, when it fills the field, at the field's length.
      value.bytes.assign(data, data + strnlen(reinterpret_cast<const char*>(data), field.FieldLength));
    } else if (field.FieldType == FT_WIDE_STRING || field.FieldType == FT_VARBYTES) {
      uint16_t count = 0;
      std::memcpy(&count, data, 2);
      // The data starts with a 2-byte count of bytes, capped here so that a wrong one cannot read
      // into the next field. With a field length of 22, a count of 30 gives 20 bytes.
      const size_t bytes = std::min<size_t>(count, field.FieldLength - 2);
      value.bytes.assign(data + 2, data + 2 + bytes);
    } else if (!IsVariable(typeWord)) {
      // Takes the smaller of the packet's size and the record's, to stay inside the field.
      value.bytes.assign(data, data + std::min<size_t>(TypeSize(typeWord), field.FieldLength));
    }
    // Keeps the -1 of an unread blob; any other value gets its byte count.
    value.length = value.length < 0 ? value.length : static_cast<int32_t>(value.bytes.size());
  }
  return ValueJson(typeWord, value);
}

}  // namespace

int SelectRows(const std::string& path, const std::string& filterText, unsigned options,
               const std::string& orderField) {
  ByteArray packet;
  std::string error;
  if (!ReadWholeFile(path, &packet, &error)) return Fail(error);
  Ref<IDSBase> dataset;
  DSResult rc = CreateEngineObject(CLSID_Dataset, IID_IDSBase, &dataset);
  if (rc != DS_OK) return Fail(MessageFor(rc, nullptr));
  rc = dataset->LoadPacket(&packet, true);
  if (rc != DS_OK) return Fail(path + ": " + MessageFor(rc, dataset.get()));
  Ref<IDSCursor> cursor;
  rc = CreateEngineObject(CLSID_Cursor, IID_IDSCursor, &cursor);
  if (rc == DS_OK) rc = cursor->Attach(dataset.get());
  DatasetInfo info{};
  if (rc == DS_OK) rc = cursor->DescribeCursor(&info);
  // info starts zeroed, so after a failure above this is simply empty and the rc test below
  // reports the error.
  std::vector<FieldDescriptor> fields(info.FieldCount);
  if (rc == DS_OK) rc = cursor->DescribeFields(fields.data());
  if (rc != DS_OK) return Fail(path + ": " + MessageFor(rc, dataset.get()));

  std::string text;
  if (!AppendUtf8AsWindows1251(filterText, &text)) return Fail("filter: text that is not UTF-8 or not in Windows-1251");
  std::vector<uint8_t> blob;
  FilterTextError textError;
  // Needs the described fields, so it cannot run before the packet is loaded.
  if (!TranslateFilterText(text, options, fields, &blob, &textError)) {
    return Fail("filter, position " + std::to_string(textError.position) + ": " + textError.message);
  }
  uint32_t filterId = 0;
  rc = cursor->AttachExprFilter(blob.data(), static_cast<uint32_t>(blob.size()), &filterId);
  if (rc != DS_OK) return Fail("filter: " + MessageFor(rc, dataset.get()));
  if (!orderField.empty()) {
    std::string name;
    // A name that cannot be converted counts as one that no field has.
    const uint32_t field = AppendUtf8AsWindows1251(orderField, &name) ? FieldNamed(fields, name) : 0;
    if (field == 0) return Fail("--order: no field named " + orderField);
    rc = cursor->OrderByFields(1, &field, nullptr, nullptr);
    if (rc != DS_OK) return Fail("--order " + orderField + ": " + MessageFor(rc, dataset.get()));
  }

  CursorBlobs blobs(cursor.get());
  // One buffer serves every row; FieldJson copies what it needs before the next read.
  std::vector<uint8_t> record(info.RecordSize);
  std::string out;
  rc = cursor->ToStart();
  // ToStart stands before the first row, so each pass steps before it reads, and a set without
  // rows ends at once. The loop leaves its last code in rc: ERR_AT_END is the normal end and
  // anything else is reported below.
  while (rc == DS_OK && (rc = cursor->Step(1)) == DS_OK) {
    rc = cursor->ReadCurrent(record.data());
    if (rc != DS_OK) break;
    out.push_back('[');
    bool first = true;
    for (const FieldDescriptor& field : fields) {
      if (!first) out.push_back(',');
      first = false;
      out += FieldJson(field, record.data(), blobs);
    }
    out += "]\n";
  }
  if (rc != ERR_AT_END) return Fail(path + ": " + MessageFor(rc, dataset.get()));
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Flushing here lets a failed write, such as to a full disk, show in the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

namespace {

// Loads the packet at `path` into a dataset with a cursor on it.
DSResult OpenPacket(const std::string& path, Ref<IDSBase>* dataset, Ref<IDSCursor>* cursor,
                    std::vector<FieldDescriptor>* fields, DatasetInfo* info, std::string* error) {
  ByteArray packet;
  // The code only signals failure; the caller prints *error, which ReadWholeFile has filled.
  if (!ReadWholeFile(path, &packet, error)) return ERR_NOT_APPLICABLE;
  DSResult rc = CreateEngineObject(CLSID_Dataset, IID_IDSBase, dataset);
  if (rc == DS_OK) rc = (*dataset)->LoadPacket(&packet, true);
  if (rc == DS_OK) rc = CreateEngineObject(CLSID_Cursor, IID_IDSCursor, cursor);
  if (rc == DS_OK) rc = (*cursor)->Attach(dataset->get());
  if (rc == DS_OK) rc = (*cursor)->DescribeCursor(info);
  // DescribeFields writes one descriptor per field, so the vector must have its full size first.
  if (rc == DS_OK) fields->resize(info->FieldCount);
  if (rc == DS_OK) rc = (*cursor)->DescribeFields(fields->data());
  if (rc != DS_OK) *error = path + ": " + MessageFor(rc, dataset->get());
  return rc;
}

// The aggregate's value at the cursor as JSON, laid out as a one-field record.
std::string AggregateJson(IDSCursor* cursor, uint32_t id, const FieldDescriptor& described, CursorBlobs& blobs,
                          DSResult* rc) {
  // Recasts the described result as the only field of a small record, so that FieldJson can print
  // it like any other. The value sits at offset 0 and its null flag right after it: a length of 8
  // makes a record of 9 bytes with the flag at 8.
  FieldDescriptor field = described;
  field.FieldOffset = 0;
  field.NullOffset = field.FieldLength;
  std::vector<uint8_t> record(size_t{field.FieldLength} + 1, 0);
  *rc = cursor->ReadAggregate(id, record.data(), &record[field.NullOffset]);
  // On failure the text is empty, so callers must test *rc before using it.
  return *rc == DS_OK ? FieldJson(field, record.data(), blobs) : std::string();
}

}  // namespace

int AggregateRows(const std::string& path, const std::string& expressionText, const std::string& groupField) {
  Ref<IDSBase> dataset;
  Ref<IDSCursor> cursor;
  std::vector<FieldDescriptor> fields;
  DatasetInfo info{};
  std::string error;
  if (OpenPacket(path, &dataset, &cursor, &fields, &info, &error) != DS_OK) return Fail(error);

  // Level 0 aggregates over the whole set; level 1 over each value of the index's single key
  // field.
  uint32_t level = 0;
  uint32_t group = 0;
  if (!groupField.empty()) {
    std::string name;
    group = AppendUtf8AsWindows1251(groupField, &name) ? FieldNamed(fields, name) : 0;
    if (group == 0) return Fail("--group: no field named " + groupField);
    // Groups need an order every cursor shares: one of the group field.
    IndexDescriptor order{};
    std::snprintf(order.Name, sizeof order.Name, "AGGREGATE_GROUPS");
    order.KeyFieldCount = 1;
    order.KeyFields[0] = group;
    // The index is defined on the dataset and then selected by name on the cursor, both before the
    // aggregate is attached at level 1.
    DSResult rc = dataset->DefineIndex(&order);
    if (rc == DS_OK) rc = cursor->SelectIndex(order.Name);
    if (rc != DS_OK) return Fail("--group " + groupField + ": " + MessageFor(rc, dataset.get()));
    level = 1;
  }
  std::string text;
  if (!AppendUtf8AsWindows1251(expressionText, &text))
    return Fail("expression: text that is not UTF-8 or not in Windows-1251");
  std::vector<uint8_t> blob;
  FilterTextError textError;
  if (!TranslateFilterText(text, 0, fields, &blob, &textError)) {
    return Fail("expression, position " + std::to_string(textError.position) + ": " + textError.message);
  }
  uint32_t id = 0;
  DSResult rc = cursor->AttachAggregate(level, static_cast<uint32_t>(blob.size()), blob.data(), &id);
  FieldDescriptor described{};
  // Gives the result's type and length, which AggregateJson needs to size its record.
  if (rc == DS_OK) rc = cursor->DescribeAggregate(id, &described);
  if (rc != DS_OK) return Fail("expression: " + MessageFor(rc, dataset.get()));

  CursorBlobs blobs(cursor.get());
  std::string out;
  if (level == 0) {
    // rc is tested before out is printed, so the bare line break left by a failure is never shown.
    out = AggregateJson(cursor.get(), id, described, blobs, &rc) + "\n";
    if (rc != DS_OK) return Fail(path + ": " + MessageFor(rc, dataset.get()));
  } else {
    std::vector<uint8_t> record(info.RecordSize);
    rc = cursor->ToStart();
    // Moves a whole group at a time, so each group gives one line; the first call after ToStart
    // reaches the first group.
    while (rc == DS_OK && (rc = cursor->SkipGroup(1)) == DS_OK) {
      rc = cursor->ReadCurrent(record.data());
      if (rc != DS_OK) break;
      const std::string value = AggregateJson(cursor.get(), id, described, blobs, &rc);
      if (rc != DS_OK) break;
      // Each line is the group's value, then the aggregate, such as ["A",12]. Field numbers start
      // at 1, so field 3 is fields[2].
      out.append("[")
          .append(FieldJson(fields[group - 1], record.data(), blobs))
          .append(",")
          .append(value)
          .append("]\n");
    }
    if (rc != ERR_AT_END) return Fail(path + ": " + MessageFor(rc, dataset.get()));
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace ds
