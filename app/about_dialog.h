// AboutBox: product name, version line and two links. It fades in each
// time it is shown (Timer1) and fades out from wherever it stands when OK is
// pressed (Timer2); the title bar's close box hides it at once and leaves the
// opacity as it was, so the next showing fades in from there.
#pragma once

#include <QDialog>

class QTimer;

namespace zorkan {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  // The opacity the box starts with (of 255).
  static constexpr int kStartOpacity = 1;
  static constexpr int kFullOpacity = 255;

  explicit AboutDialog(QWidget* parent = nullptr);

  int opacityLevel() const { return opacity_; }

 signals:
  void opacityChanged(int level);

 public slots:
  // Starts the fade-out from the present opacity.
  void fadeOut();
  // The close box and Escape: hides the box at once, without fading.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void createLabels();
  void fadeInStep();
  void fadeOutStep();
  void setOpacityLevel(int level);

  QTimer* fadeInTimer_;
  QTimer* fadeOutTimer_;
  int opacity_ = kStartOpacity;
};

}  // namespace zorkan
