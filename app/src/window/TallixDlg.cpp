#include "app/TallixDlg.h"

#include "app/AboutDlg.h"
#include "app/DiagnosticLogDlg.h"
#include "app/LogonDialog.h"
#include "parser/SIPURI.h"
#include "platform/Thread.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// Texts from the engine that the window shows: one line, without control
// characters, of a bounded length.
constexpr int kMaxShownText = 256;

QString Shown(const std::string& text) {
  QString out;
  for (const QChar c : QString::fromStdString(text)) {
    if (out.size() >= kMaxShownText) {
      break;
    }
    if (!c.isNonCharacter() && c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line &&
        c.category() != QChar::Separator_Paragraph) {
      out += c;
    }
  }
  return out;
}

struct ButtonDigit {
  const char* name;
  const char* digit;
};

constexpr ButtonDigit kDigitButtons[] = {
    {"one", "1"},   {"two", "2"},   {"three", "3"}, {"four", "4"}, {"five", "5"},  {"six", "6"},
    {"seven", "7"}, {"eight", "8"}, {"nine", "9"},  {"zero", "0"}, {"star", "*"}, {"pound", "#"},
};

// The digit keys name their buttons in this order, from 0.
constexpr const char* kDigitKeyButtons[] = {"zero", "one", "two",   "three", "four",
                                            "five", "six", "seven", "eight", "nine"};

}  // namespace

CTallixDlg::CTallixDlg(const Tlx::SoftPhoneOptions& options, QWidget* parent)
    : CSkinDialog(parent),
      Tlx::SoftPhoneInterface(options),
      logon_(std::make_unique<CLogonDialog>(this, this)),
      log_(std::make_unique<CDiagnosticLogDlg>(this)) {
  setFocusPolicy(Qt::StrongFocus);
  callTimer_.setSingleShot(true);
  callTimer_.setInterval(kCallTimerPeriod);
  QObject::connect(&callTimer_, &QTimer::timeout, this, [this] { OnCallTimerTick(); });
}

CTallixDlg::~CTallixDlg() {
  // The engine goes while the window still stands: its last reports are
  // queued to a live object and dropped with it.
  RunQuitRoad();
}

QString CTallixDlg::FindSkinFile() {
  const QString local = QDir::current().absoluteFilePath(QString::fromLatin1(kSkinFile));
  if (QFileInfo::exists(local)) {
    return local;
  }
#ifdef TALLIX_SOURCE_TREE
  const QString source = QDir(QStringLiteral(TALLIX_SOURCE_TREE)).absoluteFilePath(QString::fromLatin1(kSkinFile));
  if (QFileInfo::exists(source)) {
    return source;
  }
#endif
  return QString();
}

void CTallixDlg::OnInitDialog() {
  systemMenu_ = new QMenu(this);
  QAction* about = systemMenu_->addAction(QString::fromLatin1(kAboutItem));
  // Like a command from the system menu: handled once the menu has closed.
  QObject::connect(about, &QAction::triggered, this, [this] { ShowAbout(); }, Qt::QueuedConnection);
  SetMenu(systemMenu_);

  SetSkinPath(FindSkinFile());
  setWindowTitle(QString::fromLatin1(kTitle));
  CSkinDialog::OnInitDialog();
  SetProgressValue(kVolumeBar, kVolumeMax);
  closing_ = false;
  // Keys go to the window itself: its controls take no focus.
  setFocus();
  // The logon waits until the window is on the screen.
  QTimer::singleShot(0, this, [this] { StartLogon(); });
}

void CTallixDlg::StartLogon() {
  if (quitDone_) {
    return;
  }
  logon_->LoadSettings();
  if (logon_->GetAutoLogon()) {
    logon_->StartInitialize();
  } else if (RunLogonDialog() != QDialog::Accepted) {
    Quit();
  }
}

int CTallixDlg::RunLogonDialog() {
  return logon_->exec();
}

QString CTallixDlg::LabelText(const QString& name) const {
  const CSkinLabel* label = FindLabel(name);
  return label == nullptr ? QString() : label->LabelText();
}

// ---- Buttons and keys

void CTallixDlg::OnButtonClick(const QString& name) {
  const bool register_ = name == QLatin1String("register");
  const bool quit = name == QLatin1String("quit");
  const bool minimize = name == QLatin1String("minimize");
  // Logging on again and leaving work before the engine is ready too, so
  // that a failed start can be mended or left.
  if (!ready_ && !register_ && !quit && !minimize) {
    return;
  }
  SetLabelText(kMessageLabel, QString());
  StopDialTone();

  const auto digit = std::find_if(std::begin(kDigitButtons), std::end(kDigitButtons),
                                  [&](const ButtonDigit& b) { return name == QLatin1String(b.name); });
  if (digit != std::end(kDigitButtons)) {
    PressDigit(QString::fromLatin1(digit->digit));
  } else if (name == QLatin1String("call")) {
    if (GetCallState() == Idle) {
      if (dialled_.isEmpty()) {
        StartDialTone();
      } else {
        PlaceCall(dialled_);
      }
    } else if (!outgoing_) {
      AnswerCall();
    }
  } else if (name == QLatin1String("redial")) {
    if (GetCallState() == Idle && !lastNumber_.isEmpty()) {
      dialled_ = lastNumber_;
      PlaceCall(lastNumber_);
    }
  } else if (name == QLatin1String("hangup")) {
    dialled_.clear();
    caller_.clear();
    HangUp();
  } else if (name == QLatin1String("clear")) {
    dialled_.chop(1);
  } else if (register_) {
    OnRegisterButton();
  } else if (quit) {
    Quit();
    return;
  } else if (minimize) {
    showMinimized();
  } else if (name == QLatin1String("volumeup")) {
    StepVolume(kVolumeStep);
  } else if (name == QLatin1String("volumedown")) {
    StepVolume(-kVolumeStep);
  }
  ShowNumber();
  setFocus();
}

void CTallixDlg::ShowNumber() {
  if (caller_.isEmpty()) {
    SetLabelText(kPhoneLabel, dialled_);
  } else if (dialled_.isEmpty()) {
    SetLabelText(kPhoneLabel, caller_);
  } else {
    SetLabelText(kPhoneLabel, caller_ + QLatin1Char(' ') + dialled_);
  }
}

void CTallixDlg::PlaceCall(const QString& number) {
  lastNumber_ = number;
  SetState(kCallingText);
  SetLabelText(kTimerLabel, kZeroTime);
  outgoing_ = true;
  MakeCall(lastNumber_.toStdString());
}

void CTallixDlg::PressDigit(const QString& digit) {
  dialled_ += digit;
  if (GetCallState() == Established) {
    SendDTMF(digit.toStdString(), kDTMFMilliseconds);
  } else {
    PlayKeyTone(digit.toStdString());
  }
}

void CTallixDlg::PlayKeyTone(const std::string& digit) {
  std::erase_if(keyTones_, [](const std::unique_ptr<plat::Thread>& t) { return t->IsTerminated(); });
  // One thread per key; the lock keeps their tones from overlapping.
  auto thread = plat::Thread::Create(
      [this, digit] {
        std::lock_guard lock(keyToneLock_);
        PlayDTMFTones(digit);
      },
      "Key Tone");
  if (thread) {
    keyTones_.push_back(std::move(thread));
  }
}

void CTallixDlg::WaitForKeyTones() {
  for (auto& thread : keyTones_) {
    thread->WaitForTermination();
  }
  keyTones_.clear();
}

void CTallixDlg::StepVolume(int step) {
  const int volume = std::clamp(GetProgressValue(kVolumeBar) + step, 0, kVolumeMax);
  SetProgressValue(kVolumeBar, volume);
  OnProgressChanged(kVolumeBar);
}

void CTallixDlg::OnRegisterButton() {
  Unregister();
  logon_->LoadSettings();
  RunLogonDialog();
}

void CTallixDlg::keyPressEvent(QKeyEvent* event) {
  // Every key stays here: Escape does not close the window, Enter presses
  // no default button, Tab moves no focus.
  event->accept();
  const int key = event->key();
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    OnButtonClick(QString::fromLatin1(kDigitKeyButtons[key - Qt::Key_0]));
  } else if (key == Qt::Key_NumberSign) {
    OnButtonClick(QStringLiteral("pound"));
  } else if (key == Qt::Key_Asterisk) {
    OnButtonClick(QStringLiteral("star"));
  } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
    dialled_ = HistoryStep(key == Qt::Key_Up ? +1 : -1);
    ShowNumber();
  } else if (key == Qt::Key_Backspace) {
    OnButtonClick(QStringLiteral("clear"));
  } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    OnButtonClick(QStringLiteral("call"));
  }
}

QString CTallixDlg::HistoryStep(int direction) {
  const auto history = GetCallHistory(kHistorySize);
  const int count = static_cast<int>(history.size());
  // The history is read afresh each time and may have shrunk.
  historyIndex_ = std::clamp(historyIndex_, 0, std::max(count - 1, 0));
  const int next = historyIndex_ + direction;
  if (next < 0 || next >= count) {
    // At either end the step stops; the other direction still works.
    return dialled_;
  }
  historyIndex_ = next;
  const QString text = DialTextOf(history[static_cast<std::size_t>(next)].second);
  return text.isEmpty() ? dialled_ : text;
}

QString CTallixDlg::DialTextOf(const std::string& historyEntry) {
  SIPParser::SIPURI uri;
  uri.Parse(historyEntry);
  std::string text = uri.GetHost();
  if (!text.empty() && !uri.GetPort().empty()) {
    text += ":" + uri.GetPort();
  }
  if (!uri.GetUser().empty()) {
    text = text.empty() ? uri.GetUser() : uri.GetUser() + "@" + text;
  }
  return Shown(text);
}

void CTallixDlg::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    OnLabelDblClick(kDialogName);
  }
  CSkinDialog::mouseDoubleClickEvent(event);
}

void CTallixDlg::OnLabelDblClick(const QString&) {
  log_->showNormal();
  log_->raise();
}

void CTallixDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

// ---- The quit road

void CTallixDlg::Quit() {
  RunQuitRoad();
  QDialog::done(0);
}

void CTallixDlg::done(int result) {
  RunQuitRoad();
  QDialog::done(result);
}

void CTallixDlg::RunQuitRoad() {
  if (quitDone_) {
    return;
  }
  quitDone_ = true;
  closing_ = true;
  StopCallTimer();
  // A logon step still running uses the engine: it finishes first.
  logon_->WaitForLogon();
  WaitForKeyTones();
  HangUp();
  Unregister();
  Shutdown();
}

// ---- The engine's reports

void CTallixDlg::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void CTallixDlg::OnSoundSystemInitialised(const std::string&, const std::string&) {
  Post([this] { SetState(kSoundInitText); });
}

void CTallixDlg::OnSIPInitialised(const std::string&) {
  Post([this] {
    ready_ = true;
    SetState(kSIPInitText);
  });
}

void CTallixDlg::OnSIPInitialiseError(int, const std::string&) {
  Post([this] { SetState(kSIPInitErrorText); });
}

void CTallixDlg::EndCall(const QString& reason) {
  StopCallTimer();
  StopRingBackTone();
  SetState(reason);
  if (!caller_.isEmpty()) {
    caller_.clear();
    ShowNumber();
  }
}

void CTallixDlg::OnCallFailed(int, const std::string& reason) {
  Post([this, text = Shown(reason)] { EndCall(text); });
}

void CTallixDlg::OnCallAnswered(const std::string&) {
  Post([this] {
    StartCallTimer();
    SetState(kConnectedText);
  });
}

void CTallixDlg::OnCallConnected(const std::string&) {
  Post([this] {
    StartCallTimer();
    SetState(kConnectedText);
  });
}

void CTallixDlg::OnCallCleared(const std::string& reason) {
  Post([this, text = Shown(reason)] { EndCall(text); });
}

void CTallixDlg::OnRegistrationError(int, const std::string&) {
  Post([this] { SetState(kRegistrationErrorText); });
}

void CTallixDlg::OnRegistered(const std::string&) {
  Post([this] { SetState(kRegisteredText); });
}

void CTallixDlg::OnUnregistered(const std::string&) {
  Post([this] { SetState(kLogoutText); });
}

void CTallixDlg::OnIncomingCall(const std::string& caller) {
  Post([this, text = Shown(caller)] {
    SetLabelText(kTimerLabel, kZeroTime);
    SetState(kIncomingText);
    // The caller takes the place of what was dialled before: "call" now
    // answers, and once the call is over it dials nothing left behind.
    dialled_.clear();
    caller_ = text;
    ShowNumber();
    outgoing_ = false;
  });
}

void CTallixDlg::OnRinging(const std::string&) {
  Post([this] { SetState(kRingingText); });
}

void CTallixDlg::OnInstantMessage(const std::string&, const std::string&, const std::string&) {}
void CTallixDlg::OnUserAgentEventA(const std::string&, const std::string&) {}
void CTallixDlg::OnUserAgentEventB(const std::string&, const std::string&) {}

void CTallixDlg::OnLogOutgoing(const std::string& text) {
  // The log window takes texts from any thread and tells its own thread of
  // them in one go: a flood of packets never queues one task per packet.
  if (!closing_) {
    log_->AppendText(text);
  }
}

void CTallixDlg::OnLogIncoming(const std::string& text) {
  OnLogOutgoing(text);
}

// ---- The call timer

void CTallixDlg::StartCallTimer() {
  callStart_ = now_();
  callTimer_.start();
}

void CTallixDlg::StopCallTimer() {
  callTimer_.stop();
}

void CTallixDlg::OnCallTimerTick() {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now_() - callStart_);
  SetLabelText(kTimerLabel, FormatElapsed(elapsed));
  callTimer_.start();
}

QString CTallixDlg::FormatElapsed(std::chrono::seconds elapsed) {
  const long long total = std::max<long long>(elapsed.count(), 0);
  return QStringLiteral("%1:%2:%3")
      .arg(total / 3600, 2, 10, QLatin1Char('0'))
      .arg(total / 60 % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}
