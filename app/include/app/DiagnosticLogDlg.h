// The "Diagnostic Log" window: every SIP packet sent and received and the
// STUN notices, as the engine reports them. It is modeless and starts
// hidden; closing it only hides it.
//
// AppendText may be called from any thread: the text is cleaned of control
// characters (all but CR, LF and tab) and appended at once, under a lock,
// to the kept text, in the order the appends come. The kept text is
// bounded: every 100th append drops its first half, and it never holds more
// than kMaxKeptCharacters (the oldest text goes first).
//
// What the window shows is drawn on the window thread, and only while the
// window is shown: appends from other threads hand over at most one pending
// redraw at a time, however fast they come, and a shown window redraws at
// most once every kRedrawInterval, adding only the new text to what it
// shows unless the front of the kept text has been dropped since. An append
// on the window thread itself shows at once.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

class QPlainTextEdit;
class QPushButton;

class CDiagnosticLogDlg : public QDialog {
 public:
  // Every this many appends the first half of the kept text is dropped.
  static constexpr int kHalvingAppends = 100;
  // The most characters the window keeps.
  static constexpr qsizetype kMaxKeptCharacters = 256 * 1024;
  // While texts keep coming, a shown window redraws no more often than this.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};

  explicit CDiagnosticLogDlg(QWidget* parent = nullptr);
  ~CDiagnosticLogDlg() override;

  // Safe from any thread; the caller stops appending before it destroys the
  // window.
  void AppendText(const std::string& text);
  // "Clear Logs": empties the text and restarts the append count.
  void OnClickedClearLogs();
  // The kept text; safe from any thread.
  QString Text() const;
  // How many times the window has drawn the text (window thread).
  int RedrawCount() const { return redraws_; }

  // What AppendText shows of a text: control characters other than CR, LF
  // and tab are replaced by U+FFFD; invalid UTF-8 shows as U+FFFD too.
  static QString CleanText(std::string_view text);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  using Clock = std::chrono::steady_clock;

  // Appends one text to the kept text; the lock is held.
  void Append(const QString& text);
  // On the window thread, after appends from other threads.
  void OnTextArrived();
  // Brings what the window shows up to the kept text (window thread).
  void Redraw();

  QPlainTextEdit* edit_ = nullptr;
  QPushButton* clear_ = nullptr;
  QTimer redrawTimer_;
  Clock::time_point lastRedraw_{};
  int redraws_ = 0;

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  QString kept_;
  int appendCount_ = 0;
  // The edit shows the first shownLength_ characters of the kept text,
  // unless the front of the kept text has been dropped since it was drawn.
  qsizetype shownLength_ = 0;
  bool shownIsFront_ = true;
  bool arrivalQueued_ = false;
};
