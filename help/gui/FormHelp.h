// The help browser window: contents tree, index, search and an HTML view
// that reads help:// pages from the archives and nothing from anywhere else.
#pragma once

#include <QMainWindow>
#include <QPixmap>
#include <QTextBrowser>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "help/HelpModel.h"
#include "help/ViewHTML.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvandelisk::help {

// Pictures and style sheets one page may load in all; past them a picture is
// empty and a style sheet too.
// The bytes of the pictures and those read for them from the archives
// together. Each local header is read once for a page, however many names or
// URLs point at it (500 pictures naming one slow entry held the window for
// 37 s): its bytes, and what became of them, are kept until the next page.
constexpr std::uint64_t kMaxPagePictureBytes = 16ull << 20;
// What the decoders may allocate for the page's pictures (pixels and their
// working buffers), and the pixels they may decode (TDecodablePicture's
// DecodeWork): Qt's readers take up to some 60 ns a pixel, so a page at the
// bound shows in half a second.
constexpr std::uint64_t kMaxPageDecodeBytes = 64ull << 20;
constexpr std::uint64_t kMaxPageDecodeWork = 8ull << 20;

// The HTML panel. Every page reaches Qt rewritten by HTMLForView, so the only
// resources Qt asks for are help: URLs of the archives, and it answers every
// request itself: help:// URLs from the archives, anything else with an
// empty resource, so Qt never falls back to reading a name from the disk or
// the network.
class THelpBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  THelpBrowser(const THelpModel& model, QWidget* parent);
  QVariant loadResource(int type, const QUrl& name) override;

 protected:
  void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

 private:
  QPixmap Picture(const std::string& url);
  QPixmap DecodedPicture(const std::string& url);
  const THelpModel& model_;
  // The local headers read for the page shown (by archive and offset): a
  // picture's answer, a style sheet's bytes (nothing when it could not be had).
  using TEntryKey = std::pair<const void*, std::int64_t>;
  std::map<TEntryKey, QPixmap> pictures_;
  TPageSheets sheets_;  // the style sheets read for the page shown
  // What the page shown has loaded so far.
  std::uint64_t pictureBytes_ = 0, decodeBytes_ = 0, decodeWork_ = 0;
  int styleSheets_ = 0;  // asked for by Qt
  // The text of each style sheet the page's rewrite weighed, by the URL Qt
  // asks for it by; Qt is given nothing for any other.
  std::map<std::string, std::string> givenSheets_;
};

class TFormHelp : public QMainWindow {
  Q_OBJECT
 public:
  // Loads the built-in archive and, from the current directory, "virtualfs.zip".
  explicit TFormHelp(QWidget* parent = nullptr);

  // Opens http and https links when clicked; replaceable by tests.
  std::function<void(const QUrl&)> OpenExternalUrl;

  void SpeedButtonHomeClick();
  void ButtonSearchFindClick();
  void EditIndexChange();
  void OpenItem(int item);
  void AnchorClicked(const QUrl& url);

  const THelpModel& Model() const { return model_; }
  THelpBrowser* IpHtmlPanelRight = nullptr;
  QTreeWidget* TreeViewContents = nullptr;
  QLineEdit* EditIndex = nullptr;
  QListWidget* ListBoxIndex = nullptr;
  QComboBox* ComboBoxSearchKeyword = nullptr;
  QListWidget* ListBoxSearchResults = nullptr;
  QTabWidget* PageControlLeft = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildContents();
  void FillList(QListWidget* list, const std::vector<int>& items);
  THelpModel model_;
};

}  // namespace morvandelisk::help
