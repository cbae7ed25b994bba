// Check constraints and default values: the "DAE..." attributes, their
// checks on stored records and on single field values, the pending message,
// default values in a blanked record, and their life across saving, loading
// and changes of the field list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cursor/cursor_fixture.h"
#include "dataset/dataset_fixture.h"
#include "expr/filter_text.h"
#include "packet/packet_format.h"

namespace ds {
namespace {

using testing::Field;
using testing::NewCursor;
using testing::NewDataset;
using testing::PhoneBookFields;

constexpr uint32_t kBytesValue = 0x4B0002;  // bytes with a 2-byte length in front
constexpr char kStandardText[] = "Record or field constraint failed.";

// A check or default as a dataset takes it: the 9-byte frame (message length
// with its NUL, target field, mark flag), the message, then the blob of
// `text`. An empty message travels as length 0.
std::vector<uint8_t> Framed(const char* text, const std::string& message, int32_t target = 0, uint8_t mark = 0) {
  std::vector<uint8_t> blob;
  FilterTextError error;
  EXPECT_TRUE(TranslateFilterText(text, 0, {}, &blob, &error)) << text << ": " << error.message;
  const int32_t length = message.empty() ? 0 : static_cast<int32_t>(message.size() + 1);
  std::vector<uint8_t> bytes(9 + length + blob.size());
  std::memcpy(bytes.data(), &length, 4);
  std::memcpy(bytes.data() + 4, &target, 4);
  bytes[8] = mark;
  std::memcpy(bytes.data() + 9, message.c_str(), length);
  std::copy(blob.begin(), blob.end(), bytes.begin() + 9 + length);
  return bytes;
}

DSResult SetExpression(DSBASE* dataset, const char* attribute, const std::vector<uint8_t>& bytes) {
  return dataset->SetAttribute(0, attribute, kBytesValue, static_cast<uint32_t>(bytes.size()), bytes.data());
}

std::string ErrorText(DSBASE* dataset) {
  char text[kErrorTextSize] = {};
  EXPECT_EQ(dataset->GetErrorText(ERR_CONSTRAINT_FAILED, text), DS_OK);
  return text;
}

class Constraints : public ::testing::Test {
 protected:
  void SetUp() override { Define(dataset.get()); }

  static void Define(DSBASE* target) {
    auto fields = PhoneBookFields();
    ASSERT_EQ(target->DefineFields(2, fields.data(), "numera"), DS_OK);
  }

  // Blanks a record and writes NAME and PHONE (nullptr: left unset).
  static std::vector<uint8_t> Entry(DSCursor* cursor, DSBASE* target, const char* name, const char* phone) {
    std::vector<uint8_t> record(target->recordSize());
    EXPECT_EQ(cursor->BlankRecord(record.data()), DS_OK);
    if (name != nullptr) {
      EXPECT_EQ(cursor->WriteField(record.data(), 1, name), DS_OK);
    }
    if (phone != nullptr) {
      EXPECT_EQ(cursor->WriteField(record.data(), 2, phone), DS_OK);
    }
    return record;
  }

  DSResult Add(DSBASE* target, const char* name, const char* phone) {
    Ref<DSCursor> cursor = NewCursor(target);
    return cursor->AddRecord(Entry(cursor.get(), target, name, phone).data());
  }

  Ref<DSBASE> dataset = NewDataset();
};

// Posting a record that breaks "PHONE <> ''" fails with the check's message
// and leaves slots, indexes and log as they were; with PROP_NO_CONSTRAINTS it
// goes through. Covers inserts, logged edits and edits in place.
TEST_F(Constraints, RecordCheckRefusesABreakingPostWithItsOwnMessage) {
  ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_X", Framed("PHONE <> ''", "A phone number is needed")), DS_OK);
  ASSERT_EQ(Add(dataset.get(), "Anna", "123"), DS_OK);

  struct Case {
    const char* what;
    bool logging;
    bool edit;  // ReplaceCurrent of the one record, else AddRecord
  } cases[] = {
      {"add", true, false},
      {"logged edit", true, true},
      {"edit in place", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(dataset->SetProperty(PROP_NO_CONSTRAINTS, 0), DS_OK);
    ASSERT_EQ(dataset->SetProperty(PROP_LOG_CHANGES, c.logging ? 1 : 0), DS_OK);
    Ref<DSCursor> cursor = NewCursor(dataset.get());
    std::vector<uint8_t> record = Entry(cursor.get(), dataset.get(), "Boris", "");
    if (c.edit) {
      ASSERT_EQ(cursor->Step(1), DS_OK);
      ASSERT_EQ(cursor->ReadCurrent(record.data()), DS_OK);
      ASSERT_EQ(cursor->WriteField(record.data(), 2, nullptr), DS_OK);
    }
    auto post = [&] { return c.edit ? cursor->ReplaceCurrent(record.data()) : cursor->AddRecord(record.data()); };
    const uint32_t next = dataset->nextRecordNumber();
    const uint32_t logged = dataset->ChangeLogLength();
    const uint32_t current = dataset->currentRecordCount();

    EXPECT_EQ(post(), ERR_CONSTRAINT_FAILED);
    EXPECT_EQ(ErrorText(dataset.get()), "A phone number is needed");
    EXPECT_EQ(ErrorText(dataset.get()), kStandardText);  // the message is handed out once
    EXPECT_EQ(dataset->nextRecordNumber(), next);
    EXPECT_EQ(dataset->ChangeLogLength(), logged);
    EXPECT_EQ(dataset->currentRecordCount(), current);
    uint32_t count = 0;
    ASSERT_EQ(cursor->CountRows(&count), DS_OK);
    EXPECT_EQ(count, current);
    char phone[21] = {};
    uint8_t flag = 0;
    ASSERT_EQ(dataset->GetStoredValue(next - 1, 2, phone, &flag), DS_OK);
    EXPECT_STREQ(phone, "123");

    ASSERT_EQ(dataset->SetProperty(PROP_NO_CONSTRAINTS, 1), DS_OK);
    EXPECT_EQ(post(), DS_OK);
    if (c.logging) {
      ASSERT_EQ(cursor->UndoLatest(false), DS_OK);
    }
  }
}

TEST_F(Constraints, MessagesAreCutAndAnEmptyOneGivesTheStandardText) {
  struct Case {
    std::string message;
    std::string text;
  } cases[] = {
      {"Name is required", "Name is required"},
      {"", kStandardText},
      {std::string(200, 'm'), std::string(126, 'm')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    dataset = testing::NewDataset();
    Define(dataset.get());
    ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_CL", Framed("NAME IS NOT NULL", c.message)), DS_OK);
    EXPECT_EQ(Add(dataset.get(), nullptr, "123"), ERR_CONSTRAINT_FAILED);
    EXPECT_EQ(ErrorText(dataset.get()), c.text);
  }
}

// Each default lands in its field converted to the field's type; a value
// that cannot be converted leaves the field blanked (flag 2), a null value
// makes it blank (flag 1). Defaults are evaluated in the order given.
TEST_F(Constraints, DefaultsFillABlankedRecord) {
  std::vector<FieldDescriptor> fields = {
      Field("TITLE", FT_STRING, 3), Field("SHORT", FT_INT16), Field("RATE", FT_FLOAT),
      Field("BIG", FT_INT16),       Field("COUNT", FT_INT32), Field("NOTE", FT_STRING, 10),
      Field("STAMP", FT_INT64),     Field("LEFT", FT_INT32),  Field("RIGHT", FT_INT32)};
  dataset = testing::NewDataset();
  ASSERT_EQ(dataset->DefineFields(static_cast<uint32_t>(fields.size()), fields.data(), "defaults"), DS_OK);
  struct Case {
    const char* expression;
    int32_t field;
    uint8_t flag;
    std::vector<uint8_t> value;  // the field's bytes when flag is 0
  } cases[] = {
      {"'abcdef'", 1, NF_VALUE, {'a', 'b', 'c', 0}},                               // cut to the field
      {"0 - 2.9", 2, NF_VALUE, {0xFE, 0xFF}},                                      // float to int16, toward zero
      {"7", 3, NF_VALUE, {0, 0, 0, 0, 0, 0, 0x1C, 0x40}},                          // int32 to 7.0
      {"100000", 4, NF_UNCHANGED, {}},                                             // beyond int16
      {"'x'", 5, NF_UNCHANGED, {}},                                                // a string for an integer
      {"TITLE + 'yz'", 6, NF_VALUE, {'a', 'b', 'c', 'y', 'z', 0, 0, 0, 0, 0, 0}},  // TITLE has its default
      {"SHORT + 40000", 7, NF_VALUE, {0x3E, 0x9C, 0, 0, 0, 0, 0, 0}},              // 39998 in float, to int64
      {"LEFT + 1", 9, NF_BLANK, {}},                                               // LEFT is blank: null
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetExpression(dataset.get(), "DAEDEFAULT_X", Framed(c.expression, "", c.field)), DS_OK) << c.expression;
  }
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  std::vector<uint8_t> record(dataset->recordSize(), 0xEE);
  ASSERT_EQ(cursor->BlankRecord(record.data()), DS_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const FieldDescriptor& field = dataset->fields()[c.field - 1];
    EXPECT_EQ(record[field.NullOffset], c.flag);
    if (c.flag != NF_VALUE) {
      EXPECT_EQ(std::vector<uint8_t>(field.FieldLength, 0),
                std::vector<uint8_t>(record.begin() + field.FieldOffset,
                                     record.begin() + field.FieldOffset + field.FieldLength));
      continue;
    }
    EXPECT_EQ(c.value, std::vector<uint8_t>(record.begin() + field.FieldOffset,
                                            record.begin() + field.FieldOffset + field.FieldLength));
  }
  // The defaults travel with the record into the dataset.
  ASSERT_EQ(cursor->AddRecord(record.data()), DS_OK);
  char title[4] = {};
  uint8_t flag = NF_BLANK;
  ASSERT_EQ(dataset->GetStoredValue(1, 1, title, &flag), DS_OK);
  EXPECT_EQ(flag, NF_VALUE);
  EXPECT_STREQ(title, "abc");
}

TEST_F(Constraints, CheckFieldValueTestsTheChecksOfThatFieldAlone) {
  ASSERT_EQ(SetExpression(dataset.get(), "DAEDOMAIN_X", Framed("PHONE LIKE '+%'", "Begin with +", 2)), DS_OK);
  ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_X", Framed("NAME <> PHONE", "Name is not a number")), DS_OK);
  Ref<DSCursor> cursor = NewCursor(dataset.get());
  struct Case {
    uint32_t field;
    const char* value;
    bool constraintsOff;
    DSResult result;
  } cases[] = {
      {2, "+7 495 123", false, DS_OK},
      {2, "8 495 123", false, ERR_CONSTRAINT_FAILED},
      {2, nullptr, false, ERR_CONSTRAINT_FAILED},  // a null value fails LIKE
      {1, "+7", false, DS_OK},                     // NAME has no check of its own
      {2, "8 495 123", true, DS_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.field) + " " + (c.value ? c.value : "null"));
    ASSERT_EQ(dataset->SetProperty(PROP_NO_CONSTRAINTS, c.constraintsOff ? 1 : 0), DS_OK);
    EXPECT_EQ(cursor->CheckFieldValue(c.field, c.value), c.result);
    EXPECT_EQ(ErrorText(dataset.get()), c.result == DS_OK ? kStandardText : "Begin with +");
  }
  EXPECT_EQ(cursor->CheckFieldValue(3, "x"), ERR_OUT_OF_RANGE);
}

// "_X" checks are saved with the dataset and hold again after loading; "_CL"
// ones belong to the dataset that was given them.
TEST_F(Constraints, SavedChecksHoldAfterLoading) {
  ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_X", Framed("PHONE <> ''", "A phone number is needed")), DS_OK);
  ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_CL", Framed("NAME <> 'Anna'", "Not Anna")), DS_OK);
  ASSERT_EQ(Add(dataset.get(), "Boris", "123"), DS_OK);
  ASSERT_EQ(dataset->MergeLog(), DS_OK);
  ByteArray packet;
  ASSERT_EQ(dataset->SavePacket(&packet), DS_OK);

  Ref<DSBASE> loaded = NewDataset();
  ASSERT_EQ(loaded->LoadPacket(&packet, true), DS_OK);
  EXPECT_EQ(loaded->currentRecordCount(), 1u);
  EXPECT_EQ(Add(loaded.get(), "Vera", ""), ERR_CONSTRAINT_FAILED);
  EXPECT_EQ(ErrorText(loaded.get()), "A phone number is needed");
  EXPECT_EQ(Add(loaded.get(), "Anna", "456"), DS_OK);
}

// A constraint that does not compile is refused where it is handed over and
// leaves nothing behind; a packet that carries one does not load.
TEST_F(Constraints, ConstraintsThatDoNotCompileAreRefused) {
  std::vector<uint8_t> truncatedFrame = Framed("PHONE <> ''", "message");
  truncatedFrame.resize(12);
  struct Case {
    const char* what;
    const char* attribute;
    std::vector<uint8_t> bytes;
    DSResult result;
  } cases[] = {
      {"unknown field", "DAERECORD_X", Framed("CITY <> ''", "no city"), ERR_TYPE_MISMATCH},
      {"message past the end", "DAEDOMAIN_CL", truncatedFrame, ERR_TYPE_MISMATCH},
      {"short frame", "DAEDEFAULT_X", {1, 0, 0}, ERR_TYPE_MISMATCH},
      {"string against number", "DAEDEFAULT_CL", Framed("NAME > 1", "", 1), ERR_TYPE_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetExpression(dataset.get(), c.attribute, c.bytes), c.result);
    char name[kAttributeNameSize] = {};
    std::strcpy(name, c.attribute);
    EXPECT_EQ(dataset->FindAttribute(0, 0, name, nullptr, nullptr, nullptr), ERR_OBJECT_NOT_FOUND);
  }
  EXPECT_EQ(Add(dataset.get(), nullptr, nullptr), DS_OK);  // no check was added

  Ref<DSBASE> empty = NewDataset();
  EXPECT_EQ(SetExpression(empty.get(), "DAERECORD_X", Framed("PHONE <> ''", "")), ERR_NOT_APPLICABLE);
}

// A saved check may read a field that is not in the packet (a calculated
// one, appended by the host after loading): the data loads, the check waits
// for the field and holds once it is there, and it is saved as it came.
TEST_F(Constraints, ALoadedCheckOnAMissingFieldWaitsForIt) {
  FieldDescriptor label = Field("LABEL", FT_STRING, 10);
  label.Calculated = 1;
  ASSERT_EQ(dataset->AppendFieldDescriptor(&label), DS_OK);
  ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_X", Framed("LABEL IS NULL", "no label")), DS_OK);
  ASSERT_EQ(Add(dataset.get(), "Anna", "1"), DS_OK);
  ByteArray packet;
  ASSERT_EQ(dataset->SavePacket(&packet), DS_OK);

  Ref<DSBASE> loaded = NewDataset();
  ASSERT_EQ(loaded->LoadPacket(&packet, true), DS_OK);
  EXPECT_EQ(testing::Property(loaded.get(), PROP_RECORD_COUNT), 1u);
  EXPECT_EQ(Add(loaded.get(), "Boris", "2"), DS_OK);  // nothing to check yet
  ByteArray again;
  ASSERT_EQ(loaded->SavePacket(&again), DS_OK);
  const char kName[] = "LABEL";  // only the check names it: calculated fields are not saved
  EXPECT_NE(std::search(again.begin(), again.end(), kName, kName + 5), again.end());

  ASSERT_EQ(loaded->AppendFieldDescriptor(&label), DS_OK);
  Ref<DSCursor> cursor = NewCursor(loaded.get());
  std::vector<uint8_t> record = Entry(cursor.get(), loaded.get(), "Vera", "3");
  ASSERT_EQ(cursor->WriteField(record.data(), 3, "x"), DS_OK);
  EXPECT_EQ(cursor->AddRecord(record.data()), ERR_CONSTRAINT_FAILED);
}

// Appending a field moves the null flags; the checks are compiled again and
// read the right bytes. A calculated field a check reads cannot be dropped.
TEST_F(Constraints, ChecksFollowChangesOfTheFieldList) {
  ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_X", Framed("PHONE <> ''", "A phone number is needed")), DS_OK);
  FieldDescriptor city = Field("CITY", FT_STRING, 30);
  ASSERT_EQ(dataset->AppendFieldDescriptor(&city), DS_OK);
  {
    Ref<DSCursor> cursor = NewCursor(dataset.get());
    std::vector<uint8_t> record = Entry(cursor.get(), dataset.get(), "Anna", "123");
    ASSERT_EQ(cursor->WriteField(record.data(), 3, "Msk"), DS_OK);
    EXPECT_EQ(cursor->AddRecord(record.data()), DS_OK);
    record = Entry(cursor.get(), dataset.get(), "Boris", nullptr);
    ASSERT_EQ(cursor->WriteField(record.data(), 3, "Msk"), DS_OK);
    EXPECT_EQ(cursor->AddRecord(record.data()), ERR_CONSTRAINT_FAILED);
  }

  FieldDescriptor label = Field("LABEL", FT_STRING, 10);
  label.Calculated = 1;
  ASSERT_EQ(dataset->AppendFieldDescriptor(&label), DS_OK);
  ASSERT_EQ(SetExpression(dataset.get(), "DAERECORD_CL", Framed("LABEL IS NULL", "")), DS_OK);
  EXPECT_EQ(dataset->AppendFieldDescriptor(nullptr), ERR_TYPE_MISMATCH);
  EXPECT_EQ(dataset->fieldCount(), 4u);
  EXPECT_EQ(Add(dataset.get(), "Vera", ""), ERR_CONSTRAINT_FAILED);
  EXPECT_EQ(Add(dataset.get(), "Vera", "789"), DS_OK);
}

TEST_F(Constraints, MarkFieldMakesTheTargetRequired) {
  struct Case {
    int32_t target;
    uint8_t mark;
    uint32_t requiredName, requiredPhone;
  } cases[] = {
      {2, 1, 0, FA_REQUIRED},
      {2, 0, 0, 0},
      {0, 1, 0, 0},  // a record-level check names no field
      {9, 1, 0, 0},  // a number past the fields names none either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + "/" + std::to_string(c.mark));
    dataset = testing::NewDataset();
    Define(dataset.get());
    ASSERT_EQ(SetExpression(dataset.get(), "DAEDOMAIN_X", Framed("PHONE <> '0'", "", c.target, c.mark)), DS_OK);
    EXPECT_EQ(dataset->fields()[0].FieldAttributes & FA_REQUIRED, c.requiredName);
    EXPECT_EQ(dataset->fields()[1].FieldAttributes & FA_REQUIRED, c.requiredPhone);
  }
}

}  // namespace
}  // namespace ds
