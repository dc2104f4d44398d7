// The diagnostic log window and the About box.
#include "app/AboutDlg.h"
#include "app/DiagnosticLogDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

using windowtest::WaitFor;

QString Shown(CDiagnosticLogDlg& log) {
  auto* edit = log.findChild<QPlainTextEdit*>("1013");
  EXPECT_NE(edit, nullptr);
  return edit != nullptr ? edit->toPlainText() : QString();
}

TEST(DiagnosticLog, StartsHiddenAndEmptyAndClosingHides) {
  CDiagnosticLogDlg log;
  EXPECT_FALSE(log.isVisible());
  EXPECT_FALSE(log.isModal());
  EXPECT_EQ(log.windowTitle(), "Diagnostic Log");
  auto* edit = log.findChild<QPlainTextEdit*>("1013");
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isReadOnly());
  auto* clear = log.findChild<QPushButton*>("1017");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->text(), "Clear Logs");
  EXPECT_TRUE(log.Text().isEmpty());

  log.show();
  log.AppendText("kept across a close");
  log.close();
  EXPECT_FALSE(log.isVisible());
  log.show();
  EXPECT_EQ(log.Text(), "kept across a close");
  log.hide();
}

// Every 100th append drops the first half of what is kept, by characters.
TEST(DiagnosticLog, HundredthAppendDropsTheFirstHalf) {
  CDiagnosticLogDlg log;
  log.show();
  QString all;
  for (int i = 0; i < 99; ++i) {
    const std::string line = "packet " + std::to_string(i) + "\r\n";
    log.AppendText(line);
    all += QString::fromStdString(line);
  }
  EXPECT_EQ(log.Text(), all);
  EXPECT_EQ(Shown(log), QString(all).remove('\r'));

  all += "packet 99\r\n";
  log.AppendText("packet 99\r\n");
  EXPECT_EQ(log.Text(), all.mid(all.size() / 2));
  EXPECT_TRUE(log.Text().endsWith("packet 99\r\n"));

  // The count starts again: 99 more keep all, the next halves again.
  QString now = log.Text();
  for (int i = 0; i < 99; ++i) {
    log.AppendText("x");
    now += "x";
  }
  EXPECT_EQ(log.Text(), now);
  log.AppendText("y");
  now += "y";
  EXPECT_EQ(log.Text(), now.mid(now.size() / 2));
}

TEST(DiagnosticLog, ClearLogsThenOneAppendShowsOnlyIt) {
  CDiagnosticLogDlg log;
  log.show();
  for (int i = 0; i < 60; ++i) {
    log.AppendText("old packet\r\n");
  }
  log.findChild<QPushButton*>("1017")->click();
  EXPECT_TRUE(log.Text().isEmpty());
  EXPECT_TRUE(Shown(log).isEmpty());
  log.AppendText("new packet\r\n");
  EXPECT_EQ(log.Text(), "new packet\r\n");
  EXPECT_EQ(Shown(log), "new packet\n");
  // The append count started again with the clear: 98 more keep everything.
  for (int i = 0; i < 98; ++i) {
    log.AppendText("z");
  }
  EXPECT_TRUE(log.Text().startsWith("new packet"));
}

// Text from the network shows no control characters but CR, LF and tab.
TEST(DiagnosticLog, ControlCharactersAreNotShown) {
  struct Case {
    std::string in;
    QString out;
  };
  const QString r(QChar(0xFFFD));
  const std::vector<Case> cases = {
      {"INVITE sip:a@b SIP/2.0\r\n\tVia: x\r\n", "INVITE sip:a@b SIP/2.0\r\n\tVia: x\r\n"},
      {std::string("a\0b", 3), "a" + r + "b"},
      {"\x1b[31mred\x1b[0m", r + "[31mred" + r + "[0m"},
      {"bell\a back\b del\x7f", "bell" + r + " back" + r + " del" + r},
      {"c1 \xc2\x85 \xc2\x9b end", "c1 " + r + " " + r + " end"},
      {"bad utf8 \xff\xfe", "bad utf8 " + r + r},
      {"caf\xc3\xa9 \xe2\x82\xac", QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac")},
  };
  CDiagnosticLogDlg log;
  for (const Case& c : cases) {
    log.OnClickedClearLogs();
    log.AppendText(c.in);
    EXPECT_EQ(log.Text(), c.out) << c.in;
  }
}

// A flood never makes the window keep more than its bound; the newest text
// is what stays.
TEST(DiagnosticLog, KeptTextIsBounded) {
  CDiagnosticLogDlg log;
  const std::string big(CDiagnosticLogDlg::kMaxKeptCharacters / 3, 'a');
  for (int i = 0; i < 10; ++i) {
    log.AppendText(big);
    EXPECT_LE(log.Text().size(), CDiagnosticLogDlg::kMaxKeptCharacters);
  }
  log.AppendText("tail");
  EXPECT_TRUE(log.Text().endsWith("tail"));

  // One text longer than the bound keeps its end.
  std::string huge(CDiagnosticLogDlg::kMaxKeptCharacters * 5, 'b');
  huge += "end";
  log.AppendText(huge);
  EXPECT_EQ(log.Text().size(), CDiagnosticLogDlg::kMaxKeptCharacters);
  EXPECT_TRUE(log.Text().endsWith("bend"));

  // A flood from another thread while the window thread is busy: what waits
  // for it is bounded too, and the newest text arrives.
  log.OnClickedClearLogs();
  std::thread flood([&log] {
    const std::string part(CDiagnosticLogDlg::kMaxKeptCharacters / 4, 'c');
    for (int i = 0; i < 50; ++i) {
      log.AppendText(part + std::to_string(i));
    }
  });
  flood.join();
  ASSERT_TRUE(WaitFor([&] { return log.Text().endsWith("49"); }));
  EXPECT_LE(log.Text().size(), CDiagnosticLogDlg::kMaxKeptCharacters);
}

// Appends texts "<thread:n>" from eight threads at once, n from first to
// last, and waits for them to end.
void AppendFromEightThreads(CDiagnosticLogDlg& log, int first, int last) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t, first, last] {
      for (int i = first; i <= last; ++i) {
        log.AppendText("<" + std::to_string(t) + ":" + std::to_string(i) + ">\r\n");
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

// The lines "<thread:n>" of the text, each thread's in rising order; the
// first line is skipped when it may have been cut.
std::vector<std::pair<int, int>> CheckedLines(const QString& text, bool firstMayBeCut) {
  std::vector<std::pair<int, int>> result;
  const QStringList lines = text.split("\r\n", Qt::SkipEmptyParts);
  std::vector<int> last(8, -1);
  for (qsizetype n = firstMayBeCut ? 1 : 0; n < lines.size(); ++n) {
    const QString& line = lines[n];
    if (line == "<done>") {
      continue;
    }
    EXPECT_TRUE(line.startsWith('<') && line.endsWith('>')) << line.toStdString();
    const QStringList parts = line.mid(1, line.size() - 2).split(':');
    if (parts.size() != 2) {
      ADD_FAILURE() << line.toStdString();
      continue;
    }
    const int t = parts[0].toInt();
    const int i = parts[1].toInt();
    EXPECT_GT(i, last.at(t)) << line.toStdString();
    last.at(t) = i;
    result.emplace_back(t, i);
  }
  return result;
}

// Appends from engine threads reach the window thread, each thread's in its
// own order.
TEST(DiagnosticLog, AppendsFromEightThreadsAtOnce) {
  CDiagnosticLogDlg log;
  log.show();
  // 96 appends: all are kept.
  AppendFromEightThreads(log, 1, 12);
  ASSERT_TRUE(WaitFor([&] { return log.Text().count('>') == 96; })) << log.Text().count('>');
  EXPECT_EQ(CheckedLines(log.Text(), false).size(), 96u);
  // The window draws them on its own thread.
  EXPECT_TRUE(WaitFor([&] { return Shown(log) == QString(log.Text()).remove('\r'); }));
  EXPECT_EQ(Shown(log), QString(log.Text()).remove('\r'));

  // 320 more, halving the text three times; an append on the window thread
  // comes after all of them.
  AppendFromEightThreads(log, 13, 52);
  log.AppendText("<done>\r\n");
  EXPECT_TRUE(log.Text().endsWith("<done>\r\n"));
  // Appends 401 to 417 came after the last halving.
  EXPECT_GE(CheckedLines(log.Text(), true).size(), 16u);
  EXPECT_EQ(Shown(log), QString(log.Text()).remove('\r'));
}

// What the window shows follows the kept text through halvings, the hard
// bound and "Clear Logs", whether the front was dropped or only new text
// came; a hidden window draws nothing until it is shown again.
TEST(DiagnosticLog, TheShownTextFollowsTheKeptTextOnlyWhileShown) {
  CDiagnosticLogDlg log;
  const auto same = [&] { return Shown(log) == QString(log.Text()).remove('\r'); };
  for (int i = 0; i < 150; ++i) {
    log.AppendText("hidden " + std::to_string(i) + "\r\n");
  }
  std::thread([&log] {
    for (int i = 0; i < 150; ++i) {
      log.AppendText("away " + std::to_string(i) + "\r\n");
    }
  }).join();
  // What the other thread handed over has reached the window thread.
  QCoreApplication::processEvents();
  EXPECT_TRUE(log.Text().endsWith("away 149\r\n"));
  EXPECT_TRUE(Shown(log).isEmpty());
  EXPECT_EQ(log.RedrawCount(), 0);

  log.show();
  EXPECT_TRUE(same());
  EXPECT_EQ(log.RedrawCount(), 1);
  // Shown, an append on the window thread shows at once, across halvings.
  for (int i = 0; i < 250; ++i) {
    log.AppendText("shown " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(same()) << i;
  }
  // Big texts drop the front by the hard bound.
  const std::string big(CDiagnosticLogDlg::kMaxKeptCharacters / 3, 'b');
  for (int i = 0; i < 5; ++i) {
    log.AppendText(big + std::to_string(i) + "\r\n");
    ASSERT_TRUE(same()) << i;
  }

  // Hidden again: what comes meanwhile shows at the next showing.
  log.hide();
  const int redraws = log.RedrawCount();
  for (int i = 0; i < 120; ++i) {
    log.AppendText("later " + std::to_string(i) + "\r\n");
  }
  EXPECT_EQ(log.RedrawCount(), redraws);
  EXPECT_FALSE(Shown(log).contains("later"));
  log.show();
  EXPECT_TRUE(same());

  log.findChild<QPushButton*>("1017")->click();
  log.AppendText("after the clear\r\n");
  EXPECT_EQ(Shown(log), "after the clear\n");
  log.hide();
}

// A flood from engine threads while the window is shown costs the window
// thread a few redraws, not one per text: no more than one per redraw
// interval, and the last text arrives.
TEST(DiagnosticLog, AFloodIsDrawnInFewRedraws) {
  CDiagnosticLogDlg log;
  log.show();
  const int before = log.RedrawCount();
  const auto start = std::chrono::steady_clock::now();
  const std::string packet(600, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, &packet, t] {
      for (int i = 0; i < 1250; ++i) {
        log.AppendText(packet + "<" + std::to_string(t) + ":" + std::to_string(i) + ">\r\n");
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  ASSERT_TRUE(WaitFor([&] { return Shown(log) == QString(log.Text()).remove('\r'); }));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const int redraws = log.RedrawCount() - before;
  EXPECT_GE(redraws, 1);
  EXPECT_LE(redraws, 2 + elapsed / CDiagnosticLogDlg::kRedrawInterval) << redraws;
  // 5,000 appends halved the text fifty times; the last append is some
  // thread's last.
  EXPECT_LE(log.Text().count('>'), CDiagnosticLogDlg::kHalvingAppends);
  EXPECT_TRUE(log.Text().endsWith(":1249>\r\n"));
  log.hide();
}

TEST(AboutDlg, ShowsItsTexts) {
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), "About Tallix");
  QStringList texts;
  for (const QLabel* label : about.findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) {
      texts << label->text();
    }
  }
  EXPECT_TRUE(texts.contains("Tallix Version 1.0")) << texts.join("|").toStdString();
  EXPECT_EQ(texts.size(), 2) << texts.join("|").toStdString();
  auto* ok = about.findChild<QPushButton*>("1");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_TRUE(ok->isDefault());
  QTimer::singleShot(0, ok, [ok] { ok->click(); });
  EXPECT_EQ(about.exec(), QDialog::Accepted);
}

}  // namespace
