// Draws the Zelmora telephone skin: the full-window images in their four
// looks (Main, Over, Down, Disabled), the mask that shapes the window, and
// the description file zm_skin.ini that places every control on them.
//
//   tallix_skingen <folder>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTextStream>

#include <cstdio>
#include <utility>
#include <vector>

namespace {

// The window is 320 by 600 pixels; every rectangle below is in these coordinates, and the images
// and the mask share this size.
constexpr int kWidth = 320;
constexpr int kHeight = 600;
constexpr int kBodyRadius = 38;

// Each look gives one full-window image, and every button is drawn in all four; Kind picks a
// button's colours, corner radius and caption size.
enum class Look { Main, Over, Down, Disabled };
enum class Kind { Key, Small, Function, Call, HangUp };

struct Button {
  const char* name;
  QRect rect;
  const char* caption;
  // Empty for keys that carry no letters, which then centre their digit in the whole cap.
  const char* letters;  // under a key's digit
  const char* tooltip;
  Kind kind;
};

struct Label {
  const char* name;
  const char* face;
  bool bold;
  int size;
  QRect rect;
  const char* text;
};

const QColor kLcdText(0x1d, 0x3b, 0x2f);
const QRect kBezel(22, 46, 276, 132);
// The screen sits inside the bezel with an 8 pixel margin on each side (22+8 = 30, 276-16 = 260),
// and the text labels all lie within it.
const QRect kLcd(30, 54, 260, 116);
const QRect kVolume(70, 197, 180, 10);
const char* const kFace = "DejaVu Sans";
const char* const kMonoFace = "DejaVu Sans Mono";

// The ten fixed controls come first and the twelve keys after, so the description numbers them 1
// to 10 and 11 to 22.
std::vector<Button> Buttons() {
  std::vector<Button> b = {
      {"menu", {26, 15, 46, 22}, "MENU", "", "Menu", Kind::Small},
      {"minimize", {230, 15, 28, 22}, "\u2013", "", "Minimize", Kind::Small},
      {"quit", {264, 15, 28, 22}, "\u00d7", "", "Quit", Kind::Small},
      {"volumedown", {26, 188, 36, 28}, "\u2212", "", "Volume down", Kind::Small},
      {"volumeup", {258, 188, 36, 28}, "+", "", "Volume up", Kind::Small},
      {"register", {26, 226, 84, 30}, "LOGON", "", "Log on", Kind::Function},
      {"redial", {118, 226, 84, 30}, "REDIAL", "", "Redial", Kind::Function},
      {"clear", {210, 226, 84, 30}, "\u232b CLEAR", "", "Clear", Kind::Function},
      {"call", {26, 266, 130, 46}, "CALL", "", "Call or answer", Kind::Call},
      {"hangup", {164, 266, 130, 46}, "END", "", "Hang up", Kind::HangUp},
  };
  const char* names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "star", "zero", "pound"};
  const char* digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "*", "0", "#"};
  const char* letters[] = {"", "ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ", "", "+", ""};
  for (int i = 0; i < 12; ++i) {
    // Three columns 93 pixels apart and four rows 62 apart: key i = 4 ("five") has column 1 and
    // row 1, so x = 119 and y = 388; the last key has x = 212, y = 512 and ends at 564, above the
    // speaker slots at 578.
    const QRect r(26 + (i % 3) * 93, 326 + (i / 3) * 62, 82, 52);
    b.push_back({names[i], r, digits[i], letters[i], digits[i], Kind::Key});
  }
  return b;
}

std::vector<Label> Labels() {
  return {
      {"state", kFace, true, 13, {38, 58, 244, 22}, "Welcome"},
      {"phone", kMonoFace, true, 28, {38, 82, 244, 40}, ""},
      {"calltimer", kMonoFace, false, 15, {38, 124, 244, 20}, "00:00:00"},
      {"msgpop", kFace, false, 12, {38, 146, 244, 20}, ""},
  };
}

// One shape serves both the painted shell and the mask, so the two outlines come from the same
// rounded rectangle.
QPainterPath Body() {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, kWidth, kHeight), kBodyRadius, kBodyRadius);
  return path;
}

void DrawBody(QPainter& p) {
  // Corners outside the rounded body stay white, which is the colour the mask leaves outside the
  // window.
  p.fillRect(0, 0, kWidth, kHeight, Qt::white);
  // The outline is filled without smoothing so that it meets the mask exactly.
  p.setRenderHint(QPainter::Antialiasing, false);
  QLinearGradient shell(0, 0, kWidth, kHeight);
  shell.setColorAt(0, QColor(0x3a, 0x40, 0x4a));
  shell.setColorAt(0.5, QColor(0x24, 0x28, 0x2f));
  shell.setColorAt(1, QColor(0x14, 0x16, 0x1a));
  p.fillPath(Body(), shell);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(QColor(255, 255, 255, 40), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(3, 3, kWidth - 6, kHeight - 6), kBodyRadius - 3, kBodyRadius - 3);

  // Brand between the window buttons.
  QFont brand(kFace);
  brand.setPixelSize(13);
  brand.setBold(true);
  brand.setLetterSpacing(QFont::AbsoluteSpacing, 4);
  p.setFont(brand);
  p.setPen(QColor(0xc9, 0xa8, 0x6a));
  p.drawText(QRect(80, 14, 144, 24), Qt::AlignCenter, "ZELMORA");

  // Display: a bezel and a backlit screen.
  QLinearGradient bezel(0, kBezel.top(), 0, kBezel.bottom());
  bezel.setColorAt(0, QColor(0x0c, 0x0d, 0x10));
  bezel.setColorAt(1, QColor(0x30, 0x34, 0x3b));
  p.setPen(Qt::NoPen);
  p.setBrush(bezel);
  p.drawRoundedRect(kBezel, 12, 12);
  QLinearGradient lcd(0, kLcd.top(), 0, kLcd.bottom());
  lcd.setColorAt(0, QColor(0xc4, 0xe4, 0xd2));
  lcd.setColorAt(1, QColor(0x96, 0xc2, 0xac));
  p.setBrush(lcd);
  p.drawRoundedRect(kLcd, 7, 7);
  p.setPen(QPen(QColor(0, 0, 0, 50), 1));
  // The rule at y = 123 falls between the phone label (ending at 122) and the call timer (starting
  // at 124).
  p.drawLine(kLcd.left() + 8, 123, kLcd.right() - 8, 123);

  // Volume groove.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x0b, 0x0c, 0x0e));
  // The groove is 2 pixels larger on every side than the bar, so the fill drawn in the Down image
  // sits inside it.
  p.drawRoundedRect(kVolume.adjusted(-2, -2, 2, 2), 6, 6);

  // Speaker slots along the foot.
  p.setBrush(QColor(0x0a, 0x0b, 0x0d));
  // Seven slots 12 pixels apart starting at x = 118; the last one ends at 196.
  for (int i = 0; i < 7; ++i) {
    p.drawRoundedRect(QRectF(118 + i * 12, 578, 6, 12), 3, 3);
  }
}

void DrawVolumeFill(QPainter& p) {
  QLinearGradient fill(kVolume.left(), 0, kVolume.right(), 0);
  fill.setColorAt(0, QColor(0x3c, 0xd0, 0x6e));
  fill.setColorAt(0.7, QColor(0xf2, 0xd3, 0x3c));
  fill.setColorAt(1, QColor(0xf0, 0x6a, 0x3a));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(kVolume, 5, 5);
}

struct Palette {
  QColor top, bottom, text, rim;
};

Palette Colours(Kind kind, Look look) {
  // Key and Function buttons keep these defaults; only Call, HangUp and Small get their own cap
  // colours.
  QColor top(0x4a, 0x50, 0x5b), bottom(0x2c, 0x30, 0x37), text(0xee, 0xf1, 0xf5);
  if (kind == Kind::Call) {
    top = QColor(0x43, 0xc0, 0x64);
    bottom = QColor(0x1f, 0x86, 0x3d);
  } else if (kind == Kind::HangUp) {
    top = QColor(0xe8, 0x5a, 0x4e);
    bottom = QColor(0xa9, 0x2a, 0x22);
  } else if (kind == Kind::Small) {
    top = QColor(0x3a, 0x3f, 0x48);
    bottom = QColor(0x25, 0x28, 0x2e);
  }
  QColor rim(0, 0, 0, 160);
  switch (look) {
    case Look::Main:
      break;
    case Look::Over:
      top = top.lighter(125);
      bottom = bottom.lighter(125);
      rim = QColor(0x6c, 0xd4, 0xff);
      break;
    case Look::Down:
      // After the swap the top holds the former bottom, so the pressed cap runs the other way and
      // is darkened more at the top (135) than the bottom (115).
      std::swap(top, bottom);
      top = top.darker(135);
      bottom = bottom.darker(115);
      text = QColor(0x9f, 0xe4, 0xff);
      rim = QColor(0x6c, 0xd4, 0xff);
      break;
    case Look::Disabled: {
      // The grey comes from the cap's own top, so each kind dims to a different shade: a top with
      // qGray 80 gives 60, so top (60, 60, 64) and bottom (50, 50, 54).
      const int grey = qGray(top.rgb()) / 2 + 20;
      top = QColor(grey, grey, grey + 4);
      bottom = QColor(grey - 10, grey - 10, grey - 6);
      text = QColor(0x6a, 0x6d, 0x73);
      rim = QColor(0, 0, 0, 90);
      break;
    }
  }
  return {top, bottom, text, rim};
}

void DrawButton(QPainter& p, const Button& b, Look look) {
  const Palette c = Colours(b.kind, look);
  // Each cap is drawn 1 pixel inside its control rectangle on all sides.
  const QRectF r = QRectF(b.rect).adjusted(1, 1, -1, -1);
  const qreal radius = b.kind == Kind::Key ? 12 : (b.kind == Kind::Small ? 8 : 10);
  // Drop shadow, then the cap.
  p.setPen(Qt::NoPen);
  // The pressed look has no shadow, so the cap appears to sit on the shell.
  if (look != Look::Down) {
    p.setBrush(QColor(0, 0, 0, 110));
    p.drawRoundedRect(r.translated(0, 2), radius, radius);
  }
  QLinearGradient cap(0, r.top(), 0, r.bottom());
  cap.setColorAt(0, c.top);
  cap.setColorAt(1, c.bottom);
  p.setBrush(cap);
  p.setPen(QPen(c.rim, look == Look::Over || look == Look::Down ? 1.6 : 1));
  p.drawRoundedRect(r, radius, radius);
  // The thin highlight under the top edge appears only in the Main and Over looks.
  if (look != Look::Down && look != Look::Disabled) {
    p.setPen(QPen(QColor(255, 255, 255, 55), 1));
    p.drawLine(QPointF(r.left() + radius, r.top() + 1.5), QPointF(r.right() - radius, r.top() + 1.5));
  }

  // In the Down look every caption moves 1 pixel lower, along with the pressed cap.
  const QPointF shift = look == Look::Down ? QPointF(0, 1) : QPointF(0, 0);
  QFont font(kFace);
  font.setBold(true);
  p.setPen(c.text);
  if (b.kind == Kind::Key) {
    font.setPixelSize(22);
    p.setFont(font);
    const bool letters = b.letters[0] != '\0';
    // With letters the digit takes a 30 pixel band from 3 below the top, and the letters a 14
    // pixel band from 33 below it; "1", "*" and "#" have none and use the whole cap.
    const QRectF digit = letters ? QRectF(r.left(), r.top() + 3, r.width(), 30) : r;
    p.drawText(digit.translated(shift), Qt::AlignCenter, QString::fromUtf8(b.caption));
    if (letters) {
      QFont small(kFace);
      small.setPixelSize(10);
      small.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
      p.setFont(small);
      p.setPen(look == Look::Disabled ? c.text : QColor(0xa8, 0xb0, 0xbc));
      p.drawText(QRectF(r.left(), r.top() + 33, r.width(), 14).translated(shift), Qt::AlignCenter, b.letters);
    }
    return;
  }
  font.setPixelSize(b.kind == Kind::Call || b.kind == Kind::HangUp ? 17 : (b.kind == Kind::Small ? 11 : 12));
  // Small buttons whose caption is a single UTF-16 unit, such as the minus or the cross, get 18
  // pixels instead of 11; "MENU" keeps 11.
  if (b.kind == Kind::Small && QString::fromUtf8(b.caption).size() == 1) {
    font.setPixelSize(18);
  }
  font.setLetterSpacing(QFont::AbsoluteSpacing, b.kind == Kind::Small ? 0.5 : 1.5);
  p.setFont(font);
  p.drawText(r.translated(shift), Qt::AlignCenter, QString::fromUtf8(b.caption));
}

QImage Render(Look look, const std::vector<Button>& buttons) {
  // RGB32 has no alpha, so the window's shape comes only from the separate mask.
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  QPainter p(&image);
  DrawBody(p);
  // Only the Down image holds the filled volume bar; the other looks show the empty groove.
  if (look == Look::Down) {
    DrawVolumeFill(p);  // the fill of the volume bar
  }
  for (const Button& b : buttons) {
    DrawButton(p, b, look);
  }
  return image;
}

QImage Mask() {
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Smoothing is off here as in DrawBody, so every pixel is either black inside the body or white
  // outside, with no grey edge.
  p.fillPath(Body(), Qt::black);
  return image;
}

// Packs red into the low byte and blue into the third, matching the 0x00BBGGRR layout the
// description names: (1, 2, 3) gives 1 + 512 + 196608 = 197121.
int ColorRef(const QColor& c) {
  return c.red() | (c.green() << 8) | (c.blue() << 16);
}

bool WriteDescription(const QString& path, const std::vector<Button>& buttons) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  QTextStream out(&file);
  out << "; Zelmora: a dark telephone with a backlit display. Drawn by tallix_skingen.\n"
      << "[Screen]\nMain=zm_main.png\nMask=zm_mask.png\nOver=zm_over.png\nDown=zm_down.png\nDisabled=zm_disabled.png\n\n"
      << "; name, x, y, width, height, tooltip, latched (T)\n[BUTTONINFO]\n";
  // Entries in each section are numbered from 1, so the counter is reset before the text section.
  int k = 1;
  for (const Button& b : buttons) {
    out << k++ << '=' << b.name << ',' << b.rect.x() << ',' << b.rect.y() << ',' << b.rect.width() << ','
        << b.rect.height() << ',' << b.tooltip << ",N\n";
  }
  out << "\n; name, face, bold (T), italic (F), size, colour (0x00BBGGRR), x, y, width, height, text, unused\n"
      << "[TEXTINFO]\n";
  k = 1;
  for (const Label& l : Labels()) {
    // The italic field is always written as N, and every label gets the same text colour.
    out << k++ << '=' << l.name << ',' << l.face << ',' << (l.bold ? 'T' : 'N') << ",N," << l.size << ','
        << ColorRef(kLcdText) << ',' << l.rect.x() << ',' << l.rect.y() << ',' << l.rect.width() << ','
        << l.rect.height() << ',' << l.text << ",0\n";
  }
  out << "\n; name, tooltip, x, y, width, height, fill direction (H = by height)\n[PROGRESSINFO]\n"
      << "1=volume,Volume," << kVolume.x() << ',' << kVolume.y() << ',' << kVolume.width() << ','
      << kVolume.height() << ",W\n";
  // Write errors in the stream show up only in its status, which is checked once after all
  // sections.
  return out.status() == QTextStream::Ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is set before the application exists, so drawing and saving need no
  // display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  // Exit code 2 means wrong usage; 1 means a folder or file could not be made.
  if (argc != 2) {
    std::fprintf(stderr, "usage: tallix_skingen <folder>\n");
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  // The folder is created with its parents only when it does not exist yet.
  if (!folder.exists() && !QDir().mkpath(folder.path())) {
    std::fprintf(stderr, "tallix_skingen: cannot create %s\n", argv[1]);
    return 1;
  }
  const std::vector<Button> buttons = Buttons();
  // All five images are drawn before any file is written.
  const struct {
    const char* file;
    QImage image;
  } images[] = {
      {"zm_main.png", Render(Look::Main, buttons)},       {"zm_over.png", Render(Look::Over, buttons)},
      {"zm_down.png", Render(Look::Down, buttons)},       {"zm_disabled.png", Render(Look::Disabled, buttons)},
      {"zm_mask.png", Mask()},
  };
  // The first failed save ends the run, leaving the files written before it in place.
  for (const auto& i : images) {
    if (!i.image.save(folder.filePath(i.file), "PNG")) {
      std::fprintf(stderr, "tallix_skingen: cannot write %s\n", i.file);
      return 1;
    }
  }
  // The description is written last, after every image it names has been saved.
  if (!WriteDescription(folder.filePath("zm_skin.ini"), buttons)) {
    std::fprintf(stderr, "tallix_skingen: cannot write zm_skin.ini\n");
    return 1;
  }
  return 0;
}
