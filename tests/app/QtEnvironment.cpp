// One QApplication for the whole test program, on the offscreen platform
// unless the environment names another, with message boxes that never wait.
#include "app/MessageBox.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    app_ = new QApplication(argc_, argv_);
    app::SetMessageBoxFunction([](QWidget*, const QString& text, const QString&) {
      ADD_FAILURE() << "unexpected message box: " << text.toStdString();
    });
  }
  void TearDown() override {
    app::SetMessageBoxFunction({});
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[12] = "test_app";
  char* argv_[2] = {name_, nullptr};
  QApplication* app_ = nullptr;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
