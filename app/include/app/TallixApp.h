// The softphone application: lets only one instance run per session of the
// user and runs the telephone window modally; when the window ends, the
// program ends.
#pragma once

#include <QString>

class CTallixApp {
 public:
  // The lock's name in the user's runtime folder.
  static constexpr const char* kLockName = "Tallix.lock";
  static constexpr const char* kAnotherInstanceText = "another instance of the softphone is already running";
  static constexpr const char* kAnotherInstanceCaption = "error";
  // The program's exit codes.
  static constexpr int kExitNormal = 0;
  static constexpr int kExitRefused = 1;

  // Where the single-instance lock lives: the user's runtime folder.
  static QString LockPath();

  // Needs a QApplication. Takes the single-instance lock, runs the window
  // and returns the program's exit code; a second instance shows
  // kAnotherInstanceText and returns kExitRefused without building the
  // engine.
  int Run();
};
