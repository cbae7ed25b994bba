// A phone book layer on a data file in a fresh temporary directory.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "phonebook.h"

namespace zorkan {

inline void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "(" << entry.name.toStdString() << ", " << entry.phone.toStdString() << ")";
}

namespace testing {

inline QByteArray FileBytes(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return file.readAll();
}

inline void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every entry of an open book, in its current order.
inline std::vector<Entry> Entries(PhoneBook& book) {
  std::vector<Entry> entries;
  Entry entry;
  for (int row = 0; book.entryAt(row, &entry); ++row) entries.push_back(entry);
  EXPECT_EQ(entries.size(), static_cast<size_t>(book.rowCount()));
  return entries;
}

// The entries a fresh start would find in the file at `path`.
inline std::vector<Entry> EntriesInFile(const QString& path) {
  PhoneBook reader(path);
  const Status status = reader.open();
  EXPECT_TRUE(status.ok()) << status.message().toStdString();
  return Entries(reader);  // the reader is dropped without close(), so it writes nothing
}

class BookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("numera.cds");
  }

  // A book opened on `path`, which must open.
  std::unique_ptr<PhoneBook> Open() {
    auto book = std::make_unique<PhoneBook>(path);
    const Status status = book->open();
    EXPECT_TRUE(status.ok()) << status.message().toStdString();
    return book;
  }

  // Adds entries one by one, each posted and saved.
  void Add(PhoneBook& book, std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) {
      const ChangeOutcome outcome = book.addEntry(entry);
      ASSERT_TRUE(outcome.applied && outcome.status.ok()) << outcome.status.message().toStdString();
    }
  }

  QTemporaryDir dir;
  QString path;
};

}  // namespace testing
}  // namespace zorkan
