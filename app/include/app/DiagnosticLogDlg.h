// The "Diagnostic Log" window: every SIP packet sent and received and the
// STUN notices, as the engine reports them. It is modeless and starts
// hidden; closing it only hides it.
//
// AppendText may be called from any thread: the text is cleaned of control
// characters (all but CR, LF and tab) and handed to the window thread, which
// appends it in the order each thread gave it. The kept text is bounded:
// every 100th append drops its first half, and it never holds more than
// kMaxKeptCharacters (the oldest text goes first).
#pragma once

#include <QDialog>
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

class QPlainTextEdit;
class QPushButton;

class CDiagnosticLogDlg : public QDialog {
 public:
  // Every this many appends the first half of the kept text is dropped.
  static constexpr int kHalvingAppends = 100;
  // The most characters the window keeps, and the most waiting to be shown.
  static constexpr qsizetype kMaxKeptCharacters = 256 * 1024;

  explicit CDiagnosticLogDlg(QWidget* parent = nullptr);
  ~CDiagnosticLogDlg() override;

  // Safe from any thread; the caller stops appending before it destroys the
  // window.
  void AppendText(const std::string& text);
  // "Clear Logs": empties the text and restarts the append count.
  void OnClickedClearLogs();
  // The kept text (window thread).
  QString Text() const;

  // What AppendText shows of a text: control characters other than CR, LF
  // and tab are replaced by U+FFFD; invalid UTF-8 shows as U+FFFD too.
  static QString CleanText(std::string_view text);

 private:
  // Appends one text on the window thread.
  void Append(const QString& text);
  // Takes the texts handed over by other threads and shows them.
  void Flush();
  void ShowText();

  QPlainTextEdit* edit_ = nullptr;
  QPushButton* clear_ = nullptr;
  QString kept_;
  int appendCount_ = 0;

  // Texts from other threads waiting for the window thread.
  std::mutex pendingMutex_;
  std::deque<QString> pending_;
  qsizetype pendingCharacters_ = 0;
  bool flushQueued_ = false;
};
