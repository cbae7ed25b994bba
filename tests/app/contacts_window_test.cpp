// Contacts in and out of the window, with Qt Test on the offscreen platform:
// the grid's menu, a drop of a .vcf file, and the summary in Russian.
#include <QAction>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "contacts_transfer.h"
#include "main_window.h"
#include "phone_grid.h"
#include "phonebook.h"
#include "phonebook_model.h"
#include "private_config.h"

namespace zorkan {

// Drives a real MainWindow over a real book file and checks its contacts actions, its drag and
// drop handling and its export. Qt Test calls init before each test and cleanup after it, so each
// gets a new book object and window. The directory is shared by all of them, and slots run in the
// order declared: entries saved by one test are in the book the next one opens, so the drop test,
// which expects exactly two rows, must come before tests that add entries.
class ContactsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { UsePrivateConfigHome(); }
  void init() {
    ForgetWindowMemory();
    QVERIFY(dir_.isValid());
    book_ = std::make_unique<PhoneBook>(dir_.filePath("numera.cds"));
    QVERIFY(book_->open().ok());
    window_ = std::make_unique<MainWindow>(book_.get(), false);
    window_->show();
    transfer_ = window_->findChild<ContactsTransfer*>();
    QVERIFY(transfer_ != nullptr);
    transfer_->setQuiet(true);
  }

  void cleanup() {
    // The window holds a plain pointer to the book, so it goes first. It takes transfer_, its
    // child, with it; init finds the new one.
    window_.reset();
    book_.reset();
  }

  void gridMenuHoldsImportAndExport() {
    const QList<QAction*> actions = window_->grid()->actions();
    QVERIFY(actions.contains(transfer_->importAction()));
    QVERIFY(actions.contains(transfer_->exportAction()));
    QCOMPARE(transfer_->importAction()->text(), QStringLiteral("Импорт контактов…"));
    QCOMPARE(transfer_->exportAction()->text(), QStringLiteral("Экспорт контактов…"));
    // Under this policy Qt builds the context menu from the widget's own actions(), which is why
    // the checks above look there.
    QCOMPARE(window_->grid()->contextMenuPolicy(), Qt::ActionsContextMenu);
  }

  void aDroppedVCardIsImportedAndSummed() {
    const QString file = dir_.filePath("друзья.VCF");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Анна\r\nTEL:1\r\nTEL:2\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Без номера\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Анна\r\nTEL:(1)\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:\xE2\x82\xAC\xE2\x98\x83\r\nTEL:3\r\nEND:VCARD\r\n");
    out.close();

    QMimeData data;
    // One contacts file is enough for the drag to be accepted, its extension in capitals too; the
    // .txt beside it adds nothing to the summary. Alone, further down, it is refused.
    data.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir_.filePath("notes.txt"))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    QVERIFY(drop.isAccepted());

    QCOMPARE(window_->model()->rowCount(), 2);
    QCOMPARE(window_->model()->index(1, 1).data().toString(), QStringLiteral("2"));
    QCOMPARE(transfer_->lastMessage(),
             QStringLiteral("Добавлено: 2. Повторы пропущены: 1. Без телефона: 1. Не сохранено: 1.\n"
                            "Строка 19: «€☃» — символ «☃» (U+2603) нельзя сохранить в Windows-1251."));

    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(dir_.filePath("notes.txt"))});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &refused);
    QVERIFY(!refused.isAccepted());
  }

  void exportWritesWhatTheSearchHidesToo() {
    QVERIFY(book_->addEntry({QStringLiteral("Анна"), QStringLiteral("1")}).applied);
    window_->model()->search(SearchMode::ByName, QStringLiteral("нет такой"));
    QCOMPARE(window_->model()->rowCount(), 0);
    // The name has no extension, and the export is expected to add .vcf.
    transfer_->exportFile(dir_.filePath("out"));
    QFile in(dir_.filePath("out.vcf"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    QVERIFY(in.readAll().contains("FN:\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0\r\n"));
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<PhoneBook> book_;
  std::unique_ptr<MainWindow> window_;
  ContactsTransfer* transfer_ = nullptr;
};

}  // namespace zorkan

QTEST_MAIN(zorkan::ContactsWindowTest)
#include "contacts_window_test.moc"
