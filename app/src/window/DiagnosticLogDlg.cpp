/*
 * Shows a non-modal log window fed from any thread. AppendText cleans and trims the text and adds
 * it to kept_ under mutex_. On the window thread it then redraws at once; from any other thread it
 * queues a single OnTextArrived. That call redraws at most once per kRedrawInterval and leaves the
 * rest to the single-shot timer. Redraw appends only the text past shownLength_, unless the front
 * of kept_ was cut, in which case it replaces the whole view.
 */
#include "app/DiagnosticLogDlg.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>

#include <utility>

namespace {

// The window's size, about what the dialog template gives.
constexpr int kWidth = 543;
constexpr int kHeight = 439;
constexpr char16_t kReplacement = u'\uFFFD';
// The most bytes the largest kept text can take, at four UTF-8 bytes per character.
constexpr std::size_t kMaxUtf8Bytes = static_cast<std::size_t>(CDiagnosticLogDlg::kMaxKeptCharacters) * 4;

// A cut at position keeps a surrogate pair together.
qsizetype CutPoint(const QString& text, qsizetype position) {
  // Cutting at a low surrogate moves the cut one place on, so the pair is dropped whole. Example:
  // with a pair at 2 and 3, a cut at 3 becomes 4, and the text kept never starts with a lone low
  // half.
  if (position > 0 && position < text.size() && text.at(position).isLowSurrogate()) {
    ++position;
  }
  return position;
}

}  // namespace

CDiagnosticLogDlg::CDiagnosticLogDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Diagnostic Log"));
  // Non-modal, so the main window stays usable while the log is open.
  setModal(false);
  resize(kWidth, kHeight);

  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("1013"));
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // New text is added to the end of what is shown: nothing to undo.
  edit_->setUndoRedoEnabled(false);

  clear_ = new QPushButton(QStringLiteral("Clear Logs"), this);
  clear_->setObjectName(QStringLiteral("1017"));
  // Without auto-default, Enter in the dialog does not clear the logs.
  clear_->setAutoDefault(false);
  connect(clear_, &QPushButton::clicked, this, [this] { OnClickedClearLogs(); });

  redrawTimer_.setSingleShot(true);
  connect(&redrawTimer_, &QTimer::timeout, this, [this] {
    // A hidden window skips the redraw; showEvent redraws everything when it is shown.
    if (isVisible()) {
      Redraw();
    }
  });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(clear_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_, 1);
  layout->addLayout(buttons);
}

CDiagnosticLogDlg::~CDiagnosticLogDlg() = default;

QString CDiagnosticLogDlg::CleanText(std::string_view text) {
  // Invalid or cut UTF-8, such as a tail that starts inside a character, turns into replacement
  // characters.
  QString clean = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (QChar& c : clean) {
    const char16_t u = c.unicode();
    if (u == u'\r' || u == u'\n' || u == u'\t') {
      continue;
    }
    // Other control characters, such as escape, become U+FFFD, while line breaks and tabs are
    // kept.
    if (c.category() == QChar::Other_Control) {
      c = QChar(kReplacement);
    }
  }
  return clean;
}

void CDiagnosticLogDlg::AppendText(const std::string& text) {
  // No character takes more than four bytes: the end of a huge text is
  // enough to fill the window.
  std::string_view tail(text);
  if (tail.size() > kMaxUtf8Bytes) {
    tail.remove_prefix(tail.size() - kMaxUtf8Bytes);
  }
  QString clean = CleanText(tail);
  if (clean.size() > kMaxKeptCharacters) {
    // After cleaning the text can still be too long, so only its last kMaxKeptCharacters are kept,
    // with the cut moved off any low surrogate.
    clean = clean.mid(CutPoint(clean, clean.size() - kMaxKeptCharacters));
  }
  // thread() is the thread the dialog lives in; only that thread may touch the text widget.
  const bool windowThread = QThread::currentThread() == thread();
  bool queue = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    Append(clean);
    // However many texts come before the window thread gets to them, one
    // hand-over tells it of them all.
    queue = !windowThread && !std::exchange(arrivalQueued_, true);
  }
  if (windowThread) {
    if (isVisible()) {
      Redraw();
    }
  } else if (queue) {
    // Queued into the dialog's thread, where OnTextArrived reads whatever has piled up by then.
    QMetaObject::invokeMethod(this, [this] { OnTextArrived(); }, Qt::QueuedConnection);
  }
}

void CDiagnosticLogDlg::Append(const QString& text) {
  kept_ += text;
  qsizetype cut = 0;
  // Every kHalvingAppends appends, the front half is dropped, whatever the size. Example: 1000
  // kept characters become 500.
  if (++appendCount_ >= kHalvingAppends) {
    appendCount_ = 0;
    cut = CutPoint(kept_, kept_.size() / 2);
    kept_.remove(0, cut);
  }
  if (kept_.size() > kMaxKeptCharacters) {
    const qsizetype more = CutPoint(kept_, kept_.size() - kMaxKeptCharacters);
    kept_.remove(0, more);
    cut += more;
  }
  // Once the front has been cut, the view no longer starts where kept_ does, so the next redraw
  // replaces it whole.
  if (cut > 0) {
    shownIsFront_ = false;
  }
}

void CDiagnosticLogDlg::OnTextArrived() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The flag is cleared before anything is drawn, so texts arriving from now on queue a fresh
    // call.
    arrivalQueued_ = false;
  }
  // A hidden window draws nothing: showing it draws what is kept then.
  if (!isVisible() || redrawTimer_.isActive()) {
    return;
  }
  const auto since = Clock::now() - lastRedraw_;
  if (since >= kRedrawInterval) {
    Redraw();
  } else {
    // Waits out the rest of the interval, rounded up so the timer never fires early. Example: an
    // interval of 100 ms with 30.5 ms gone waits 70 ms.
    redrawTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(kRedrawInterval - since));
  }
}

void CDiagnosticLogDlg::Redraw() {
  redrawTimer_.stop();
  lastRedraw_ = Clock::now();
  QString text;
  bool whole = false;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // The text is taken under the lock; the widget is changed after the lock is released.
    whole = !shownIsFront_;
    text = whole ? kept_ : kept_.mid(shownLength_);
    shownLength_ = kept_.size();
    shownIsFront_ = true;
  }
  // Nothing new since the last redraw.
  if (!whole && text.isEmpty()) {
    return;
  }
  ++redraws_;
  if (whole) {
    edit_->setPlainText(text);
  } else {
    // Inserting at the end through a cursor adds the text as it is, without starting a new
    // paragraph.
    QTextCursor end(edit_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
  }
  edit_->moveCursor(QTextCursor::End);
  edit_->ensureCursorVisible();
  edit_->viewport()->update();
}

void CDiagnosticLogDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Catches up on everything kept while the window was hidden, whether or not the timer is
  // running.
  Redraw();
}

void CDiagnosticLogDlg::OnClickedClearLogs() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    kept_.clear();
    appendCount_ = 0;
    shownLength_ = 0;
    // Shown length 0 with a true front means the next redraw appends the new text from its start.
    shownIsFront_ = true;
  }
  redrawTimer_.stop();
  edit_->clear();
  edit_->viewport()->update();
}

QString CDiagnosticLogDlg::Text() const {
  // Returns a copy taken under the lock, so any thread may call it.
  std::lock_guard<std::mutex> guard(mutex_);
  return kept_;
}
