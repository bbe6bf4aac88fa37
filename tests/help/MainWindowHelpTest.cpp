// F1 and Help > Help of the main window show the help window on its home page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QTabWidget>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "app/FormMain.h"
#include "app/core/MainMenus.h"
#include "editors/widgets/KeyTranslation.h"
#include "help/BuiltInHelp.h"
#include "help/HelpModel.h"
#include "help/gui/FormHelp.h"
#include "support/TestSupport.h"

using namespace morvandelisk;

TEST(MainWindowHelp, F1AndHelpMenuShowTheHelpWindow) {
  auto dir = std::filesystem::temp_directory_path() / ("mvk_help_main_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TFormMainOptions options;
  options.SettingsFileName = (dir / "settings.ini").string();
  {
    TFormMain form(options);
    auto* help = form.findChild<help::TFormHelp*>("FormHelp");
    ASSERT_NE(help, nullptr);
    EXPECT_FALSE(help->isVisible());
    EXPECT_TRUE(form.FormKeyDown(TKeyStroke{vk::F(1), false, false, false}));
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->IpHtmlPanelRight->documentTitle().toStdString(), "Help");
    help->hide();
    QAction* item = nullptr;
    for (QAction* menu : form.menuBar()->actions())
      if (menu->text() == "&Help" && menu->menu())
        for (QAction* a : menu->menu()->actions())
          if (a->text().startsWith("&Help")) item = a;
    ASSERT_NE(item, nullptr);
    item->trigger();
    EXPECT_TRUE(help->isVisible());
  }
  std::filesystem::remove_all(dir);
}

namespace {

struct TempSettings {
  TempSettings() {
    std::filesystem::create_directories(dir);
    options.SettingsFileName = (dir / "settings.ini").string();
  }
  ~TempSettings() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("mvk_help_captions_" + std::to_string(::getpid()));
  TFormMainOptions options;
};

// "&Save as\tCtrl+Shift+S" -> "Save as".
std::string Caption(QString text) {
  text = text.section(QLatin1Char('\t'), 0, 0);
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text.trimmed().toStdString();
}

// Every caption a composer reads on a window: buttons, check and radio
// boxes, labels, group titles, tabs and the song flags. Labels that show
// values (sizes, positions, levels) carry no caption of their own.
std::set<std::string> CaptionsOf(const QWidget& window) {
  std::set<std::string> captions;
  auto add = [&](const QString& text) {
    std::string c = Caption(text);
    // "Channel 12" is a channel panel like the others: its word is the caption.
    while (!c.empty() && (std::isdigit(static_cast<unsigned char>(c.back())) || c.back() == ' ')) c.pop_back();
    // One letter or a symbol is no word to search for ("L", "S", "<").
    if (c.size() > 1) captions.insert(c);
  };
  // The resynthesis dialogs' loop panel is never shown: nobody reads its
  // captions.
  auto neverShown = [](const QWidget* w) {
    for (; w != nullptr; w = w->parentWidget()) {
      const QWidget* dialog = w->parentWidget();
      if (w->objectName() == QStringLiteral("Panel1") && dialog &&
          (dialog->objectName() == QStringLiteral("WRSLeft") || dialog->objectName() == QStringLiteral("WRSRight")))
        return true;
    }
    return false;
  };
  for (const auto* button : window.findChildren<QAbstractButton*>())
    if (!neverShown(button)) add(button->text());
  for (const auto* group : window.findChildren<QGroupBox*>())
    if (!neverShown(group)) add(group->title());
  for (const auto* tabs : window.findChildren<QTabWidget*>())
    for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
  for (const auto* label : window.findChildren<QLabel*>())
    if (label->objectName().isEmpty()) add(label->text());
  if (const auto* flags = window.findChild<QListWidget*>(QStringLiteral("CheckListBoxFlags")))
    for (int i = 0; i < flags->count(); ++i) add(flags->item(i)->text());
  return captions;
}

}  // namespace

// The window's menu bar is the table the help page is generated from: same
// menus, items, order and shortcuts.
TEST(MainWindowHelp, MenuBarIsTheHelpPagesTable) {
  TempSettings settings;
  TFormMain form(settings.options);
  std::vector<std::string> window, table;
  for (QAction* top : form.menuBar()->actions()) {
    std::function<void(QMenu*, const QString&)> walk = [&](QMenu* menu, const QString& path) {
      for (QAction* a : menu->actions()) {
        if (a->menu())
          walk(a->menu(), path + a->text() + QStringLiteral(" > "));
        else
          window.push_back((path + (a->isSeparator() ? QStringLiteral("-") : a->text())).toStdString());
      }
    };
    walk(top->menu(), top->text() + QStringLiteral(" > "));
  }
  for (const TMainMenuItem& item : MainMenuItems()) {
    std::string row = std::string(item.Menu) + " > ";
    if (item.Submenu) row += std::string(item.Submenu) + " > ";
    if (item.Command == TMainMenuCommand::Separator)
      row += "-";
    else
      row += std::string(item.Caption) + (item.Shortcut ? std::string("\t") + item.Shortcut : std::string());
    table.push_back(row);
  }
  EXPECT_EQ(window, table);
}

// Whatever caption a control of the window or its resynthesis dialogs
// shows, the help's search finds a page that explains it.
TEST(MainWindowHelp, SearchFindsEveryCaptionOfTheWindows) {
  help::THelpModel model;
  model.Load(help::kBuiltInHelpArchive, help::kBuiltInHelpArchiveSize, std::nullopt);
  TempSettings settings;
  TFormMain form(settings.options);
  // The resynthesis dialogs are the window's children.
  const std::set<std::string> captions = CaptionsOf(form);
  ASSERT_GT(captions.size(), 60u);
  for (const std::string& caption : captions) EXPECT_FALSE(model.Search(caption).empty()) << caption;
}

// What a reader sees: the contents, a reference page and a search result,
// saved under Testing/screenshots/ for a person to look at.
TEST(MainWindowHelp, ContentsReferenceAndSearchAsTheReaderSeesThem) {
  help::TFormHelp help;
  help.resize(1100, 750);
  help.show();
  const auto dir = testsupport::BinaryDir() / "Testing" / "screenshots";
  std::filesystem::create_directories(dir);
  auto shoot = [&](const char* name) {
    QApplication::processEvents();
    EXPECT_TRUE(help.grab().save(QString::fromStdString((dir / name).string())));
  };
  help.SpeedButtonHomeClick();
  EXPECT_EQ(help.IpHtmlPanelRight->documentTitle().toStdString(), "Help");
  EXPECT_TRUE(help.IpHtmlPanelRight->toPlainText().contains(QStringLiteral("Getting started")));
  shoot("help_contents.png");

  int language = -1;
  for (std::size_t i = 0; i < help.Model().HelpItems.size(); ++i)
    if (help.Model().HelpItems[i].Title == "Code > Orvel language") language = int(i);
  ASSERT_GE(language, 0);
  help.OpenItem(language);
  EXPECT_TRUE(help.IpHtmlPanelRight->toPlainText().contains(QStringLiteral("Built-in functions")));
  shoot("help_orvel_language.png");
  // Further down the reference pages: the built-in functions, and the
  // assembler's list for NASM users.
  EXPECT_TRUE(help.IpHtmlPanelRight->find(QStringLiteral("sqrt(x)")));
  shoot("help_orvel_built_in_functions.png");
  for (std::size_t i = 0; i < help.Model().HelpItems.size(); ++i)
    if (help.Model().HelpItems[i].Title == "Code > Assembler") help.OpenItem(int(i));
  EXPECT_TRUE(help.IpHtmlPanelRight->find(QStringLiteral("A mnemonic cannot be a label")));
  shoot("help_assembler_from_nasm.png");

  help.PageControlLeft->setCurrentIndex(help.PageControlLeft->count() - 1);
  help.ComboBoxSearchKeyword->setCurrentText(QStringLiteral("Crossfade"));
  help.ButtonSearchFindClick();
  ASSERT_GT(help.ListBoxSearchResults->count(), 0);
  help.ListBoxSearchResults->setCurrentRow(0);
  help.OpenItem(help.Model().Search("Crossfade").front());
  EXPECT_TRUE(help.IpHtmlPanelRight->toPlainText().contains(QStringLiteral("Crossfade")));
  shoot("help_search_crossfade.png");
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
