// A phone book opened for contacts: its entries, an import added as one
// change, and what it saves.
#include "contacts/contact_book.h"

#include <gtest/gtest.h>

#include "contacts/initial_packet.h"

namespace zorkan {
namespace {

TEST(ContactBook, AddsAnImportAndSavesABookThatReadsBackTheSame) {
  ContactBook book;
  ASSERT_EQ(book.Open({}), "");
  EXPECT_EQ(book.nameWidth(), 100u);
  EXPECT_EQ(book.phoneWidth(), 20u);
  const std::vector<BookEntry> entries = {{"Иванов Иван", "+7 916"}, {"Ёлкин", "2"}, {std::string(100, 'n'), "3"}};
  ASSERT_EQ(book.Add(entries), "");
  ds::ByteArray saved;
  ASSERT_EQ(book.Save(&saved), "");

  ContactBook again;
  ASSERT_EQ(again.Open(saved), "");
  std::vector<BookEntry> read;
  ASSERT_EQ(again.ReadEntries(&read), "");
  EXPECT_EQ(read, entries);
}

TEST(ContactBook, RefusesAPacketThatIsNotAPhoneBook) {
  ContactBook book;
  EXPECT_NE(book.Open(ds::ByteArray{1, 2, 3}), "");
  ds::ByteArray cut(kInitialPacket.begin(), kInitialPacket.begin() + 40);
  ContactBook other;
  EXPECT_NE(other.Open(cut), "");
}

}  // namespace
}  // namespace zorkan
