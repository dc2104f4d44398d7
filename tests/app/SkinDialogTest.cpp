/*
 * Exercises the skin-driven dialog end to end: each test writes a skin folder of solid-colour
 * images and a skin.ini text, shows a dialog on it, then checks the window size, shape mask,
 * controls, pixels of the grab and the reports controls send back. RecordingDialog overrides the
 * report hooks to keep what arrives in lists, and MessageCatcher collects message boxes so the
 * tests can check the exact warning text. Several tests feed broken, missing or absurd skin data
 * and only require that loading stays quiet or reports once and that the window still paints and
 * clicks.
 */
#include "SkinTestSupport.h"

#include "app/SkinDialog.h"
#include "app/SkinMask.h"

#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using skintest::kScreenSection;
using skintest::MessageCatcher;
using skintest::Pixel;
using skintest::ShowAndWait;
using skintest::SkinFolder;
using skintest::Solid;

// A skin dialog that records the named reports.
class RecordingDialog : public CSkinDialog {
 public:
  // Each hook appends the reporting control's name, so tests can compare whole sequences,
  // including the order of clicks.
  void OnButtonClick(const QString& name) override { clicks << name; }
  // Joins name, code and position as name:code:position, so one string comparison checks all three
  // values of a slider report.
  void OnSliderScroll(const QString& name, int code, int position) override {
    scrolls << QStringLiteral("%1:%2:%3").arg(name).arg(code).arg(position);
  }
  void OnLabelClick(const QString& name) override { labelClicks << name; }
  void OnControlHover(const QString& name, int, int) override { hovers << name; }
  QStringList clicks;
  QStringList hovers;
  QStringList scrolls;
  QStringList labelClicks;
};

// Shows the dialog with the folder's skin.ini.
void ShowSkin(CSkinDialog& dialog, const SkinFolder& folder) {
  dialog.SetSkinPath(folder.Path("skin.ini"));
  ShowAndWait(dialog);
}

// The one message box shown.
QString TheMessage(const MessageCatcher& catcher) {
  // Fails the test unless exactly one message was shown; value(0) still gives an empty string when
  // there were none, so the caller's checks run without an index error.
  EXPECT_EQ(catcher.messages.size(), 1) << catcher.messages.join("|").toStdString();
  return catcher.messages.value(0);
}

// Takes any container of control pointers and lists their Name() values in container order, which
// is the order the skin entries were read.
QStringList Names(const auto& controls) {
  QStringList names;
  for (const auto* c : controls) {
    names << c->Name();
  }
  return names;
}

// MaskRegion keeps only pixels that are not pure white, so even a pixel one step off white belongs
// to the shape.
TEST(SkinMask, NonWhitePixelsFormTheShape) {
  QImage one = Solid(20, 10, Qt::white);
  one.setPixelColor(7, 3, QColor(254, 255, 255));
  const QRegion single = app::MaskRegion(one);
  EXPECT_EQ(single, QRegion(7, 3, 1, 1));

  // An all-white image and a null image both give an empty region rather than a failure.
  EXPECT_TRUE(app::MaskRegion(Solid(20, 10, Qt::white)).isEmpty());
  EXPECT_TRUE(app::MaskRegion(QImage()).isEmpty());

  // Every other column black: 100 runs a row, 6000 in all.
  QImage stripes = Solid(200, 60, Qt::white);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 200; x += 2) {
      stripes.setPixelColor(x, y, Qt::black);
    }
  }
  // Checking every pixel, not just the count of rectangles, shows that alternating columns are
  // neither merged nor dropped.
  const QRegion shape = app::MaskRegion(stripes);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 200; ++x) {
      ASSERT_EQ(shape.contains(QPoint(x, y)), x % 2 == 0) << x << "," << y;
    }
  }
}

TEST(SkinDialog, LoadsImagesControlsAndShapeFromTheSkin) {
  SkinFolder folder;
  folder.Screen(120, 80);
  QImage mask = Solid(120, 80, Qt::black);
  for (int y = 0; y < 10; ++y) {
    // Row y whitens x from 0 to 9 - y, so (0,0) is cut away while (10,0) and everything right of
    // the diagonal stays black and inside the shape.
    for (int x = 0; x < 10 - y; ++x) {
      mask.setPixelColor(x, y, Qt::white);  // a cut corner
    }
  }
  folder.Image("mask.png", mask);
  // Button fields are name, x, y, width, height, tooltip and a T/F latch flag; label fields are
  // name, font, bold, italic, pixel size, colour, x, y, width, height and text.
  folder.Text("skin.ini", std::string(kScreenSection) +
                              "[ButtonInfo]\n1=one,10,10,30,20,One,F\n2=two,50,10,30,20,Two,T\n5=five,0,0,5,5,,\n"
                              "[PROGRESSINFO]\n1=volume,Volume,10,40,100,8\n"
                              "[TextInfo]\n1=state,DejaVu Sans,T,F,12,16711680,10,60,100,16,Ready,0\n"
                              "2=state,DejaVu Sans,N,N,12,255,10,60,100,16,Second,0\n");
  RecordingDialog dialog;
  ShowSkin(dialog, folder);

  EXPECT_EQ(dialog.size(), QSize(120, 80));
  // (0,0) lies in the white corner and is outside the window shape, while (10,0) is just past the
  // diagonal and (119,79) is the far corner.
  EXPECT_FALSE(dialog.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(dialog.mask().contains(QPoint(10, 0)));
  EXPECT_TRUE(dialog.mask().contains(QPoint(119, 79)));

  // Entry 3 is missing, so entry 5 is never read.
  EXPECT_EQ(Names(dialog.Buttons()), (QStringList{"one", "two"}));
  // Indexes count from zero in reading order, so the second entry read has index 1.
  EXPECT_EQ(dialog.Buttons()[1]->Index(), 1);
  EXPECT_EQ(dialog.Buttons()[0]->geometry(), QRect(10, 10, 30, 20));
  EXPECT_EQ(dialog.Buttons()[0]->toolTip(), "One");
  EXPECT_FALSE(dialog.Buttons()[0]->IsLatched());
  EXPECT_TRUE(dialog.Buttons()[1]->IsLatched());

  // The progress entry ends after its height: the height repeats as the
  // orientation, so the bar fills by width.
  ASSERT_EQ(dialog.ProgressBars().size(), 1u);
  // The orientation field falls back to the repeated height, 8, which is not a height marker, so
  // the bar grows by width.
  EXPECT_FALSE(dialog.ProgressBars()[0]->GrowsByHeight());
  EXPECT_EQ(dialog.GetProgressValue("volume"), 0);
  dialog.SetProgressValue("volume", 100);
  EXPECT_EQ(dialog.GetProgressValue("volume"), 100);
  // The bar covers x 10 to 110 and y 40 to 48; at 100 it is full, so (60,44) shows the blue Down
  // image.
  EXPECT_EQ(Pixel(dialog, 60, 44), QColor(Qt::blue));  // the fill comes from Down
  // Values above 100 are clamped, so 140 reads back as 100.
  dialog.SetProgressValue("volume", 140);
  EXPECT_EQ(dialog.GetProgressValue("volume"), 100);
  // An unknown name reads as 0, and setting it must change nothing and not fail.
  EXPECT_EQ(dialog.GetProgressValue("missing"), 0);
  dialog.SetProgressValue("missing", 5);

  ASSERT_EQ(dialog.Labels().size(), 2u);
  const CSkinLabel* state = dialog.Labels()[0];
  EXPECT_EQ(state->LabelText(), "Ready");
  // 16711680 is 0xFF0000; read as 0x00BBGGRR, the FF byte is blue, giving (0,0,255).
  EXPECT_EQ(state->TextColor(), QColor(0, 0, 255));  // 0x00BBGGRR
  EXPECT_EQ(state->LabelFont().weight(), QFont::Bold);
  EXPECT_TRUE(state->LabelFont().italic());  // F marks italic
  EXPECT_EQ(state->LabelFont().pixelSize(), 12);
  dialog.SetLabelText("state", "Registered");
  EXPECT_EQ(dialog.Labels()[0]->LabelText(), "Registered");
  // Both labels are named state; SetLabelText changes only the first match, leaving the second on
  // its own text.
  EXPECT_EQ(dialog.Labels()[1]->LabelText(), "Second");  // only the first of a name
  // Name lookup is case-sensitive, so State matches no label and the text stays Registered.
  dialog.SetLabelText("State", "case matters");
  EXPECT_EQ(dialog.Labels()[0]->LabelText(), "Registered");

  // The background and the buttons' looks come from the images.
  EXPECT_EQ(Pixel(dialog, 100, 30), QColor(Qt::red));
  CSkinButton* one = dialog.FindButton("one");
  ASSERT_NE(one, nullptr);
  QTest::mouseMove(one, QPoint(5, 5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return one->IsHovered(); }));
  // While hovered, the button's area is drawn from the Over image, which is green.
  EXPECT_EQ(Pixel(dialog, 15, 15), QColor(Qt::green));
  QTest::mouseClick(one, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseClick(dialog.FindButton("two"), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(dialog.clicks, (QStringList{"one", "two"}));
  // Clicking the second label reports its name, state, which is the same name as the first
  // label's.
  QTest::mouseClick(dialog.Labels()[1], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(dialog.labelClicks, QStringList{"state"});

  // Out-of-range indexes are ignored.
  dialog.NotifyButtonClick(7);
  // Neither 7 nor -1 is an index of the two buttons, 2 is past the two labels, and there are no
  // sliders, so none of these reach the hooks.
  dialog.NotifyButtonClick(-1);
  dialog.NotifyLabelClick(2);
  dialog.NotifySliderScroll(0, kSliderEndTrack, 5);
  EXPECT_EQ(dialog.clicks.size(), 2);
}

TEST(SkinDialog, SliderFromTheSkinReportsByName) {
  SkinFolder folder;
  folder.Screen(160, 60);
  folder.Image("thumb.png", Solid(10, 20, Qt::yellow));
  folder.Text("skin.ini", std::string(kScreenSection) +
                              "[TRACKBARINFO]\n1=balance,thumb.png,missing.png,20,10,110,20,Horizontal,50,0\n");
  MessageCatcher catcher;
  RecordingDialog dialog;
  ShowSkin(dialog, folder);
  // The missing Down image for the slider gives one message naming both the file and the control.
  const QString message = TheMessage(catcher);
  EXPECT_TRUE(message.contains("missing.png")) << message.toStdString();
  EXPECT_TRUE(message.contains("\"balance\""));
  CSkinSlider* slider = dialog.FindSlider("balance");
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->orientation(), Qt::Horizontal);
  EXPECT_EQ(slider->value(), 50);
  // With value 50 the thumb is drawn at x 50, its size taken from the 10 by 20 thumb image.
  EXPECT_EQ(slider->ThumbRect(), QRect(50, 0, 10, 20));
  QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(55, 10));
  QTest::mouseMove(slider, QPoint(75, 10));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(75, 10));
  // Pressing on the thumb at 55 and dragging to 75 moves it by 20, so both reports carry position
  // 70: one during the drag, code 4, and one at release, code 8.
  EXPECT_EQ(dialog.scrolls, (QStringList{"balance:4:70", "balance:8:70"}));
}

TEST(SkinDialog, MissingMaskGivesAMessageAndAPlainRectangularWindow) {
  SkinFolder folder;
  folder.Screen(90, 70);
  // Removing only the mask leaves the other four images in place, so the fallback to a rectangular
  // window can be checked on its own.
  QFile::remove(folder.Path("mask.png"));
  folder.Text("skin.ini", std::string(kScreenSection) + "[BUTTONINFO]\n1=one,10,10,30,20,One,F\n");
  MessageCatcher catcher;
  CSkinDialog dialog;
  ShowSkin(dialog, folder);
  const QString message = TheMessage(catcher);
  EXPECT_TRUE(message.contains("\"Mask\" image")) << message.toStdString();
  EXPECT_TRUE(message.contains("mask.png"));
  EXPECT_TRUE(message.contains("rectangular"));
  // Without a mask the window is still sized from the Main image and gets no shape, yet controls
  // are still created.
  EXPECT_EQ(dialog.size(), QSize(90, 70));  // the Main image's size
  EXPECT_TRUE(dialog.mask().isEmpty());
  EXPECT_EQ(dialog.Buttons().size(), 1u);
  EXPECT_EQ(Pixel(dialog, 0, 0), QColor(Qt::red));
}

TEST(SkinDialog, MissingOrBrokenImagesAreNamedAndTheWindowStaysUsable) {
  SkinFolder folder;
  folder.Screen(90, 70);
  QFile::remove(folder.Path("over.png"));
  // main.png exists but holds text, so it fails to decode rather than being missing.
  folder.Text("main.png", "this is not a picture");
  folder.Text("skin.ini", "[screen]\nMask=mask.png\nmain=main.png\nOver=over.png\nDown=down.png\n"
                          "[BUTTONINFO]\n1=one,10,10,30,20,One,F\n");
  MessageCatcher catcher;
  RecordingDialog dialog;
  ShowSkin(dialog, folder);
  const QString message = TheMessage(catcher);
  EXPECT_TRUE(message.contains("\"Main\" image")) << message.toStdString();
  EXPECT_TRUE(message.contains("\"Over\" image"));
  // The screen section omits Disabled, so the message reports that the skin names no Disabled
  // image, while the valid Down image goes unmentioned.
  EXPECT_TRUE(message.contains("names no \"Disabled\" image"));
  EXPECT_FALSE(message.contains("Down"));
  // All problems arrive in a single message, and the window still takes the 90 by 70 size though
  // its Main image cannot be read.
  EXPECT_EQ(dialog.size(), QSize(90, 70));
  // Without a Main image the button is drawn plainly and still clicks.
  QTest::mouseClick(dialog.Buttons()[0], Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(dialog.clicks, QStringList{"one"});
}

TEST(SkinDialog, MissingDescriptionOrWhiteMaskIsReported) {
  SkinFolder folder;
  {
    MessageCatcher catcher;
    CSkinDialog dialog;
    // Loading explicitly from an absent description gives one message naming the file and leaves
    // the window at its plain default size.
    dialog.SetSkinPath(folder.Path("absent.ini"));
    dialog.LoadSkin();
    ASSERT_EQ(catcher.messages.size(), 1);
    EXPECT_TRUE(catcher.messages[0].contains("absent.ini"));
    EXPECT_EQ(dialog.size(), QSize(CSkinDialog::kPlainWidth, CSkinDialog::kPlainHeight));
  }
  {
    // The window loads no skin at start when the file is missing.
    MessageCatcher catcher;
    CSkinDialog dialog;
    dialog.SetSkinPath(folder.Path("absent.ini"));
    // Only an explicit LoadSkin reports a missing description; showing the window with one gives
    // no message.
    ShowAndWait(dialog);
    EXPECT_TRUE(catcher.messages.isEmpty());
  }
  folder.Screen(50, 40);
  // An all-white mask yields an empty region, which is reported as a region error while the size
  // is still taken from the images.
  folder.Image("mask.png", Solid(50, 40, Qt::white));
  folder.Text("skin.ini", kScreenSection);
  MessageCatcher catcher;
  CSkinDialog dialog;
  dialog.SetSkinPath(folder.Path("skin.ini"));
  dialog.LoadSkin();
  EXPECT_EQ(catcher.messages, QStringList{"Region Setting Error"});
  EXPECT_TRUE(dialog.mask().isEmpty());
  EXPECT_EQ(dialog.size(), QSize(50, 40));
}

TEST(SkinDialog, AbsurdSizesAndMissingFieldsAreReadWithoutHarm) {
  SkinFolder folder;
  folder.Screen(100, 60);
  // Entries carry negative, overflowing, missing and empty fields; each is still created as a
  // control and loading must give no message.
  folder.Text("skin.ini", std::string(kScreenSection) +
                              "[BUTTONINFO]\n"
                              "1=negative,-50,-50,-20,-30,x,F\n"
                              "2=huge,10,10,2147483647,99999999999,x,F\n"
                              "3=far,-2147483648,99999999,10,10\n"
                              "4=justname\n"
                              "5=,\n"
                              "6=zero,5,5,0,0,,\n"
                              "[TEXTINFO]\n1=big,DejaVu Sans,T,N,-99999999,-1,0,0,100000,100000,text\n"
                              "2=nofields\n"
                              "[PROGRESSINFO]\n1=bar,tip,90,50,-1,5000,H\n"
                              "[TRACKBARINFO]\n1=slide,,,10,10,0,0,V,-40,0\n2=slide2,,,1,1,1,1\n");
  MessageCatcher catcher;
  RecordingDialog dialog;
  ShowSkin(dialog, folder);
  EXPECT_TRUE(catcher.messages.isEmpty()) << catcher.messages.join("|").toStdString();
  // The entry with an empty name still counts, so reading continues past it to entry 6.
  EXPECT_EQ(Names(dialog.Buttons()), (QStringList{"negative", "huge", "far", "justname", "", "zero"}));
  const QRect window = dialog.rect();
  for (const auto* b : dialog.Buttons()) {
    // Each button is either clipped inside the window or left empty, never placed outside it.
    EXPECT_TRUE(b->geometry().isEmpty() || window.contains(b->geometry())) << b->Name().toStdString();
  }
  // Width and height saturate and are then clipped to the window: 100 - 10 = 90 wide and 60 - 10 =
  // 50 high.
  EXPECT_EQ(dialog.FindButton("huge")->geometry(), QRect(10, 10, 90, 50));
  EXPECT_EQ(dialog.Labels().size(), 2u);
  EXPECT_EQ(dialog.FindLabel("big")->geometry(), window);
  // The out-of-range font size ends up at kMaxFontPixels rather than a negative or zero size.
  EXPECT_EQ(dialog.FindLabel("big")->LabelFont().pixelSize(), CSkinDialog::kMaxFontPixels);
  // A value of -40 is raised to the slider minimum, 0.
  EXPECT_EQ(dialog.FindSlider("slide")->value(), 0);
  dialog.SetLabelText("big", "a text long enough to need scrolling in any label at all, surely");
  dialog.SetLabelText("nofields", "x");
  dialog.SetProgressValue("bar", 70);
  // Painting, text changes and clicks on every control, including empty ones, must run without
  // failing; nothing else is checked.
  dialog.grab();
  for (auto* b : dialog.Buttons()) {
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(0, 0));
  }
  QTest::mouseClick(dialog.FindProgress("bar"), Qt::LeftButton, {}, QPoint(0, 0));
  QTest::mousePress(dialog.FindSlider("slide"), Qt::LeftButton, {}, QPoint(0, 0));
  QTest::mouseRelease(dialog.FindSlider("slide"), Qt::LeftButton, {}, QPoint(0, 0));
}

TEST(SkinDialog, LabelTextsFromOtherThreadsArriveInOrder) {
  SkinFolder folder;
  folder.Screen(100, 40);
  folder.Text("skin.ini", std::string(kScreenSection) +
                              "[TEXTINFO]\n1=state,DejaVu Sans,N,N,12,0,0,0,100,20,,0\n"
                              "[PROGRESSINFO]\n1=volume,,0,30,100,10,W\n");
  CSkinDialog dialog;
  dialog.SetSkinPath(folder.Path("skin.ini"));
  dialog.LoadSkin();
  // Calls come from a plain std::thread, so the dialog has to hand them to the GUI thread, where
  // they are applied after join.
  std::thread engine([&] {
    for (int i = 0; i <= 50; ++i) {
      dialog.SetLabelText("state", QString::number(i));
    }
    dialog.SetProgressValue("volume", 60);
  });
  engine.join();
  // The progress value is set last, so once it reads 60 the label changes queued before it have
  // been applied, and the last one, 50, must be showing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.GetProgressValue("volume") == 60; }, 5000));
  EXPECT_EQ(dialog.FindLabel("state")->LabelText(), "50");
}

TEST(SkinDialog, ReloadingTheSkinFromAClickReplacesTheControls) {
  SkinFolder folder;
  folder.Screen(100, 40);
  folder.Text("skin.ini", std::string(kScreenSection) + "[BUTTONINFO]\n1=reload,0,0,50,20,,\n");
  struct Reloading : CSkinDialog {
    // Reloads from inside the button's own click, so the button that is running the handler is
    // replaced while still on the stack.
    void OnButtonClick(const QString&) override { LoadSkin(); }
  } dialog;
  ShowSkin(dialog, folder);
  CSkinButton* before = dialog.Buttons().at(0);
  QTest::mouseClick(before, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(dialog.Buttons().size(), 1u);
  EXPECT_NE(dialog.Buttons()[0], before);
  // The old button disappears only after deferred deletions are delivered, which leaves exactly
  // one button child.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog.findChildren<CSkinButton*>().size(), 1);
}

TEST(SkinDialog, BackgroundMovesTheWindowReportsHoverAndShowsTheMenu) {
  SkinFolder folder;
  folder.Screen(100, 60);
  folder.Text("skin.ini", kScreenSection);
  RecordingDialog dialog;
  ShowSkin(dialog, folder);
  const QPoint start = dialog.pos();
  QTest::mouseMove(&dialog, QPoint(50, 30));
  ASSERT_FALSE(dialog.hovers.isEmpty());
  // Hovering bare background reports an empty control name.
  EXPECT_EQ(dialog.hovers.back(), QString());
  QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(50, 30));
  QTest::mouseMove(&dialog, QPoint(80, 50));
  QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(80, 50));
  // Dragging the background moves the window by the drag distance: (80 - 50, 30) and (50 - 30,
  // 20).
  EXPECT_EQ(dialog.pos(), start + QPoint(30, 20));

  // A right click shows the menu when there is one.
  QTest::mouseClick(&dialog, Qt::RightButton, {}, QPoint(10, 10));
  QMenu menu;
  menu.addAction("&About Tallix...");
  dialog.SetMenu(&menu);
  bool shown = false;
  // The menu is shown from inside the click, so this zero-delay timer runs in its event loop,
  // records that it is visible and closes it, letting the click return.
  QTimer::singleShot(0, &menu, [&] {
    shown = menu.isVisible();
    menu.close();
  });
  QTest::mouseClick(&dialog, Qt::RightButton, {}, QPoint(10, 10));
  EXPECT_TRUE(shown);
}

}  // namespace
