// F1 and Help > Help of the main window show the help window on its home page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>

#include <filesystem>

#include "app/FormMain.h"
#include "editors/widgets/KeyTranslation.h"
#include "help/gui/FormHelp.h"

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

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
