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
  ASSERT_EQ(book.Add(AsContactEntries(entries)), "");
  ds::ByteArray saved;
  ASSERT_EQ(book.Save(&saved), "");

  ContactBook again;
  ASSERT_EQ(again.Open(saved), "");
  std::vector<BookEntry> read;
  ASSERT_EQ(again.ReadEntries(&read), "");
  EXPECT_EQ(read, entries);

  // A second import goes after the entries the book holds, in its own order.
  const std::vector<BookEntry> more = {{"Z", "9"}, {"Y", "8"}, {"X", "7"}};
  ASSERT_EQ(again.Add(AsContactEntries(more)), "");
  ASSERT_EQ(again.Save(&saved), "");
  ContactBook third;
  ASSERT_EQ(third.Open(saved), "");
  ASSERT_EQ(third.ReadEntries(&read), "");
  std::vector<BookEntry> all = entries;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(read, all);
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
