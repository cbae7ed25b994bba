/*
 * Checks the lookups from a result code to its message and to its name, and how object creation
 * refuses bad input. The message is fetched two ways, copied into the caller's buffer and returned
 * directly, and both must agree. A failed call is judged by its returned code and by what it
 * leaves in the output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/result_codes.h"
#include "cursor/class_factory.h"

namespace ds {
namespace {

TEST(ErrorText, CopiesTheMessageOfACode) {
  char text[kErrorTextSize];
  EXPECT_EQ(CopyErrorText(ERR_PACKET_MISMATCH, text), DS_OK);
  EXPECT_STREQ(text, "Mismatch in datapacket.");
  // Only the low 16 bits name the code.
  EXPECT_EQ(CopyErrorText(0x00014005, text), DS_OK);
  EXPECT_STREQ(text, "Mismatch in datapacket.");
}

TEST(ErrorText, CodeWithoutMessageGivesObjectNotFoundAndEmptyText) {
  char text[kErrorTextSize];
  // Filled beforehand so that the empty text below proves the failed lookup clears the buffer
  // instead of leaving it untouched.
  std::strcpy(text, "stale");
  EXPECT_EQ(CopyErrorText(ERR_ROWS_NOT_READY, text), ERR_OBJECT_NOT_FOUND);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(CopyErrorText(0x1234, text), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(CopyErrorText(ERR_AT_END, nullptr), DS_OK);
}

TEST(ErrorText, EveryMessageFitsAndEndsTheWayTheTableWritesIt) {
  const uint16_t codes[] = {0x2201, 0x2202, 0x2204, 0x2205, 0x2206, 0x2208, 0x2501, 0x2601, 0x2604, 0x2606, 0x260C,
                            0x2701, 0x2702, 0x270D, 0x2710, 0x2719, 0x272E, 0x2733, 0x2736, 0x2906, 0x2A04, 0x2A05,
                            0x2A0B, 0x2A0F, 0x2E5F, 0x2EAE, 0x3001, 0x4001, 0x4002, 0x4003, 0x4004, 0x4005, 0x4009,
                            0x400A, 0x400B, 0x400C, 0x400D, 0x400E, 0x400F, 0x4010, 0x4011, 0x4012};
  for (uint16_t code : codes) {
    char text[kErrorTextSize];
    ASSERT_EQ(CopyErrorText(code, text), DS_OK) << std::hex << code;
    EXPECT_EQ(std::string(text), MessageForCode(code));
    // Strictly less, because the terminating zero needs a place in the buffer too.
    EXPECT_LT(std::strlen(text), kErrorTextSize);
  }
  EXPECT_STREQ(MessageForCode(0x2736), "Field name can't be null, datapacket may be corrupted");
  EXPECT_STREQ(MessageForCode(0x400D), "Special case: wrong order of updates for fly-away!");
}

TEST(ClassFactory, UnknownClassAndNullOutAreRefused) {
  // A non-null start value shows that the refusal itself sets the pointer to null.
  void* object = reinterpret_cast<void*>(1);
  Guid unknown{};
  EXPECT_EQ(CreateEngineObject(unknown, IID_IEngineObject, &object), ERR_OBJECT_NOT_FOUND);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CreateEngineObject(CLSID_Dataset, IID_IEngineObject, nullptr), ERR_INVALID_PARAMETER);
}

TEST(ResultCodeName, NamesAResultAsTheHeaderWritesIt) {
  EXPECT_STREQ(ResultCodeName(ERR_AT_END), "ERR_AT_END");
  EXPECT_STREQ(ResultCodeName(E_NO_INTERFACE), "E_NO_INTERFACE");
  EXPECT_EQ(ResultCodeName(0x1234), nullptr);
}

}  // namespace
}  // namespace ds
