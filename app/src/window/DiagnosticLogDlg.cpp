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
constexpr std::size_t kMaxUtf8Bytes = static_cast<std::size_t>(CDiagnosticLogDlg::kMaxKeptCharacters) * 4;

// A cut at position keeps a surrogate pair together.
qsizetype CutPoint(const QString& text, qsizetype position) {
  if (position > 0 && position < text.size() && text.at(position).isLowSurrogate()) {
    ++position;
  }
  return position;
}

}  // namespace

CDiagnosticLogDlg::CDiagnosticLogDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Diagnostic Log"));
  setModal(false);
  resize(kWidth, kHeight);

  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName(QStringLiteral("1013"));
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);

  clear_ = new QPushButton(QStringLiteral("Clear Logs"), this);
  clear_->setObjectName(QStringLiteral("1017"));
  clear_->setAutoDefault(false);
  connect(clear_, &QPushButton::clicked, this, [this] { OnClickedClearLogs(); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(clear_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edit_, 1);
  layout->addLayout(buttons);
}

CDiagnosticLogDlg::~CDiagnosticLogDlg() = default;

QString CDiagnosticLogDlg::CleanText(std::string_view text) {
  QString clean = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (QChar& c : clean) {
    const char16_t u = c.unicode();
    if (u == u'\r' || u == u'\n' || u == u'\t') {
      continue;
    }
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
    clean = clean.mid(CutPoint(clean, clean.size() - kMaxKeptCharacters));
  }
  if (QThread::currentThread() == thread()) {
    Flush();  // what other threads handed over comes first
    Append(clean);
    ShowText();
    return;
  }
  bool queue = false;
  {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    pendingCharacters_ += clean.size();
    pending_.push_back(std::move(clean));
    // A flood drops the oldest waiting texts: the window could not keep
    // them anyway.
    while (pendingCharacters_ > kMaxKeptCharacters && pending_.size() > 1) {
      pendingCharacters_ -= pending_.front().size();
      pending_.pop_front();
    }
    queue = !std::exchange(flushQueued_, true);
  }
  if (queue) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          Flush();
          ShowText();
        },
        Qt::QueuedConnection);
  }
}

void CDiagnosticLogDlg::Flush() {
  std::deque<QString> texts;
  {
    std::lock_guard<std::mutex> guard(pendingMutex_);
    texts.swap(pending_);
    pendingCharacters_ = 0;
    flushQueued_ = false;
  }
  for (const QString& text : texts) {
    Append(text);
  }
}

void CDiagnosticLogDlg::Append(const QString& text) {
  kept_ += text;
  if (++appendCount_ >= kHalvingAppends) {
    appendCount_ = 0;
    kept_.remove(0, CutPoint(kept_, kept_.size() / 2));
  }
  if (kept_.size() > kMaxKeptCharacters) {
    kept_.remove(0, CutPoint(kept_, kept_.size() - kMaxKeptCharacters));
  }
}

void CDiagnosticLogDlg::ShowText() {
  edit_->setPlainText(kept_);
  edit_->moveCursor(QTextCursor::End);
  edit_->ensureCursorVisible();
  edit_->viewport()->update();
}

void CDiagnosticLogDlg::OnClickedClearLogs() {
  Flush();
  kept_.clear();
  appendCount_ = 0;
  edit_->clear();
  edit_->viewport()->update();
}

QString CDiagnosticLogDlg::Text() const { return kept_; }
