// The softphone's telephone window: a skinned dialog that looks like a
// telephone and, at the same time, the engine's front end. Constructing it
// builds the engine. It turns skin-button clicks and key presses into engine
// operations, shows the dialled number, the call state and a running call
// timer in skin labels, keeps the last number for redial, steps through the
// call history, plays key tones, and ends through its quit road.
//
// The engine reports on its own threads; every report is handed to the
// window's thread in the order it came, and only there touches a widget.
// Packet-log texts go straight to the log window, which takes them from any
// thread and draws them on its own.
// Whatever closes the window (the quit button, the window manager, Cancel
// of the logon dialog at start, deleting the object) hangs up, sends the
// un-REGISTER and shuts the engine down first, so no report outlives it.
#pragma once

#include "app/SkinDialog.h"
#include "engine/SoftPhoneInterface.h"

#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CAboutDlg;
class CDiagnosticLogDlg;
class CLogonDialog;
class QAction;
class QMenu;

namespace plat {
class Thread;
}

class CTallixDlg : public CSkinDialog, public Tlx::SoftPhoneInterface {
 public:
  using Clock = std::chrono::steady_clock;

  // The skin, relative to the working directory.
  static constexpr const char* kSkinFile = "Skins/Zelmora/zm_skin.ini";
  static constexpr const char* kTitle = "Orvanta";
  static constexpr const char* kAboutItem = "&About Tallix...";

  // Skin labels and the volume bar.
  static constexpr const char* kStateLabel = "state";
  static constexpr const char* kTimerLabel = "calltimer";
  static constexpr const char* kPhoneLabel = "phone";
  static constexpr const char* kMessageLabel = "msgpop";
  static constexpr const char* kVolumeBar = "volume";
  // The name the window's own background reports a double click under.
  static constexpr const char* kDialogName = "dialog";

  // State texts.
  static constexpr const char* kSoundInitText = "PC Sound System Init";
  static constexpr const char* kSIPInitText = "SIP Initialized";
  static constexpr const char* kSIPInitErrorText = "SIP Init Error";
  static constexpr const char* kCallingText = "Calling";
  static constexpr const char* kConnectedText = "Connected";
  static constexpr const char* kRegistrationErrorText = "Registration Error";
  static constexpr const char* kRegisteredText = "Registered";
  static constexpr const char* kLogoutText = "Logout Ok";
  static constexpr const char* kIncomingText = "Incoming";
  static constexpr const char* kRingingText = "Ringing";
  static constexpr const char* kZeroTime = "00:00:00";

  // A digit pressed in an established call is sent for this long.
  static constexpr unsigned kDTMFMilliseconds = 180;
  static constexpr int kVolumeStep = 10;
  static constexpr int kVolumeMax = 100;
  // How many numbers of the call history the Up and Down keys step through.
  static constexpr int kHistorySize = 10;
  static constexpr std::chrono::seconds kCallTimerPeriod{1};

  explicit CTallixDlg(const Tlx::SoftPhoneOptions& options = Tlx::SoftPhoneOptions(), QWidget* parent = nullptr);
  ~CTallixDlg() override;

  // The skin description: kSkinFile in the working directory, or, for a
  // program run from its build tree, in the source tree when the working
  // directory has none. Empty when neither exists.
  static QString FindSkinFile();

  void OnInitDialog() override;
  void OnButtonClick(const QString& name) override;
  void OnLabelDblClick(const QString& name) override;

  // The quit road: hangs up, sends the un-REGISTER, shuts the engine down and
  // closes the window with result 0. Runs once.
  void Quit();

  // ---- The engine's reports; from any thread.
  void OnSoundSystemInitialised(const std::string& recordDevice, const std::string& playDevice) override;
  void OnSIPInitialised(const std::string& text) override;
  void OnSIPInitialiseError(int code, const std::string& reason) override;
  void OnCallFailed(int code, const std::string& reason) override;
  void OnCallAnswered(const std::string& token) override;
  void OnCallCleared(const std::string& reason) override;
  void OnRegistrationError(int code, const std::string& reason) override;
  void OnRegistered(const std::string& text) override;
  void OnUnregistered(const std::string& text) override;
  void OnCallConnected(const std::string& remoteTarget) override;
  void OnIncomingCall(const std::string& caller) override;
  void OnRinging(const std::string& remoteTarget) override;
  void OnInstantMessage(const std::string& sender, const std::string& contentType, const std::string& text) override;
  void OnUserAgentEventA(const std::string& user, const std::string& host) override;
  void OnUserAgentEventB(const std::string& user, const std::string& host) override;
  void OnLogOutgoing(const std::string& text) override;
  void OnLogIncoming(const std::string& text) override;

  // The call timer's tick: shows the time since the call connected and arms
  // the next tick.
  void OnCallTimerTick();
  // When the call connected (set by the connect reports); tests move it back.
  void SetCallStartTime(Clock::time_point start) { callStart_ = start; }
  // The clock the call timer reads (the steady clock); tests replace it.
  void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }
  bool IsCallTimerRunning() const { return callTimer_.isActive(); }

  // "HH:MM:SS" of an elapsed time: total hours, minutes and seconds, each at
  // least two digits.
  static QString FormatElapsed(std::chrono::seconds elapsed);
  // The dialled text that calls the callee of a call-history entry (the
  // printed To header): user@host[:port], or the host alone.
  static QString DialTextOf(const std::string& historyEntry);

  // For tests and the application.
  bool IsReady() const { return ready_; }
  bool IsClosing() const { return closing_; }
  const QString& DialledNumber() const { return dialled_; }
  // The caller of the incoming call in progress, empty when there is none.
  const QString& Caller() const { return caller_; }
  const QString& LastNumber() const { return lastNumber_; }
  int HistoryIndex() const { return historyIndex_; }
  QString LabelText(const QString& name) const;
  CLogonDialog* LogonDialog() const { return logon_.get(); }
  CDiagnosticLogDlg* LogWindow() const { return log_.get(); }
  QMenu* SystemMenu() const { return systemMenu_; }
  // Runs the About box modally.
  void ShowAbout();

 protected:
  // Runs the logon dialog modally; its result (QDialog::Accepted or
  // Rejected). Tests replace it.
  virtual int RunLogonDialog();

  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 public:
  // Every way of ending the dialog (the window manager's close, reject,
  // accept) comes here: the quit road runs first.
  void done(int result) override;

 private:
  // Runs fn on the window's thread, after what was handed over before it.
  void Post(std::function<void()> fn);
  void SetState(const QString& text) { SetLabelText(kStateLabel, text); }
  // Shows the dialled number, or, in an incoming call, the caller and
  // whatever was dialled during the call.
  void ShowNumber();
  // The call has ended, by a failure or a clearing: no ring, no timer, no
  // caller; the state shows the reason.
  void EndCall(const QString& reason);
  void StartLogon();
  void OnRegisterButton();
  void PressDigit(const QString& digit);
  void PlaceCall(const QString& number);
  void StepVolume(int step);
  void StartCallTimer();
  void StopCallTimer();
  // The history step towards older (+1) or newer (-1) calls.
  QString HistoryStep(int direction);
  void PlayKeyTone(const std::string& digit);
  void WaitForKeyTones();
  void RunQuitRoad();

  std::unique_ptr<CLogonDialog> logon_;
  std::unique_ptr<CDiagnosticLogDlg> log_;
  QMenu* systemMenu_ = nullptr;
  QString dialled_;
  QString lastNumber_;
  QString caller_;
  std::atomic<bool> closing_{false};
  bool ready_ = false;
  bool quitDone_ = false;
  int historyIndex_ = 0;
  bool outgoing_ = false;
  std::mutex keyToneLock_;
  std::vector<std::unique_ptr<plat::Thread>> keyTones_;
  QTimer callTimer_;
  Clock::time_point callStart_{};
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};
