/*
 * Runs the soft phone's settings dialog for account, audio and codecs. LoadSettings reads the
 * phone and its custom config into fields_ under lock_, and ShowFields puts them into the
 * controls. accept stores the controls back into fields_, and StartInitialize applies a copy of
 * them on a new thread. Each step draws a ticket and waits on turnChanged_ until turn_ matches it,
 * so steps reach the phone one at a time, in the order they were started. Finished threads are
 * joined on the next start, WaitForLogon joins all of them, and errors and notices are posted as
 * message boxes to the application's thread.
 */
#include "app/LogonDialog.h"

#include "app/MessageBox.h"
#include "engine/SoftPhoneInterface.h"
#include "platform/Config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

namespace {

constexpr const char* kBootStrapError = "Registration boot strap error";
constexpr const char* kBootStrapCaption = "Error";
constexpr const char* kSettingsCaption = "Settings";
// An unsigned 32-bit number has at most ten digits.
constexpr const char* kDigitsPattern = "[0-9]{0,10}";

QString Q(const std::string& text) { return QString::fromStdString(text); }

std::uint32_t ToUnsigned32(long long value) {
  // Example: -5 becomes 0 and 5000000000 becomes 4294967295.
  return static_cast<std::uint32_t>(std::clamp<long long>(value, 0, std::numeric_limits<std::uint32_t>::max()));
}

// toLongLong gives 0 for empty or non-numeric text, so an empty field stores 0; ten digits always
// fit in a long long before the clamp.
std::uint32_t ParseUnsigned32(const QString& text) { return ToUnsigned32(text.toLongLong()); }

// A control is found by its id.
template <typename Widget>
Widget* Named(Widget* widget, const char* id) {
  widget->setObjectName(QString::fromLatin1(id));
  return widget;
}

QLineEdit* NumberEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  // The validator belongs to the edit. It accepts empty text or at most ten ASCII digits.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kDigitsPattern)), edit));
  return edit;
}

// Fills a list with the names and selects the value; a value the list lacks
// is added, so that a stored setting survives OK unchanged.
void FillList(QComboBox* box, std::vector<std::string> names, const std::string& value, bool sorted) {
  // Example: names {"b", "a"} with value "c" gives the sorted list a, b, c with c selected. With
  // no names, the list holds the value alone, even an empty one.
  if (std::find(names.begin(), names.end(), value) == names.end()) {
    names.push_back(value);
  }
  if (sorted) {
    std::sort(names.begin(), names.end());
  }
  box->clear();
  for (const std::string& name : names) {
    box->addItem(Q(name));
  }
  // An exact, case-sensitive match; the value was added above if it was missing, so it is always
  // found.
  box->setCurrentIndex(box->findText(Q(value), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Message boxes belong to the window thread: queued there from any thread.
void PostMessageBox(const QString& text, const QString& caption) {
  // Without an application instance nothing is posted. The text and caption are copied into the
  // task.
  if (QCoreApplication* application = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        application, [text, caption] { app::ShowMessageBox(nullptr, text, caption); }, Qt::QueuedConnection);
  }
}

// What the settings have to tell the user (a damaged file, a folder that
// cannot be written, a password to enter again), one message box each.
void PostSettingsNotices(Tlx::SoftPhoneInterface& phone) {
  for (const std::string& notice : phone.TakeSettingsNotices()) {
    PostMessageBox(Q(notice), QString::fromLatin1(kSettingsCaption));
  }
}

}  // namespace

CLogonDialog::CLogonDialog(Tlx::SoftPhoneInterface* phone, QWidget* parent) : QDialog(parent), phone_(phone) {
  setWindowTitle(QStringLiteral("Softphone Configuration"));
  BuildControls();
}

// Joins every logon thread, so none runs on after the dialog is gone.
CLogonDialog::~CLogonDialog() { WaitForLogon(); }

void CLogonDialog::BuildControls() {
  server_ = Named(new QLineEdit(this), "1000");
  user_ = Named(new QLineEdit(this), "1001");
  password_ = Named(new QLineEdit(this), "1002");
  password_->setEchoMode(QLineEdit::Password);
  listenerPort_ = Named(NumberEdit(this), "1003");
  stunServer_ = Named(new QLineEdit(this), "1004");
  expires_ = Named(NumberEdit(this), "1007");
  sendRegister_ = Named(new QCheckBox(QStringLiteral("Send REGISTER"), this), "1006");
  encryption_ = Named(new QCheckBox(QStringLiteral("Enable Encryption"), this), "1008");
  speaker_ = Named(new QComboBox(this), "1016");
  microphone_ = Named(new QComboBox(this), "1017");
  codec0_ = Named(new QComboBox(this), "1018");
  codec1_ = Named(new QComboBox(this), "1019");
  dtmfMode_ = Named(new QComboBox(this), "1020");
  autoLogon_ = Named(new QCheckBox(QStringLiteral("Automatically Logon On Startup"), this), "1005");

  auto* account = new QGroupBox(QStringLiteral("Account and Server Configuration"), this);
  auto* accountForm = new QFormLayout(account);
  accountForm->addRow(QStringLiteral("SIP Server"), server_);
  accountForm->addRow(QStringLiteral("User Name"), user_);
  accountForm->addRow(QStringLiteral("Password"), password_);
  accountForm->addRow(QStringLiteral("Listener Port"), listenerPort_);
  accountForm->addRow(QStringLiteral("STUN Server"), stunServer_);
  accountForm->addRow(QStringLiteral("Expires"), expires_);
  auto* checks = new QHBoxLayout;
  checks->addWidget(sendRegister_);
  checks->addWidget(encryption_);
  accountForm->addRow(checks);

  auto* audio = new QGroupBox(QStringLiteral("Audio Configuration"), this);
  auto* audioForm = new QFormLayout(audio);
  audioForm->addRow(QStringLiteral("Speaker"), speaker_);
  audioForm->addRow(QStringLiteral("Microphone"), microphone_);

  auto* codecs = new QGroupBox(QStringLiteral("Codec Configuration"), this);
  auto* codecForm = new QFormLayout(codecs);
  codecForm->addRow(QStringLiteral("LBR Codec"), codec0_);
  codecForm->addRow(QStringLiteral("HBR Codec"), codec1_);
  codecForm->addRow(QStringLiteral("DTMF"), dtmfMode_);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("2"));
  connect(ok, &QPushButton::clicked, this, &CLogonDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &CLogonDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(autoLogon_);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(account);
  layout->addWidget(audio);
  layout->addWidget(codecs);
  layout->addLayout(buttons);
}

void CLogonDialog::LoadSettings() {
  Fields loaded;
  // These defaults stay when there is no phone or no custom config.
  loaded.listenerPort = static_cast<std::uint32_t>(kDefaultListenerPort);
  loaded.sendRegister = kDefaultSendRegister;
  loaded.autoLogon = kDefaultAutoLogon;
  loaded.dtmfMode = kDTMFModeRFC2833;
  if (phone_ != nullptr) {
    loaded.server = phone_->GetOutboundProxy();
    loaded.user = phone_->GetAuthenticationUser();
    loaded.password = phone_->GetAuthenticationPassword();
    loaded.stunServer = phone_->GetSTUNServer();
    // The registrar TTL is taken in whole seconds, then clamped into 32 bits.
    loaded.expires = ToUnsigned32(std::chrono::duration_cast<std::chrono::seconds>(phone_->GetRegistrarTTL()).count());
    loaded.encryption = phone_->GetXORHash();
    loaded.speaker = phone_->GetSpeaker();
    loaded.microphone = phone_->GetMicrophone();
    // The codecs the phone uses, which a stored name the build lacks, or
    // none stored at all, does not leave blank.
    const std::vector<std::string> codecs = phone_->GetCodecsInUse();
    // With fewer than two codecs in use, the missing names stay empty.
    loaded.codec0 = codecs.size() > 0 ? codecs[0] : std::string();
    loaded.codec1 = codecs.size() > 1 ? codecs[1] : std::string();
    if (const plat::Config* custom = phone_->GetDefaultConfig()) {
      loaded.listenerPort = ToUnsigned32(custom->GetInteger(kCustomSection, kListenerPortKey, kDefaultListenerPort));
      loaded.autoLogon = custom->GetBoolean(kCustomSection, kAutoLogonKey, kDefaultAutoLogon);
      loaded.sendRegister = custom->GetBoolean(kCustomSection, kSendRegisterKey, kDefaultSendRegister);
      loaded.dtmfMode = custom->GetString(kCustomSection, kDTMFModeKey, kDTMFModeRFC2833);
    }
    PostSettingsNotices(*phone_);
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Fields are also read by logon threads and other callers, so they are swapped in whole under
    // the lock.
    fields_ = std::move(loaded);
  }
  // The lists are filled when the dialog is shown; until then each holds
  // only its value, so that OK without showing keeps the fields.
  ShowFields(isVisible());
}

void CLogonDialog::showEvent(QShowEvent* event) {
  // A spontaneous show from the window system does not refill the controls, so edits in progress
  // survive.
  if (!event->spontaneous()) {
    ShowFields(true);
  }
  QDialog::showEvent(event);
}

void CLogonDialog::ShowFields(bool withLists) {
  // Works on a copy taken under the lock.
  const Fields fields = GetFields();
  std::vector<std::string> speakers;
  std::vector<std::string> microphones;
  std::vector<std::string> codecs;
  std::vector<std::string> modes;
  if (withLists && phone_ != nullptr) {
    speakers = phone_->GetSpeakerDevices();
    microphones = phone_->GetMicrophoneDevices();
    codecs = phone_->GetAudioCodecNames();
  }
  if (withLists) {
    modes = {kDTMFModeRFC2833, kDTMFModeINFO};
  }
  server_->setText(Q(fields.server));
  user_->setText(Q(fields.user));
  password_->setText(Q(fields.password));
  listenerPort_->setText(QString::number(fields.listenerPort));
  stunServer_->setText(Q(fields.stunServer));
  expires_->setText(QString::number(fields.expires));
  sendRegister_->setChecked(fields.sendRegister);
  encryption_->setChecked(fields.encryption);
  FillList(speaker_, std::move(speakers), fields.speaker, true);
  FillList(microphone_, std::move(microphones), fields.microphone, true);
  // The first codec list gets a copy, because the second call moves the vector.
  FillList(codec0_, codecs, fields.codec0, false);
  FillList(codec1_, std::move(codecs), fields.codec1, false);
  FillList(dtmfMode_, std::move(modes), fields.dtmfMode, false);
  autoLogon_->setChecked(fields.autoLogon);
}

void CLogonDialog::StoreFields() {
  // Recursive, because accept already holds lock_ when it calls here.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  fields_.server = server_->text().toStdString();
  fields_.user = user_->text().toStdString();
  fields_.password = password_->text().toStdString();
  fields_.listenerPort = ParseUnsigned32(listenerPort_->text());
  fields_.stunServer = stunServer_->text().toStdString();
  fields_.expires = ParseUnsigned32(expires_->text());
  fields_.sendRegister = sendRegister_->isChecked();
  fields_.encryption = encryption_->isChecked();
  fields_.speaker = speaker_->currentText().toStdString();
  fields_.microphone = microphone_->currentText().toStdString();
  fields_.codec0 = codec0_->currentText().toStdString();
  fields_.codec1 = codec1_->currentText().toStdString();
  fields_.dtmfMode = dtmfMode_->currentText().toStdString();
  fields_.autoLogon = autoLogon_->isChecked();
}

void CLogonDialog::accept() {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Storing and starting under one lock makes the new step capture exactly the fields just
    // stored.
    StoreFields();
    StartInitialize();
  }
  QDialog::accept();
}

void CLogonDialog::StartInitialize() {
  // Without a phone nothing is applied.
  if (phone_ == nullptr) {
    return;
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Joins finished threads first, so steps_ does not grow with each OK.
  JoinFinishedSteps();
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> turn(turnMutex_);
    // Tickets are handed out in start order; a step runs only when turn_ equals its ticket, and
    // its end moves turn_ on.
    ticket = nextTicket_++;
  }
  Step step;
  step.done = std::make_shared<std::atomic<bool>>(false);
  // The thread captures its own copy of fields_, so later edits do not reach it. The shared done
  // flag stays valid after the step is erased.
  step.thread = std::thread([this, fields = fields_, ticket, done = step.done] {
    RunLogonStep(fields, ticket);
    // Set only after the work is done, so JoinFinishedSteps joins threads that have nothing left
    // but to return.
    done->store(true);
  });
  steps_.push_back(std::move(step));
}

void CLogonDialog::JoinFinishedSteps() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto it = steps_.begin(); it != steps_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = steps_.erase(it);
    } else {
      ++it;
    }
  }
}

void CLogonDialog::WaitForLogon() {
  std::vector<Step> steps;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The steps are taken out under the lock and joined outside it, so a running step can still
    // take lock_ to read the observer.
    steps.swap(steps_);
  }
  for (Step& step : steps) {
    step.thread.join();
  }
}

bool CLogonDialog::SaveAutoLogon() {
  const bool on = GetFields().autoLogon;
  // Without a config the value is only returned.
  if (plat::Config* custom = phone_ != nullptr ? phone_->GetDefaultConfig() : nullptr) {
    custom->SetBoolean(kCustomSection, kAutoLogonKey, on);
  }
  return on;
}

bool CLogonDialog::SaveSendRegister() {
  const bool on = GetFields().sendRegister;
  if (plat::Config* custom = phone_ != nullptr ? phone_->GetDefaultConfig() : nullptr) {
    custom->SetBoolean(kCustomSection, kSendRegisterKey, on);
  }
  return on;
}

bool CLogonDialog::GetAutoLogon() const { return GetFields().autoLogon; }

CLogonDialog::Fields CLogonDialog::GetFields() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return fields_;
}

void CLogonDialog::SetStepObserver(std::function<void(int)> observer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  observer_ = std::move(observer);
}

void CLogonDialog::RunLogonStep(const Fields& fields, std::uint64_t ticket) {
  {
    std::unique_lock<std::mutex> turn(turnMutex_);
    // Blocks until every step started earlier has finished.
    turnChanged_.wait(turn, [&] { return turn_ == ticket; });
  }
  // Hands the turn on however the step ends.
  struct TurnGuard {
    CLogonDialog* dialog;
    // Runs on any exit, so the next step is never left waiting; notify_all wakes every waiter, and
    // each one checks its own ticket.
    ~TurnGuard() {
      {
        std::lock_guard<std::mutex> turn(dialog->turnMutex_);
        ++dialog->turn_;
      }
      dialog->turnChanged_.notify_all();
    }
  } turnGuard{this};

  std::function<void(int)> observer;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The observer is copied under the lock and called without it.
    observer = observer_;
  }
  auto done = [&observer](int step) {
    if (observer) {
      observer(step);
    }
  };
  // StartInitialize has already checked that phone_ is not null.
  Tlx::SoftPhoneInterface& phone = *phone_;

  phone.SetOutboundProxy(fields.server);
  // Each done call reports progress from 1 to 13 to the observer, if one is set.
  done(1);
  phone.SetServerAddress(fields.server);
  done(2);
  // The account address is user@server.
  phone.SetAccountAddress(fields.user + "@" + fields.server);
  done(3);
  phone.SetAuthenticationUser(fields.user);
  phone.SetAuthenticationPassword(fields.password);
  done(4);
  phone.QuerySTUNServer(fields.stunServer, kStunPortBase, kStunPortMax, kStunPairBase, kStunPairMax);
  done(5);
  phone.SetRegistrarTTL(std::chrono::seconds(fields.expires));
  done(6);
  phone.SetXORHash(fields.encryption);
  done(7);
  phone.SetSpeaker(fields.speaker);
  phone.SetMicrophone(fields.microphone);
  done(8);
  phone.SetCodec(0, fields.codec0);
  phone.SetCodec(1, fields.codec1);
  done(9);
  // The custom settings are written before DTMF is set and the phone is initialised.
  if (plat::Config* custom = phone.GetDefaultConfig()) {
    custom->SetInteger(kCustomSection, kListenerPortKey, static_cast<long>(fields.listenerPort));
    custom->SetBoolean(kCustomSection, kAutoLogonKey, fields.autoLogon);
    custom->SetBoolean(kCustomSection, kSendRegisterKey, fields.sendRegister);
    custom->SetString(kCustomSection, kDTMFModeKey, fields.dtmfMode);
  }
  done(10);
  // Any mode other than INFO selects RFC 2833.
  phone.SetDTMFAsRFC2833(fields.dtmfMode != kDTMFModeINFO);
  done(11);
  phone.Initialise();
  done(12);
  // Registers only when asked. A failed registration is reported in a message box.
  if (fields.sendRegister && !phone.Register()) {
    PostMessageBox(QString::fromLatin1(kBootStrapError), QString::fromLatin1(kBootStrapCaption));
  }
  // Notices that appeared during initialisation are posted too.
  PostSettingsNotices(phone);
  done(13);
}
