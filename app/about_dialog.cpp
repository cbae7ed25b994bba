#include "about_dialog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app_config.h"
#include "ui_texts.h"

namespace zorkan {

namespace {

// A centred label that opens `url` when clicked.
QLabel* LinkLabel(QWidget* parent, const QString& name, const QString& text, const QString& url) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignCenter);
  label->setCursor(Qt::PointingHandCursor);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPixelSize(12);
  font.setUnderline(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, QColor(0, 0, 128));  // navy
  label->setPalette(palette);
  label->setToolTip(url);
  label->setProperty("url", url);
  return label;
}

// Opens the "url" of a label it watches when the label is clicked.
class LinkOpener : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      QDesktopServices::openUrl(QUrl(watched->property("url").toString()));
      return true;
    }
    return false;
  }
};

}  // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fadeInTimer_(new QTimer(this)),
      fadeOutTimer_(new QTimer(this)) {
  setObjectName("AboutBox");
  setWindowTitle(texts::aboutTitle());
  setWindowIcon(QIcon(QStringLiteral(":/images/zorkan.svg")));
  setFixedSize(312, 140);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
  setPalette(palette);
  QFont font = this->font();
  font.setPixelSize(11);
  setFont(font);

  createLabels();

  auto* ok = new QPushButton(texts::okButton(), this);
  ok->setObjectName("OKButton");
  ok->setGeometry(119, 108, 75, 25);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &AboutDialog::fadeOut);

  fadeInTimer_->setObjectName("Timer1");
  fadeInTimer_->setInterval(2);
  connect(fadeInTimer_, &QTimer::timeout, this, &AboutDialog::fadeInStep);
  fadeOutTimer_->setObjectName("Timer2");
  fadeOutTimer_->setInterval(2);
  connect(fadeOutTimer_, &QTimer::timeout, this, &AboutDialog::fadeOutStep);
  setOpacityLevel(kStartOpacity);
}

void AboutDialog::createLabels() {
  // Outer bevel lowered, inner bevel raised.
  auto* outer = new QFrame(this);
  outer->setObjectName("Panel1");
  outer->setGeometry(8, 8, 297, 89);
  outer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* panel = new QFrame(outer);
  panel->setGeometry(1, 1, 295, 87);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);

  auto* product = new QLabel(texts::appTitle(), outer);
  product->setObjectName("ProductName");
  product->setGeometry(0, 5, 297, 24);
  product->setAlignment(Qt::AlignCenter);
  QFont bold = font();
  bold.setPixelSize(21);
  bold.setBold(true);
  product->setFont(bold);
  QPalette palette = product->palette();
  palette.setColor(QPalette::WindowText, palette.color(QPalette::Active, QPalette::Highlight));
  product->setPalette(palette);

  auto* version = new QLabel(QStringLiteral(ZORKAN_VERSION_LINE), outer);
  version->setObjectName("Version");
  version->setGeometry(8, 35, 281, 13);
  version->setAlignment(Qt::AlignCenter);

  auto* opener = new LinkOpener(this);
  const QString mail = QStringLiteral(ZORKAN_MAIL_ADDRESS);
  QLabel* web = LinkLabel(outer, "Label2", QStringLiteral(ZORKAN_WEB_TEXT), QStringLiteral(ZORKAN_WEB_ADDRESS));
  QLabel* email = LinkLabel(outer, "Label1", texts::mailPrefix() + mail, QStringLiteral("mailto:") + mail);
  web->setGeometry(8, 51, 281, 13);
  email->setGeometry(8, 67, 281, 13);
  web->installEventFilter(opener);
  email->installEventFilter(opener);
}

void AboutDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fadeInTimer_->start();
}

void AboutDialog::reject() {
  // The close box (and Escape) hide the box at once, without fading.
  fadeInTimer_->stop();
  fadeOutTimer_->stop();
  QDialog::reject();
}

void AboutDialog::fadeOut() {
  fadeOutTimer_->start();
  fadeInTimer_->stop();
}

void AboutDialog::fadeInStep() {
  if (opacity_ >= kFullOpacity) {
    fadeInTimer_->stop();
  } else {
    setOpacityLevel(opacity_ + 1);
  }
}

void AboutDialog::fadeOutStep() {
  if (opacity_ >= 2) {
    setOpacityLevel(opacity_ - 1);
  } else {
    fadeOutTimer_->stop();
    hide();
  }
}

void AboutDialog::setOpacityLevel(int level) {
  opacity_ = level;
  setWindowOpacity(level / 255.0);
  // On X the new opacity is a property request that waits in the client's
  // buffer until something flushes it; between the timer's ticks nothing
  // does until the next input event, and the fade seemed to stall at its
  // first steps. Send it now, so that the fade runs at the timer's pace.
  if (isVisible()) QGuiApplication::sync();
  emit opacityChanged(level);
}

}  // namespace zorkan
