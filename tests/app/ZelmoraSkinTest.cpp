/*
 * Loads the Zelmora skin into the skin dialog and checks it against the images it is drawn from.
 * The dialog must be as large as the Main image and hold every button and label the telephone
 * window looks up by name, and no others. Every button must lie inside the window's mask and carry
 * a tooltip. The mask must cut away the corners, and the drawn window must show the Main image, or
 * the Over image where the pointer hovers. Last, a screenshot clipped to the mask is saved for
 * people to look at.
 */
#include "SkinTestSupport.h"

#include "app/SkinDialog.h"
#include "app/SkinImage.h"

#include <QDir>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using skintest::ShowAndWait;

// The path is joined at compile time from the source folder macro, so the test reads the skin in
// the source tree, not a copy.
const QString kSkin = QStringLiteral(TALLIX_SOURCE_DIR "/Skins/Zelmora/zm_skin.ini");

// Every control the telephone window addresses by name.
const char* const kButtons[] = {"one",    "two",    "three",    "four",     "five",      "six",
                                "seven",  "eight",  "nine",     "zero",     "star",      "pound",
                                "call",   "redial", "hangup",   "clear",    "register",  "quit",
                                "menu",   "minimize", "volumeup", "volumedown"};
const char* const kLabels[] = {"state", "calltimer", "phone", "msgpop"};

TEST(ZelmoraSkin, HasEveryControlTheTelephoneNeeds) {
  CSkinDialog dialog;
  dialog.SetSkinPath(kSkin);
  ShowAndWait(dialog);  // any message box fails the test

  const QImage main = app::LoadSkinImage(QStringLiteral(TALLIX_SOURCE_DIR "/Skins/Zelmora/zm_main.png"));
  ASSERT_FALSE(main.isNull());
  EXPECT_EQ(dialog.size(), main.size());
  for (const char* name : kButtons) {
    const CSkinButton* button = dialog.FindButton(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_FALSE(button->geometry().isEmpty()) << name;
    // A button must lie wholly inside the mask, so no key sits on a cut-away part of the window.
    EXPECT_TRUE(dialog.mask().contains(button->geometry())) << name;
    EXPECT_FALSE(button->toolTip().isEmpty()) << name;
  }
  for (const char* name : kLabels) {
    const CSkinLabel* label = dialog.FindLabel(name);
    ASSERT_NE(label, nullptr) << name;
    EXPECT_FALSE(label->geometry().isEmpty()) << name;
  }
  ASSERT_NE(dialog.FindProgress("volume"), nullptr);
  // All names were found and the counts are equal, so the skin has no button or label beyond these
  // lists.
  EXPECT_EQ(dialog.Buttons().size(), std::size(kButtons));
  EXPECT_EQ(dialog.Labels().size(), std::size(kLabels));
  EXPECT_EQ(dialog.FindLabel("calltimer")->LabelText(), "00:00:00");

  // Shaped: the rounded corners are cut away, the body is whole.
  const QRect r = dialog.rect();
  for (const QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
    EXPECT_FALSE(dialog.mask().contains(corner));
  }
  EXPECT_TRUE(dialog.mask().contains(r.center()));
  // A point on the top row's middle is inside, so only the corners are cut, not the whole top
  // edge.
  EXPECT_TRUE(dialog.mask().contains(QPoint(r.center().x(), 1)));

  // The grab shows the Main image where nothing is hovered or pressed.
  const QPoint key = dialog.FindButton("five")->geometry().center();
  EXPECT_EQ(dialog.grab().toImage().pixelColor(key), main.pixelColor(key));
  const QImage over = app::LoadSkinImage(QStringLiteral(TALLIX_SOURCE_DIR "/Skins/Zelmora/zm_over.png"));
  CSkinButton* call = dialog.FindButton("call");
  const QPoint edge(call->geometry().left() + 1, call->geometry().center().y());
  // The two images must differ at this point, or the later match would not show that the Over
  // image was drawn.
  EXPECT_NE(main.pixelColor(edge), over.pixelColor(edge));
  // Here x = 1 is in the button's own coordinates, the same pixel as the edge point in the
  // dialog's.
  QTest::mouseMove(call, QPoint(1, call->height() / 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return call->IsHovered(); }));
  EXPECT_EQ(dialog.grab().toImage().pixelColor(edge), over.pixelColor(edge));
  // The pointer leaves for a spot above the keys, so the screenshot shows no hover.
  QTest::mouseMove(&dialog, QPoint(r.center().x(), 40));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !call->IsHovered(); }));

  // A screenshot to look at, in the state a call would show.
  dialog.SetLabelText("state", "Connected");
  dialog.SetLabelText("phone", "5551234");
  dialog.SetLabelText("calltimer", "00:01:05");
  dialog.SetLabelText("msgpop", "alice@example.org");
  dialog.SetProgressValue("volume", 70);
  const QString folder = QStringLiteral(TALLIX_BUILD_DIR "/screenshots");
  ASSERT_TRUE(QDir().mkpath(folder));
  // A transparent image drawn through the mask keeps the cut-away corners transparent in the saved
  // PNG.
  QImage shot(dialog.size(), QImage::Format_ARGB32);
  shot.fill(Qt::transparent);
  {
    QPainter painter(&shot);
    painter.setClipRegion(dialog.mask());
    painter.drawPixmap(0, 0, dialog.grab());
  }
  EXPECT_TRUE(shot.save(folder + "/zelmora.png"));
}

}  // namespace
