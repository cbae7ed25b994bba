// TerminationSignals: SIGTERM and SIGINT end the program the way "Выход"
// does, with the pending edit posted and the book saved. A signal handler
// may do next to nothing safely, so it only writes the signal's number into
// a pipe; the event loop watches the pipe's other end and emits
// `terminationRequested` on the window's thread, where the usual quit runs.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace zorkan {

class TerminationSignals : public QObject {
  Q_OBJECT

 public:
  // Installs the handlers; only one object may exist at a time.
  explicit TerminationSignals(QObject* parent = nullptr);
  // Puts back the handlers that were there before.
  ~TerminationSignals() override;

  bool installed() const { return notifier_ != nullptr; }

 signals:
  // SIGTERM or SIGINT arrived (once per signal, however many came at once).
  void terminationRequested(int signal);

 private:
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zorkan
