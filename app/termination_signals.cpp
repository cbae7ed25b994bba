/*
 * Carries SIGTERM and SIGINT into the Qt event loop. OnSignal writes the signal's number to a
 * non-blocking pipe, whose notifier runs readPipe, which emits terminationRequested outside the
 * handler. The pipe and the saved handlers are shared by the process, so one object at a time
 * holds them.
 */
#include "termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

namespace zorkan {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The pipe: [0] read by the event loop, [1] written by the handler.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[2];

void OnSignal(int signal) {
  // The write may change errno under the code this handler interrupted.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a request to end; nothing is lost by dropping
  // this one.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
  errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  // A second object gets no notifier, so its destructor leaves the first one's handlers and pipe
  // alone.
  if (g_pipe[0] >= 0) return;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
  struct sigaction action {};
  action.sa_handler = &OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &g_previous[i]);
}

TerminationSignals::~TerminationSignals() {
  if (notifier_ == nullptr) return;
  // Handlers go back before the pipe closes, or OnSignal could write to a closed descriptor.
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &g_previous[i], nullptr);
  delete notifier_;
  notifier_ = nullptr;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::readPipe() {
  unsigned char numbers[64];
  const ssize_t count = ::read(g_pipe[0], numbers, sizeof numbers);
  // Repeats within one read merge: SIGINT, SIGINT, SIGTERM emits twice. A failed read gives -1 and
  // skips the loop.
  bool seen[2] = {false, false};
  for (ssize_t i = 0; i < count; ++i) {
    for (int k = 0; k < 2; ++k) {
      if (numbers[i] == kSignals[k] && !seen[k]) {
        seen[k] = true;
        emit terminationRequested(kSignals[k]);
      }
    }
  }
}

}  // namespace zorkan
