/*
 * Checks the skin controls against pictures whose colours give away which state is drawn. The
 * fixture shows a 200x120 window and passes every control a Recorder, which collects the clicks,
 * hovers, scrolls and bar changes the controls report. Each test builds controls on that window,
 * drives them with QTest mouse events and checks pixels, state getters and the Recorder's lists.
 * Button images are solid colours as big as the window, so any rect cut from them shows one
 * colour: red normal, green hover, blue pressed, grey disabled.
 */
#include "SkinTestSupport.h"

#include "app/SkinButton.h"
#include "app/SkinImage.h"
#include "app/SkinLabel.h"
#include "app/SkinProgress.h"
#include "app/SkinSlider.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using skintest::Pixel;
using skintest::Recorder;
using skintest::ShowAndWait;
using skintest::Solid;

// A window holding the controls under test, with four plain skin images.
class SkinControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window is as big as the four solid images, so any control rect cut from them lies inside
    // all of them.
    window.resize(200, 120);
    ShowAndWait(window);
  }

  std::unique_ptr<CSkinButton> MakeButton(const QRect& rect, int index = 0) {
    // The index given here is what the Recorder lists for this button's clicks, and "key" is the
    // name it lists for hovers.
    auto button = std::make_unique<CSkinButton>(&window, &recorder, "key", index);
    button->setGeometry(rect);
    button->CutSkinBitmaps(main, over, down, disabled, rect);
    button->show();
    return button;
  }

  QWidget window;
  Recorder recorder;
  QImage main = Solid(200, 120, Qt::red);
  QImage over = Solid(200, 120, Qt::green);
  QImage down = Solid(200, 120, Qt::blue);
  QImage disabled = Solid(200, 120, Qt::gray);
};

TEST(SkinImage, CutKeepsPixelsOneToOne) {
  QImage source(40, 30, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Colour channels stay in range: x reaches 39 (195) and y reaches 29 (203).
      source.setPixelColor(x, y, QColor(x * 5, y * 7, 100));
    }
  }
  const QImage cut = app::CutSkinPicture(source, QRect(10, 5, 20, 10)).toImage();
  ASSERT_EQ(cut.size(), QSize(20, 10));
  // Cut pixel (0,0) is source (10,5), so its colour is (10*5, 5*7, 100).
  EXPECT_EQ(cut.pixelColor(0, 0), QColor(50, 35, 100));
  // Cut pixel (19,9) is source (29,14), giving (145, 98, 100).
  EXPECT_EQ(cut.pixelColor(19, 9), QColor(145, 98, 100));

  // A null source, a zero-width rect and a rect wholly outside the source each give a null
  // picture.
  EXPECT_TRUE(app::CutSkinPicture(QImage(), QRect(0, 0, 5, 5)).isNull());
  EXPECT_TRUE(app::CutSkinPicture(source, QRect(0, 0, 0, 5)).isNull());
  EXPECT_TRUE(app::CutSkinPicture(source, QRect(100, 100, 5, 5)).isNull());
  // The rect overlaps only a 5x5 corner of the source, yet the cut keeps the full 10x10 size.
  // Pixel (0,0) is source (35,25), giving (175,175,100). Pixel (9,9) would be source (44,34),
  // which is outside, so it is left transparent.
  const QImage partly = app::CutSkinPicture(source, QRect(35, 25, 10, 10)).toImage();
  ASSERT_EQ(partly.size(), QSize(10, 10));
  EXPECT_EQ(partly.pixelColor(0, 0), QColor(175, 175, 100));
  EXPECT_EQ(partly.pixelColor(9, 9).alpha(), 0);
}

TEST_F(SkinControls, ButtonDrawsTheLookOfItsState) {
  auto button = MakeButton(QRect(20, 20, 60, 40));
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::red));

  QTest::mouseMove(button.get(), QPoint(30, 20));
  // Hover comes through an event rather than at once, so the test waits for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->IsHovered(); }));
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::green));

  QTest::mousePress(button.get(), Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::blue));
  QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::red));  // the click clears the hover look
  // Only one click is recorded, carrying this button's index 0.
  EXPECT_EQ(recorder.clicks, std::vector<int>{0});

  // The point (150,100) is outside the button (20..80, 20..60), so the hover clears before the
  // button is disabled. Once disabled, it stays grey even with the mouse back over it.
  QTest::mouseMove(&window, QPoint(150, 100));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !button->IsHovered(); }));
  button->setEnabled(false);
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::gray));
  QTest::mouseMove(button.get(), QPoint(30, 20));
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::gray));
}

TEST_F(SkinControls, LatchedButtonKeepsItsNormalLook) {
  auto button = MakeButton(QRect(20, 20, 60, 40));
  // A latched button keeps the red normal picture through hover, press and disabling.
  button->SetLatched(true);
  QTest::mouseMove(button.get(), QPoint(30, 20));
  QTest::mousePress(button.get(), Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::red));
  QTest::mouseRelease(button.get(), Qt::LeftButton, {}, QPoint(30, 20));
  button->setEnabled(false);
  EXPECT_EQ(Pixel(*button, 5, 5), QColor(Qt::red));
}

TEST_F(SkinControls, ButtonReportsOnlyAClickReleasedInsideIt) {
  auto first = MakeButton(QRect(0, 0, 50, 30), 0);
  auto second = MakeButton(QRect(100, 0, 50, 30), 1);
  EXPECT_EQ(first->toolTip(), QString());
  first->SetTooltipText("First key");
  EXPECT_EQ(first->toolTip(), "First key");

  QTest::mousePress(second.get(), Qt::LeftButton, {}, QPoint(10, 10));
  // The release lands at window x 60, outside both buttons (0..50 and 100..150), so nothing is
  // recorded for the press.
  QTest::mouseMove(second.get(), QPoint(-40, 10));
  QTest::mouseRelease(second.get(), Qt::LeftButton, {}, QPoint(-40, 10));
  EXPECT_TRUE(recorder.clicks.empty());

  QTest::mouseClick(second.get(), Qt::LeftButton, {}, QPoint(10, 10));
  // (49,29) is the last pixel inside the 50x30 button, so a release on the edge still counts.
  QTest::mouseClick(first.get(), Qt::LeftButton, {}, QPoint(49, 29));
  // Clicks are recorded in the order they happen: second (index 1), then first (index 0).
  EXPECT_EQ(recorder.clicks, (std::vector<int>{1, 0}));

  recorder.hovers.clear();
  QTest::mouseMove(second.get(), QPoint(20, 20));
  ASSERT_FALSE(recorder.hovers.empty());
  EXPECT_EQ(recorder.hovers.back(), "key");
}

TEST_F(SkinControls, ControlsWithoutPicturesStayUsable) {
  auto button = std::make_unique<CSkinButton>(&window, &recorder, "bare", 3);
  button->setGeometry(10, 10, 60, 30);
  // With null pictures for every state, the button still paints something opaque and still reports
  // clicks.
  button->CutSkinBitmaps(QImage(), QImage(), QImage(), QImage(), QRect(10, 10, 60, 30));
  button->show();
  EXPECT_NE(Pixel(*button, 30, 2), QColor(Qt::transparent));  // drawn plainly
  QTest::mouseClick(button.get(), Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_EQ(recorder.clicks, std::vector<int>{3});
}

TEST_F(SkinControls, LabelCentresTextThatFitsAndScrollsLongText) {
  CSkinLabel label(&window, &recorder, "state", 2);
  label.setGeometry(0, 0, 120, 24);
  // The background is cut from the red image, so any text-free pixel stays red.
  label.SetBackground(app::CutSkinPicture(main, QRect(0, 0, 120, 24)));
  label.SetTextColor(QColor(0, 0, 255));
  QFont font("DejaVu Sans");
  font.setPixelSize(14);
  label.SetLabelFont(font);
  label.show();

  label.SetLabelText("Hi");
  EXPECT_EQ(label.LabelText(), "Hi");
  EXPECT_FALSE(label.IsScrolling());
  EXPECT_EQ(label.ShownText(), "Hi");
  const QImage shown = label.grab().toImage();
  EXPECT_EQ(shown.pixelColor(2, 2), QColor(Qt::red));  // background from the skin
  // A pixel counts as text when it is strongly blue with little red. Text found at x below 40
  // would mean the short string sits at the left rather than centred.
  bool blueLeft = false, blueMiddle = false;
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 120; ++x) {
      const QColor c = shown.pixelColor(x, y);
      if (c.blue() > 200 && c.red() < 60) {
        (x < 40 ? blueLeft : blueMiddle) = true;
      }
    }
  }
  EXPECT_TRUE(blueMiddle);  // the text is there, centred
  EXPECT_FALSE(blueLeft);

  const QString longText = "Registration Error while calling somebody far away";
  // The long text does not fit, so the label shows only its first VisibleCount characters.
  label.SetLabelText(longText);
  EXPECT_TRUE(label.IsScrolling());
  EXPECT_GT(label.VisibleCount(), 0);
  EXPECT_LT(label.VisibleCount(), longText.size());
  EXPECT_EQ(label.ShownText(), longText.left(label.VisibleCount()));
  // The offset advances with no further input, so the test waits up to 5 s for two steps. The
  // shown text must then start at that offset.
  ASSERT_TRUE(QTest::qWaitFor([&] { return label.ScrollOffset() >= 2; }, 5000));
  EXPECT_TRUE(label.ShownText().startsWith(longText.mid(label.ScrollOffset(), 3)));

  // Text that fits stops the scrolling and resets the offset to 0.
  label.SetLabelText("Ok");
  EXPECT_FALSE(label.IsScrolling());
  EXPECT_EQ(label.ScrollOffset(), 0);
}

// Whether text fits is measured in the label's own font: text a little
// wider than the label (in a fixed-width font every letter is as wide as a
// "W") scrolls and shows its start rather than being centred and cut at
// both ends; text that fits is centred whole.
TEST_F(SkinControls, LabelTextWiderThanTheLabelShowsItsStart) {
  CSkinLabel label(&window, &recorder, "phone", 0);
  label.setGeometry(0, 0, 120, 30);
  QFont font("DejaVu Sans Mono");
  font.setPixelSize(20);
  label.SetLabelFont(font);
  label.show();
  const QFontMetrics metrics(font, &label);
  // In a fixed-width font, perLine is how many characters fit in 120 px. For example, a 12 px
  // advance gives 10.
  const int perLine = 120 / metrics.horizontalAdvance(QLatin1Char('W'));
  ASSERT_GT(perLine, 2);

  const QString fits(perLine, QLatin1Char('a'));
  label.SetLabelText(fits);
  EXPECT_FALSE(label.IsScrolling());
  EXPECT_EQ(label.ShownText(), fits);

  // Every text here is longer than perLine. The last one is "sip:" plus 2*perLine-4 letters, so
  // 2*perLine characters in all (20 when perLine is 10).
  for (const QString& text : {QString(perLine + 1, QLatin1Char('b')), QStringLiteral("sip:bob@tallix.test"),
                              QStringLiteral("sip:") + QString(2 * perLine - 4, QLatin1Char('c'))}) {
    SCOPED_TRACE(text.toStdString());
    label.SetLabelText(text);
    EXPECT_TRUE(label.IsScrolling());
    EXPECT_EQ(label.VisibleCount(), perLine);
    EXPECT_EQ(label.ShownText(), text.left(perLine));
    EXPECT_LE(metrics.horizontalAdvance(label.ShownText()), label.width());
  }
}

TEST_F(SkinControls, LabelReportsClicksAndDoubleClicks) {
  CSkinLabel label(&window, &recorder, "phone", 1);
  label.setGeometry(0, 0, 100, 20);
  label.show();
  QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseDClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(recorder.labelClicks.empty());
  // The first recorded click carries the label's index 1, and the double-click is recorded by its
  // name, "phone".
  EXPECT_EQ(recorder.labelClicks.front(), 1);
  EXPECT_EQ(recorder.dblClicks, std::vector<QString>{"phone"});
}

TEST_F(SkinControls, ZeroWidthLabelAndBarDoNotDivideByZero) {
  CSkinLabel label(&window, &recorder, "none", 0);
  label.setGeometry(0, 0, 0, 0);
  label.show();
  // A zero-size label shows no characters, and painting it with grab must still work.
  label.SetLabelText("some text");
  EXPECT_EQ(label.VisibleCount(), 0);
  label.grab();

  CSkinProgress bar(&window, &recorder, "flat", 0);
  bar.setGeometry(0, 0, 0, 0);
  bar.CutSkinBitmaps(main, down, QRect(0, 0, 0, 0));
  bar.SetValue(40);
  bar.show();
  bar.grab();
  // A press on a zero-size bar leaves the value at 40.
  QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(0, 0));
  QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(0, 0));
  EXPECT_EQ(bar.Value(), 40);

  CSkinSlider slider(&window, &recorder, "flat", 0);
  slider.setGeometry(0, 0, 0, 0);
  slider.CutSkinBitmaps(main, QString(), QString(), QRect(0, 0, 0, 0));
  slider.show();
  slider.grab();
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(0, 0));
  QTest::mouseMove(&slider, QPoint(3, 0));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(3, 0));
  // Even after a drag, the zero-size slider keeps its value within 0..100.
  EXPECT_GE(slider.value(), 0);
  EXPECT_LE(slider.value(), 100);
}

TEST_F(SkinControls, ProgressBarFillsByWidthOrByHeight) {
  CSkinProgress wide(&window, &recorder, "volume", 0);
  wide.setGeometry(0, 0, 100, 10);
  // The bar is 100 px wide, so each unit of value fills one column from the blue picture. At value
  // 50, columns 0..49 are blue and column 50 onwards is red.
  wide.CutSkinBitmaps(main, down, QRect(0, 0, 100, 10));
  wide.show();
  EXPECT_EQ(Pixel(wide, 10, 5), QColor(Qt::red));
  wide.SetValue(50);
  EXPECT_EQ(Pixel(wide, 49, 5), QColor(Qt::blue));
  EXPECT_EQ(Pixel(wide, 50, 5), QColor(Qt::red));
  // Values are clamped to 0..100.
  wide.SetValue(250);
  EXPECT_EQ(wide.Value(), 100);
  wide.SetValue(-5);
  EXPECT_EQ(wide.Value(), 0);

  CSkinProgress tall(&window, &recorder, "level", 1);
  tall.setGeometry(110, 0, 10, 100);
  tall.CutSkinBitmaps(main, down, QRect(110, 0, 10, 100));
  // Growing by height fills from the top, so value 50 covers rows 0..49.
  tall.SetGrowsByHeight(true);
  tall.SetValue(50);
  tall.show();
  EXPECT_EQ(Pixel(tall, 5, 49), QColor(Qt::blue));  // the upper half
  EXPECT_EQ(Pixel(tall, 5, 50), QColor(Qt::red));
}

TEST_F(SkinControls, ProgressBarFollowsADragAndReportsItsEnd) {
  CSkinProgress tall(&window, &recorder, "level", 0);
  tall.setGeometry(10, 0, 10, 100);
  tall.SetGrowsByHeight(true);
  tall.show();
  QTest::mouseMove(&tall, QPoint(5, 30));
  // The bar is 100 px tall, so a press at y 30 sets the value to 30 at once and starts a drag. The
  // move to y 75 then sets 75.
  QTest::mousePress(&tall, Qt::LeftButton, {}, QPoint(5, 30));
  EXPECT_TRUE(tall.IsDragging());
  EXPECT_EQ(tall.Value(), 30);
  QTest::mouseMove(&tall, QPoint(5, 75));
  EXPECT_EQ(tall.Value(), 75);
  QTest::mouseRelease(&tall, Qt::LeftButton, {}, QPoint(5, 75));
  EXPECT_FALSE(tall.IsDragging());
  // The release inside the bar is reported once, under the bar's name.
  EXPECT_EQ(recorder.progressChanges, std::vector<QString>{"level"});

  // Released outside the bar: the value stays, nothing is reported.
  QTest::mouseMove(&tall, QPoint(5, 20));
  QTest::mousePress(&tall, Qt::LeftButton, {}, QPoint(5, 20));
  // The release at y 140 is below the 100 px bar.
  QTest::mouseMove(&tall, QPoint(5, 140));
  QTest::mouseRelease(&tall, Qt::LeftButton, {}, QPoint(5, 140));
  EXPECT_GE(tall.Value(), 20);
  EXPECT_LE(tall.Value(), 100);
  EXPECT_EQ(recorder.progressChanges.size(), 1u);
}

TEST_F(SkinControls, SliderDragReportsEveryMoveAndTheEnd) {
  CSkinSlider slider(&window, &recorder, "balance", 4);
  slider.setOrientation(Qt::Horizontal);
  slider.setGeometry(0, 40, 110, 20);
  // The slider takes its thumb pictures as file paths, so the solid images are written as PNG
  // files first.
  QImage thumb = Solid(10, 20, Qt::yellow);
  QImage pressed = Solid(10, 20, Qt::magenta);
  skintest::SkinFolder folder;
  folder.Image("thumb.png", thumb);
  folder.Image("pressed.png", pressed);
  slider.CutSkinBitmaps(main, folder.Path("thumb.png"), folder.Path("pressed.png"), QRect(0, 40, 110, 20));
  slider.setValue(0);
  slider.show();

  // At value 0, the 10x20 thumb sits at the left end. The rest of the track shows the red
  // background.
  EXPECT_EQ(slider.ThumbRect(), QRect(0, 0, 10, 20));
  EXPECT_EQ(Pixel(slider, 5, 10), QColor(Qt::yellow));
  EXPECT_EQ(Pixel(slider, 50, 10), QColor(Qt::red));

  // Pressing on the thumb switches it to the pressed picture (magenta) and starts a drag.
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(5, 10));
  EXPECT_TRUE(slider.IsPressed());
  EXPECT_TRUE(slider.IsDragging());
  EXPECT_EQ(Pixel(slider, 5, 10), QColor(Qt::magenta));
  // The moves go to x 25, 50, 75, 100 and 125. The thumb can travel 110-10 = 100 px, so x 125
  // clamps to value 100.
  for (int x = 25; x <= 125; x += 25) {
    QTest::mouseMove(&slider, QPoint(x, 10));
  }
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(125, 10));
  EXPECT_FALSE(slider.IsPressed());
  EXPECT_FALSE(slider.IsDragging());

  // At least six reports are expected: one per move plus the end report. Every report but the last
  // is a thumb position that never decreases.
  ASSERT_GE(recorder.scrolls.size(), 6u);
  int last = -1;
  for (std::size_t i = 0; i + 1 < recorder.scrolls.size(); ++i) {
    const auto& s = recorder.scrolls[i];
    EXPECT_EQ(s.index, 4);
    EXPECT_EQ(s.code, kSliderThumbPosition);
    EXPECT_GE(s.position, last);
    EXPECT_LE(s.position, 100);
    last = s.position;
  }
  EXPECT_EQ(recorder.scrolls[0].position, 20);  // the thumb centre moved 20 of 100 pixels
  const auto& end = recorder.scrolls.back();
  EXPECT_EQ(end.code, kSliderEndTrack);
  EXPECT_EQ(end.position, 100);
  EXPECT_EQ(slider.value(), 100);
  // Value 100 puts the thumb at x 100, the track width minus the thumb's 10 px.
  EXPECT_EQ(slider.ThumbRect(), QRect(100, 0, 10, 20));

  recorder.scrolls.clear();
  recorder.hovers.clear();
  // Without a press, a move over the slider reports only a hover, never a scroll.
  QTest::mouseMove(&slider, QPoint(30, 10));
  EXPECT_TRUE(recorder.scrolls.empty());
  EXPECT_EQ(recorder.hovers, std::vector<QString>{"balance"});
}

TEST_F(SkinControls, VerticalSliderRunsFromTheTopAndPagesOutsideTheThumb) {
  CSkinSlider slider(&window, &recorder, "level", 0);
  slider.setOrientation(Qt::Vertical);
  slider.setGeometry(150, 0, 20, 110);
  slider.CutSkinBitmaps(main, QString(), QString(), QRect(150, 0, 20, 110));
  slider.setValue(50);
  slider.show();
  const QRect thumb = slider.ThumbRect();
  // Value 50 puts the thumb's top at y 51, so values run from the top downward.
  EXPECT_EQ(thumb.top(), 51);
  // A press at y 105 is below the thumb. It moves the value from 50 to 60, and the release reports
  // that 60 as the end of tracking.
  QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(10, 105));
  QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(10, 105));
  EXPECT_EQ(slider.value(), 60);
  ASSERT_FALSE(recorder.scrolls.empty());
  EXPECT_EQ(recorder.scrolls.back().code, kSliderEndTrack);
  EXPECT_EQ(recorder.scrolls.back().position, 60);
}

}  // namespace
