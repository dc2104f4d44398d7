// The PC sound endpoint: connections that play to and record from the PC's
// sound devices (a PortAudio device, a WAV file or the null device). An
// incoming call rings here until the application accepts it.
#pragma once

#include "media/OpalConnection.h"
#include "media/OpalEndPoint.h"

#include <atomic>
#include <mutex>
#include <string>

class OpalPCSSConnection;

class OpalPCSSEndPoint : public OpalEndPoint {
 public:
  OpalPCSSEndPoint(OpalManager &manager, const std::string &prefix = "pc");
  ~OpalPCSSEndPoint() override;

  // "pc:*" or "pc:" followed by play and record device names separated by
  // "\\" (either may be empty for the endpoint's device).
  bool MakeConnection(OpalCall &call, const std::string &party, void *userData = nullptr) override;
  // Raw 16-bit PCM at 8000 Hz and at 16000 Hz.
  OpalMediaFormatList GetMediaFormats() const override;
  virtual OpalPCSSConnection *CreateConnection(OpalCall &call, const std::string &playDevice,
                                               const std::string &recordDevice, void *userData);

  // The application is asked for a destination of an originating connection
  // that has none; empty by default.
  virtual std::string OnGetDestination(const OpalPCSSConnection &connection);
  // An incoming call rings: tell the user. False refuses the call.
  virtual bool OnShowIncoming(const OpalPCSSConnection &connection) = 0;
  // The called party rings.
  virtual bool OnShowOutgoing(const OpalPCSSConnection &connection) = 0;
  // Answers the ringing connection with that token; false when none rings.
  virtual bool AcceptIncomingConnection(const std::string &token);
  // Refuses it (the call ends with EndedByAnswerDenied).
  virtual bool RejectIncomingConnection(const std::string &token);

  // The devices may be set (a logon) while a call is made on another thread.
  bool SetSoundChannelPlayDevice(const std::string &name);
  std::string GetSoundChannelPlayDevice() const;
  bool SetSoundChannelRecordDevice(const std::string &name);
  std::string GetSoundChannelRecordDevice() const;
  // Buffers of one packet time each that a sound channel keeps (at least 2).
  void SetSoundChannelBufferDepth(unsigned depth);
  unsigned GetSoundChannelBufferDepth() const { return soundChannelBuffers_; }

 protected:
  mutable std::mutex devicesMutex_;  // guards the two names below
  std::string soundChannelPlayDevice_;
  std::string soundChannelRecordDevice_;
  std::atomic<unsigned> soundChannelBuffers_{2};
};

class OpalPCSSConnection : public OpalConnection {
 public:
  OpalPCSSConnection(OpalCall &call, OpalPCSSEndPoint &endpoint, const std::string &playDevice,
                     const std::string &recordDevice);

  bool SetUpConnection() override;
  bool SetAlerting(const std::string &calleeName, bool withMedia) override;
  bool SetConnected() override;
  std::string GetDestinationAddress() override;
  OpalMediaFormatList GetMediaFormats() const override;
  OpalMediaStream *CreateMediaStream(const OpalMediaFormat &mediaFormat, unsigned sessionID, bool isSource) override;
  // Tones for the PC side are not played; true.
  bool SendUserInputString(const std::string &value) override;
  bool SendUserInputTone(char tone, unsigned duration) override;

  // The user answers the ringing call.
  virtual void AcceptIncoming();

  const std::string &GetSoundChannelPlayDevice() const { return soundChannelPlayDevice_; }
  const std::string &GetSoundChannelRecordDevice() const { return soundChannelRecordDevice_; }

 protected:
  OpalPCSSEndPoint &pcssEndPoint_;
  std::string soundChannelPlayDevice_;
  std::string soundChannelRecordDevice_;
};
