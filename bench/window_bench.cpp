// What the packet log costs the telephone window's thread: the window's CPU
// time (its own thread only) per 1,000 packet-log entries that the engine
// reports from a transport thread, with the log window hidden (as it is
// unless the user opens it) and shown.
//   burst   the 1,000 entries arrive at once, as in a flood of datagrams;
//   paced   each entry arrives once the window has taken the one before,
//           so nothing can be taken together: the cost of one entry (200
//           entries are timed and the figure scaled to 1,000).
// Each entry is a packet of about 800 characters with the log's frame, as
// the engine reports it. The window runs on the offscreen platform with a
// full engine (never started), in a temporary folder.
// Counters:
//   window_ms_per_1000   window-thread CPU milliseconds per 1,000 entries
#include "app/DiagnosticLogDlg.h"
#include "app/TallixDlg.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>

#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kEntries = 1000;
// A shown window draws paced entries one at a time, at most ten a second:
// fewer of them are timed and the figure is scaled to 1,000.
constexpr int kPacedEntries = 200;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The window on its own engine, in a temporary working folder.
class Window {
 public:
  Window() : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
    Tlx::SoftPhoneOptions options;
    options.folder = dir_.path().toStdString();
    options.keyPath = dir_.filePath(QStringLiteral("secret.key")).toStdString();
    dialog_ = std::make_unique<CTallixDlg>(options);
    edit_ = dialog_->LogWindow()->findChild<QPlainTextEdit*>(QStringLiteral("1013"));
  }
  ~Window() {
    dialog_.reset();
    QCoreApplication::processEvents();
    QDir::setCurrent(previous_);
  }

  CTallixDlg& Dialog() { return *dialog_; }
  CDiagnosticLogDlg& Log() { return *dialog_->LogWindow(); }

  // Whether the entry with this mark has reached the log, and, when the log
  // window is shown, its screen.
  bool Delivered(const QString& mark) {
    if (!Log().Text().endsWith(mark)) {
      return false;
    }
    if (!Log().isVisible()) {
      return true;
    }
    // The text ends with a line break: its last line is the empty block.
    const QTextBlock last = edit_->document()->lastBlock();
    return last.previous().text() + QLatin1Char('\n') == QString(mark).remove(QLatin1Char('\r'));
  }

  // Runs the window's events until the mark has arrived; the window
  // thread's CPU seconds spent.
  double RunUntil(const QString& mark) {
    const double start = ThreadCpuSeconds();
    // What was handed over runs first, then the window waits for more.
    QCoreApplication::processEvents();
    while (!Delivered(mark)) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return ThreadCpuSeconds() - start;
  }

 private:
  QTemporaryDir dir_;
  QString previous_;
  std::unique_ptr<CTallixDlg> dialog_;
  QPlainTextEdit* edit_ = nullptr;
};

std::string Packet() {
  std::string packet =
      "----------------0:01:02.345----------------\r\n"
      "INVITE sip:bob@tallix.test SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK0123456789abcdef0123456789abcdef;rport\r\n"
      "Max-Forwards: 70\r\n"
      "From: <sip:alice@tallix.test>;tag=8f2c1d9e\r\n"
      "To: <sip:bob@tallix.test>\r\n"
      "Call-ID: 3a7b9c1d2e4f60718293a4b5c6d7e8f9@127.0.0.1\r\n"
      "CSeq: 4711 INVITE\r\n"
      "Contact: <sip:alice@127.0.0.1:5060>\r\n"
      "User-Agent: Tallix\r\n"
      "Content-Type: application/sdp\r\n"
      "Content-Length: 301\r\n"
      "\r\n"
      "v=0\r\n"
      "o=- 1234567890 1234567890 IN IP4 127.0.0.1\r\n"
      "s=KVX RTP Session\r\n"
      "c=IN IP4 127.0.0.1\r\n"
      "t=0 0\r\n"
      "m=audio 10000 RTP/AVP 3 0 8 101\r\n"
      "a=rtpmap:3 GSM/8000\r\n"
      "a=rtpmap:0 PCMU/8000\r\n"
      "a=rtpmap:8 PCMA/8000\r\n"
      "a=rtpmap:101 telephone-event/8000\r\n"
      "a=fmtp:101 0-15\r\n"
      "a=sendrecv\r\n";
  return packet;
}

std::string Mark(long n) { return "X-Entry: " + std::to_string(n) + "\r\n"; }

void SetUpLog(Window& window, bool shown) {
  if (shown) {
    window.Log().show();
  }
  // A log already holding what a few hundred packets leave.
  const std::string packet = Packet();
  long n = 0;
  std::thread([&] {
    for (; n < 250; ++n) {
      window.Dialog().OnLogIncoming(packet + Mark(n));
    }
  }).join();
  window.RunUntil(QString::fromStdString(Mark(n - 1)));
}

void BM_LogBurst(benchmark::State& state) {
  const bool shown = state.range(0) != 0;
  Window window;
  SetUpLog(window, shown);
  const std::string packet = Packet();
  long next = 1000000;
  double total = 0;
  for (auto _ : state) {
    const long first = next;
    std::thread([&] {
      for (long n = first; n < first + kEntries; ++n) {
        window.Dialog().OnLogIncoming(packet + Mark(n));
      }
    }).join();
    next += kEntries;
    const double seconds = window.RunUntil(QString::fromStdString(Mark(next - 1)));
    total += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["window_ms_per_1000"] = total * 1000.0 / static_cast<double>(state.iterations());
}

void BM_LogPaced(benchmark::State& state) {
  const bool shown = state.range(0) != 0;
  Window window;
  SetUpLog(window, shown);
  const std::string packet = Packet();

  // One transport thread hands over one entry each time the window asks.
  std::mutex mutex;
  std::condition_variable wake;
  long asked = 0;
  long handed = 0;
  bool stop = false;
  std::thread transport([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || asked > handed; });
      if (stop) {
        return;
      }
      const long n = handed;
      lock.unlock();
      window.Dialog().OnLogIncoming(packet + Mark(n));
      lock.lock();
      handed = n + 1;
      wake.notify_all();
    }
  });

  long next = 2000000;
  {
    std::lock_guard lock(mutex);
    asked = handed = next;
  }
  double total = 0;
  for (auto _ : state) {
    double seconds = 0;
    for (int i = 0; i < kPacedEntries; ++i) {
      {
        std::unique_lock lock(mutex);
        asked = next + 1;
        wake.notify_all();
        wake.wait(lock, [&] { return handed == asked; });
      }
      seconds += window.RunUntil(QString::fromStdString(Mark(next)));
      ++next;
    }
    seconds *= static_cast<double>(kEntries) / kPacedEntries;
    total += seconds;
    state.SetIterationTime(seconds);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
    wake.notify_all();
  }
  transport.join();
  state.counters["window_ms_per_1000"] = total * 1000.0 / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_LogBurst)->ArgName("shown")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LogPaced)->ArgName("shown")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The benchmarks need the application object, which must be gone before
// the process's exit handlers run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
