/*
 * Tests the search, replace and go-to-line dialogs through a real QApplication. Each test calls
 * WhenModal before the blocking dialog call. The queued timer then fires inside that call's modal
 * event loop, plays the user's part on the active modal widget, and lets the test check what the
 * call returns or writes back.
 */
#include "editors/widgets/TextSearchDialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace morvandelisk {
namespace {

// Runs `act` on the modal dialog once it is shown.
void WhenModal(std::function<void(QWidget*)> act) {
  // A zero-delay single shot runs only once an event loop spins, which here is the one the modal
  // call starts. A failed ASSERT inside the lambda leaves only the lambda.
  QTimer::singleShot(0, [act] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    act(modal);
  });
}

void Click(QWidget* dialog, const char* name) {
  auto* button = dialog->findChild<QPushButton*>(name);
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

TEST(TextSearchDialogs, ReplaceQuestionAnswers) {
  QWidget owner;
  TTextSearchDialogs dialogs(&owner);
  // A button, else a key (Enter keeps the text as it is), else the window closed.
  struct Case {
    const char* Button;
    Qt::Key Key;
    TSynReplaceAction Expected;
  } cases[] = {{"btnReplace", Qt::Key_unknown, TSynReplaceAction::raReplace},
               {"btnSkip", Qt::Key_unknown, TSynReplaceAction::raSkip},
               {"btnCancel", Qt::Key_unknown, TSynReplaceAction::raCancel},
               {"btnReplaceAll", Qt::Key_unknown, TSynReplaceAction::raReplaceAll},
               {nullptr, Qt::Key_Return, TSynReplaceAction::raSkip},
               {nullptr, Qt::Key_Escape, TSynReplaceAction::raCancel},
               {nullptr, Qt::Key_unknown, TSynReplaceAction::raCancel}};
  for (const auto& c : cases) {
    QString label;
    WhenModal([&](QWidget* d) {
      // The label is read before the answer, because clicking, pressing a key or closing ends the
      // dialog.
      label = d->findChild<QLabel*>("lblConfirmation")->text();
      if (c.Button) {
        Click(d, c.Button);
      } else if (c.Key != Qt::Key_unknown) {
        QTest::keyClick(d, c.Key);
      } else {
        // Closing the window without any button counts as raCancel, as the last case expects.
        d->close();
      }
    });
    EXPECT_EQ(dialogs.AskReplace(QRect(0, 0, 800, 600), 10, 20, 36, "needle"), c.Expected);
    EXPECT_EQ(label.toStdString(), "Replace this occurence of \"needle\"?");
  }
  TConfirmReplaceDialog confirm;
  confirm.PlaceNearMatch(QRect(0, 0, 2000, 1200), 100, 1000, 1016, "x");
  // The area is 1200 high and two thirds of it is 800, so a match top of 1000 lies in the lower
  // third. The dialog therefore sits above the line with a 4 pixel gap.
  EXPECT_EQ(confirm.pos(), QPoint(100, 1000 - confirm.height() - 4));
  QDir().mkpath("Testing/screenshots");
  confirm.grab().save("Testing/screenshots/confirm_replace.png");
}

TEST(TextSearchDialogs, SearchDialogHistoryAndCancel) {
  QWidget owner;
  TTextSearchDialogs dialogs(&owner);
  TTextSearchDialogValues v;
  v.SearchText = "beta";
  v.SearchItems = {"alpha", "Beta", "gamma"};
  v.CaseSensitive = true;
  WhenModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Search Text");
    d->grab().save("Testing/screenshots/search_dialog.png");
    Click(d, "btnOK");
  });
  ASSERT_TRUE(dialogs.RunSearchDialog(false, v));
  // The searched text goes first, and "Beta" is dropped even though CaseSensitive is set.
  EXPECT_EQ(v.SearchItems, (QStringList{"beta", "alpha", "gamma"}));
  EXPECT_TRUE(v.CaseSensitive);
  WhenModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Replace text");
    d->findChild<QComboBox*>("cbReplaceText")->setCurrentText("new");
    Click(d, "btnCancel");
  });
  TTextSearchDialogValues before = v;
  EXPECT_FALSE(dialogs.RunSearchDialog(true, v));
  // Cancel keeps the values untouched even though the replace box was edited.
  EXPECT_EQ(v.ReplaceText, before.ReplaceText);
}

TEST(TextSearchDialogs, GoToLineKeys) {
  QWidget owner;
  TTextSearchDialogs dialogs(&owner);
  int line = 1;
  WhenModal([](QWidget* d) {
    auto* spin = d->findChild<QSpinBox*>("sSpinEditLineNumber");
    // The spin box's maximum is the line count passed in (1), so QSpinBox clamps setValue(5) to 1.
    EXPECT_EQ(spin->maximum(), 1);
    spin->setValue(5);
    EXPECT_EQ(spin->value(), 1);
    QTest::keyClick(spin, Qt::Key_Return);
  });
  EXPECT_TRUE(dialogs.RunGoToLine(1, line));
  EXPECT_EQ(line, 1);
  line = 3;
  WhenModal([](QWidget* d) {
    auto* spin = d->findChild<QSpinBox*>("sSpinEditLineNumber");
    spin->setValue(7);
    QTest::keyClick(spin, Qt::Key_Escape);
  });
  // Escape rejects the dialog, so line keeps 3 rather than the 7 that was typed.
  EXPECT_FALSE(dialogs.RunGoToLine(10, line));
  EXPECT_EQ(line, 3);
}

}  // namespace
}  // namespace morvandelisk

int main(int argc, char** argv) {
  // Widgets need the QApplication to exist before any test runs.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
