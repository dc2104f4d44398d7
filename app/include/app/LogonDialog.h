// The configuration dialog "Softphone Configuration", through which the user
// enters the account, server and audio settings, and the owner of the logon
// step: a short-lived thread that pushes the entered settings into the
// softphone interface, initialises the engine and sends the first REGISTER.
// It also owns the section [Custom] of "default.ini".
//
// The dialog is shown modally with exec(); OK copies the controls into the
// fields and starts the logon step, Cancel rejects and changes nothing.
// Every control's objectName is its id ("1000" for "SIP Server", "1" for
// OK), so that it can be found.
//
// The logon step touches no widget: it works on a copy of the fields taken
// under the dialog's lock. Logon steps run one after the other, in the order
// they were started. A refused REGISTER is reported by a message box shown
// on the window thread through app::ShowMessageBox, and so is each notice of
// the settings (a damaged file, one that cannot be written, a password to
// enter again) once the fields are loaded and once a logon step is through.
#pragma once

#include "parser/ProtocolDefaults.h"

#include <QDialog>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace Tlx {
class SoftPhoneInterface;
}

class CLogonDialog : public QDialog {
 public:
  // [Custom] of "default.ini".
  static constexpr const char* kCustomSection = "Custom";
  static constexpr const char* kListenerPortKey = "ListenerPort";
  static constexpr const char* kAutoLogonKey = "AutoLogon";
  static constexpr const char* kSendRegisterKey = "SendREGISTER";
  static constexpr const char* kDTMFModeKey = "DTMFMode";
  static constexpr long kDefaultListenerPort = SIPParser::DefaultPort;
  static constexpr bool kDefaultAutoLogon = false;
  static constexpr bool kDefaultSendRegister = true;
  // The DTMF modes offered; only "INFO" exactly selects SIP INFO.
  static constexpr const char* kDTMFModeRFC2833 = "RFC2833";
  static constexpr const char* kDTMFModeINFO = "INFO";
  // Port bounds of the STUN query.
  static constexpr int kStunPortBase = 10000;
  static constexpr int kStunPortMax = 20000;
  static constexpr int kStunPairBase = 30000;
  static constexpr int kStunPairMax = 40000;

  // What the dialog edits, as its controls show it.
  struct Fields {
    std::string server;
    std::string user;
    std::string password;
    std::uint32_t listenerPort = 0;
    std::string stunServer;
    bool autoLogon = false;
    bool sendRegister = false;
    std::uint32_t expires = 0;
    bool encryption = false;
    std::string speaker;
    std::string microphone;
    std::string codec0;
    std::string codec1;
    std::string dtmfMode;
  };

  // The phone is not owned and must outlive the dialog; it must not be shut
  // down while a logon step runs (WaitForLogon first).
  explicit CLogonDialog(Tlx::SoftPhoneInterface* phone, QWidget* parent = nullptr);
  // Waits for a running logon step.
  ~CLogonDialog() override;

  // Fills the fields (and the controls) from the interface's getters and
  // [Custom]; a missing key gives its default.
  void LoadSettings();
  // Starts the logon step with the fields as they are, on its own thread.
  void StartInitialize();
  // Write the field to [Custom] "AutoLogon" / "SendREGISTER" and return it.
  bool SaveAutoLogon();
  bool SaveSendRegister();
  // The "Automatically Logon On Startup" field as loaded.
  bool GetAutoLogon() const;
  // Joins every logon step started so far.
  void WaitForLogon();

  // A copy of the fields, taken under the dialog's lock.
  Fields GetFields() const;
  // Called by the logon step after each of its steps (1 to 13), on its
  // thread; for tests that watch the order. Set before a step starts.
  void SetStepObserver(std::function<void(int step)> observer);

  // OK: copies the controls into the fields and starts the logon step.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Step {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void BuildControls();
  // Shows the fields in the controls; with the lists of devices, codecs and
  // DTMF modes, or else with each list holding only its value.
  void ShowFields(bool withLists);
  // Copies the controls into the fields.
  void StoreFields();
  void RunLogonStep(const Fields& fields, std::uint64_t ticket);
  void JoinFinishedSteps();

  Tlx::SoftPhoneInterface* phone_;

  // Guards the fields, the observer and the step list.
  mutable std::recursive_mutex lock_;
  Fields fields_;
  std::function<void(int)> observer_;
  std::vector<Step> steps_;

  // Logon steps take turns by ticket, in the order they were started.
  std::mutex turnMutex_;
  std::condition_variable turnChanged_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t turn_ = 0;

  QLineEdit* server_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* listenerPort_ = nullptr;
  QLineEdit* stunServer_ = nullptr;
  QLineEdit* expires_ = nullptr;
  QCheckBox* sendRegister_ = nullptr;
  QCheckBox* encryption_ = nullptr;
  QComboBox* speaker_ = nullptr;
  QComboBox* microphone_ = nullptr;
  QComboBox* codec0_ = nullptr;
  QComboBox* codec1_ = nullptr;
  QComboBox* dtmfMode_ = nullptr;
  QCheckBox* autoLogon_ = nullptr;
};
