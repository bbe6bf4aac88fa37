#include "help/gui/FormHelp.h"

#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>

#include "help/BuiltInHelp.h"
#include "help/HelpPicture.h"
#include "help/ViewHTML.h"
#include "platform/RegularFile.h"

namespace morvandelisk::help {

namespace {

constexpr int kItemRole = Qt::UserRole + 1;
constexpr int kNoticeRole = Qt::UserRole + 2;  // a line below the contents

QString FromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// What a picture that cannot be had is shown as. Never a null picture: Qt
// would then read the picture's name from the disk itself, trying suffixes.
QPixmap NoPicture() {
  QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return QPixmap::fromImage(image);
}

// Every item of the contents tree: the tree sorts them by text, with the
// lines about pages left out below all pages.
class TContentsItem : public QTreeWidgetItem {
 public:
  TContentsItem(QTreeWidget* tree, bool last) : QTreeWidgetItem(tree), last_(last) {}
  explicit TContentsItem(QTreeWidgetItem* parent) : QTreeWidgetItem(parent) {}
  bool operator<(const QTreeWidgetItem& other) const override {
    const auto* item = dynamic_cast<const TContentsItem*>(&other);
    const bool otherLast = item != nullptr && item->last_;
    return last_ != otherLast ? otherLast : QTreeWidgetItem::operator<(other);
  }

 private:
  bool last_ = false;
};

// Read as the song reader reads a song: the open never waits, and only a
// regular file within the bound is read. A FIFO, a device, a folder or a
// symlink loop of that name is no archive.
// One too large to read, or whose read fails, is told (`refused` says why);
// one that is missing or no regular file is none.
std::optional<std::vector<std::uint8_t>> ReadUserArchive(std::string& refused) {
  std::vector<std::uint8_t> bytes;
  const platform::TReadFileResult read = platform::ReadRegularFile("virtualfs.zip", kMaxUserArchiveSize, bytes);
  if (read.Fault == platform::TReadFileFault::TooLarge) refused = UserArchiveTooLarge();
  if (read.Fault == platform::TReadFileFault::Read)
    refused = "reading it failed: " + std::string(std::strerror(read.Errno));
  if (!read) return std::nullopt;
  return bytes;
}

}  // namespace

THelpBrowser::THelpBrowser(const THelpModel& model, QWidget* parent)
    : QTextBrowser(parent), model_(model), sheets_(model) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  // The size the page's lengths are bounded from, whatever the desktop's.
  QFont text = font();
  text.setPixelSize(kViewDefaultFontPixels);
  setFont(text);
}

QVariant THelpBrowser::loadResource(int type, const QUrl& name) {
  // Every request gets an answer from here: an invalid QVariant would send
  // Qt to the disk (QTextDocument::loadResource reads any local path).
  std::string url = name.toString().toStdString();
  bool help = THelpModel::IsHelpURL(url);
  switch (type) {
    case QTextDocument::HtmlResource: {
      bool cut = false;
      std::string html = help ? model_.GetHTML(url, &cut) : std::string();
      TViewSheets sheets;
      sheets.Read = [this](const std::string& sheet) { return sheets_.Read(sheet); };
      std::string page = HTMLForView(html, url, cut, &sheets);
      // By the URL Qt will ask for. Two URLs of the rewrite that Qt reads
      // as one were each weighed with their own text: that URL gets a text
      // only when theirs is the same.
      givenSheets_.clear();
      std::map<std::string, bool> clash;
      for (const auto& [given, text] : sheets.Given) {
        const std::string key = QUrl(QString::fromStdString(given)).toString().toStdString();
        auto [it, added] = givenSheets_.try_emplace(key, text);
        if (!added && it->second != text) clash[key] = true;
      }
      for (const auto& [key, unused] : clash) givenSheets_[key].clear();
      return FromUtf8(page);
    }
    case QTextDocument::ImageResource: return help ? Picture(url) : NoPicture();
    case QTextDocument::StyleSheetResource: {
      // Only what the page's rewrite weighed, rewritten as it was: its URLs
      // too must not reach Qt's loaders.
      if (styleSheets_ >= kMaxPageStyleSheets) return QString(QLatin1String(""));
      ++styleSheets_;
      const auto given = givenSheets_.find(url);
      return given == givenSheets_.end() ? QString(QLatin1String("")) : FromUtf8(given->second);
    }
    default: return QString(QLatin1String(""));
  }
}

QPixmap THelpBrowser::Picture(const std::string& url) {
  TEntryKey key;
  if (!model_.EntryOf(url, key.first, key.second)) return NoPicture();
  if (auto it = pictures_.find(key); it != pictures_.end()) return it->second;
  QPixmap picture = DecodedPicture(url);
  pictures_.emplace(key, picture);
  return picture;
}

QPixmap THelpBrowser::DecodedPicture(const std::string& url) {
  std::uint64_t read = 0;
  auto bytes = model_.GetImage(url, kMaxPagePictureBytes - std::min(pictureBytes_, kMaxPagePictureBytes), &read);
  pictureBytes_ += read;
  if (!bytes) return NoPicture();
  pictureBytes_ += bytes->size();
  // The formats of help pictures only (a plug-in for another one, an SVG
  // reader, loads the files a picture names), stripped to their image data
  // and refused when decoding them would cost more than the page has left.
  auto picture = PictureForDecoder(*bytes);
  bytes.reset();
  if (!picture || decodeBytes_ + picture->DecodeBytes > kMaxPageDecodeBytes ||
      decodeWork_ + picture->DecodeWork > kMaxPageDecodeWork)
    return NoPicture();
  decodeBytes_ += picture->DecodeBytes;
  decodeWork_ += picture->DecodeWork;
  QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(picture->Bytes.data()),
                                            static_cast<qsizetype>(picture->Bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, picture->Format);
  reader.setAutoDetectImageFormat(false);
  // The decoder allocates by its own reading of the header: never more than
  // was counted.
  const QSize size = reader.size();
  if (!size.isValid() || std::uint64_t(size.width()) * std::uint64_t(size.height()) * 4 > picture->DecodeBytes)
    return NoPicture();
  QImage image = reader.read();
  if (image.isNull()) return NoPicture();
  // Shown no larger than kMaxViewPictureSide a side, and no thinner than
  // kMaxViewPictureAspect to one (padded, transparent): a page that gives
  // one side of a picture lets Qt take the other from the picture's own
  // shape, and the view counts it at that aspect at most.
  const int side = kMaxViewPictureSide, aspect = kMaxViewPictureAspect;
  if (image.width() > side || image.height() > side) {
    const double scale = double(side) / std::max(image.width(), image.height());
    image = image.scaled(std::max(1, int(image.width() * scale)), std::max(1, int(image.height() * scale)),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  if (image.height() > image.width() * aspect || image.width() > image.height() * aspect) {
    QImage padded(std::max(image.width(), (image.height() + aspect - 1) / aspect),
                  std::max(image.height(), (image.width() + aspect - 1) / aspect), QImage::Format_ARGB32_Premultiplied);
    padded.fill(Qt::transparent);
    QPainter(&padded).drawImage(0, 0, image);
    image = std::move(padded);
  }
  // The form the view draws: the document keeps what it is answered for
  // each URL, and an image would be converted again for every reference at
  // every layout and paint (500 references to one large picture held the
  // tracker for seconds).
  return QPixmap::fromImage(std::move(image));
}

void THelpBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType) {
  // A new page: Qt asks for its pictures and style sheets again.
  pictureBytes_ = decodeBytes_ = decodeWork_ = 0;
  styleSheets_ = 0;
  pictures_.clear();
  sheets_ = TPageSheets(model_);
  givenSheets_.clear();
  // Every page reaches the view as HTML: Markdown pages were converted by the
  // provider, and a type guessed from another name would skip the bounds.
  QTextBrowser::doSetSource(name, QTextDocument::HtmlResource);
}

TFormHelp::TFormHelp(QWidget* parent) : QMainWindow(parent, Qt::WindowStaysOnTopHint) {
  setObjectName("FormHelp");
  setWindowTitle("Help");
  resize(977, 520);
  std::string refused;
  model_.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, ReadUserArchive(refused));
  if (!refused.empty()) model_.Archives.Refused.push_back({"virtualfs.zip", refused});
  OpenExternalUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* top = new QWidget(central);
  top->setObjectName("PanelTop");
  auto* topLayout = new QHBoxLayout(top);
  auto button = [&](const char* name, QStyle::StandardPixmap icon, const QString& tip) {
    auto* b = new QToolButton(top);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setFixedSize(36, 36);
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(tip);
    topLayout->addWidget(b);
    return b;
  };
  auto* home = button("SpeedButtonHome", QStyle::SP_DirHomeIcon, "Home");
  auto* back = button("SpeedButtonGoBackward", QStyle::SP_ArrowBack, "Back");
  auto* forward = button("SpeedButtonGoForward", QStyle::SP_ArrowForward, "Forward");
  topLayout->addStretch();
  outer->addWidget(top);

  auto* split = new QSplitter(central);
  auto* left = new QWidget(split);
  left->setObjectName("PanelLeft");
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(8, 8, 8, 8);
  PageControlLeft = new QTabWidget(left);
  PageControlLeft->setObjectName("PageControlLeft");
  leftLayout->addWidget(PageControlLeft);

  TreeViewContents = new QTreeWidget;
  TreeViewContents->setObjectName("TreeViewContents");
  TreeViewContents->setHeaderHidden(true);
  TreeViewContents->setRootIsDecorated(true);
  TreeViewContents->setSortingEnabled(true);
  TreeViewContents->sortByColumn(0, Qt::AscendingOrder);
  PageControlLeft->addTab(TreeViewContents, "Contents");

  auto* indexPage = new QWidget;
  auto* indexLayout = new QVBoxLayout(indexPage);
  EditIndex = new QLineEdit(indexPage);
  EditIndex->setObjectName("EditIndex");
  ListBoxIndex = new QListWidget(indexPage);
  ListBoxIndex->setObjectName("ListBoxIndex");
  ListBoxIndex->setSortingEnabled(true);
  indexLayout->addWidget(EditIndex);
  indexLayout->addWidget(ListBoxIndex);
  PageControlLeft->addTab(indexPage, "Index");

  auto* searchPage = new QWidget;
  auto* searchLayout = new QVBoxLayout(searchPage);
  auto* keywordLabel = new QLabel("&Keyword:", searchPage);
  ComboBoxSearchKeyword = new QComboBox(searchPage);
  ComboBoxSearchKeyword->setObjectName("ComboBoxSearchKeyword");
  ComboBoxSearchKeyword->setEditable(true);
  ComboBoxSearchKeyword->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxSearchKeyword->completer()->setCompletionMode(QCompleter::InlineCompletion);
  keywordLabel->setBuddy(ComboBoxSearchKeyword);
  auto* find = new QPushButton("&Find", searchPage);
  find->setObjectName("ButtonSearchFind");
  auto* resultsLabel = new QLabel("Search &results:", searchPage);
  ListBoxSearchResults = new QListWidget(searchPage);
  ListBoxSearchResults->setObjectName("ListBoxSearchResults");
  ListBoxSearchResults->setSortingEnabled(true);
  resultsLabel->setBuddy(ListBoxSearchResults);
  searchLayout->addWidget(keywordLabel);
  searchLayout->addWidget(ComboBoxSearchKeyword);
  searchLayout->addWidget(find);
  searchLayout->addWidget(resultsLabel);
  searchLayout->addWidget(ListBoxSearchResults);
  PageControlLeft->addTab(searchPage, "Search");

  IpHtmlPanelRight = new THelpBrowser(model_, split);
  IpHtmlPanelRight->setObjectName("IpHtmlPanelRight");
  IpHtmlPanelRight->document()->setDefaultStyleSheet("pre, code { font-family: monospace; }");
  split->addWidget(left);
  split->addWidget(IpHtmlPanelRight);
  split->setSizes({312, 665});
  outer->addWidget(split, 1);
  setCentralWidget(central);
  statusBar()->setObjectName("StatusBarBottom");

  auto* file = menuBar()->addMenu("&File");
  auto* close = file->addAction("&Close");
  close->setObjectName("Close1");
  close->setShortcut(QKeySequence(Qt::Key_Escape));
  connect(close, &QAction::triggered, this, &QWidget::hide);

  connect(home, &QToolButton::clicked, this, &TFormHelp::SpeedButtonHomeClick);
  connect(back, &QToolButton::clicked, IpHtmlPanelRight, &QTextBrowser::backward);
  connect(forward, &QToolButton::clicked, IpHtmlPanelRight, &QTextBrowser::forward);
  connect(find, &QPushButton::clicked, this, &TFormHelp::ButtonSearchFindClick);
  connect(EditIndex, &QLineEdit::textChanged, this, &TFormHelp::EditIndexChange);
  connect(IpHtmlPanelRight, &QTextBrowser::anchorClicked, this, &TFormHelp::AnchorClicked);
  connect(IpHtmlPanelRight, &QTextBrowser::sourceChanged, this,
          [this] { statusBar()->showMessage(IpHtmlPanelRight->documentTitle()); });
  auto openFromList = [this](QListWidgetItem* item) {
    if (item) OpenItem(item->data(kItemRole).toInt());
  };
  connect(ListBoxIndex, &QListWidget::itemDoubleClicked, this, openFromList);
  connect(ListBoxSearchResults, &QListWidget::itemDoubleClicked, this, openFromList);
  connect(TreeViewContents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
    if (item && item->data(0, kNoticeRole).toBool()) statusBar()->showMessage(item->text(0));
  });
  connect(TreeViewContents, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    if (item) OpenItem(item->data(0, kItemRole).toInt());
  });
  for (QWidget* w : {static_cast<QWidget*>(ListBoxIndex), static_cast<QWidget*>(ListBoxSearchResults),
                     static_cast<QWidget*>(TreeViewContents), static_cast<QWidget*>(ComboBoxSearchKeyword)})
    w->installEventFilter(this);

  FillList(ListBoxIndex, model_.Filter(""));
  BuildContents();
}

void TFormHelp::FillList(QListWidget* list, const std::vector<int>& items) {
  list->setUpdatesEnabled(false);
  list->clear();
  for (int i : items) {
    auto* item = new QListWidgetItem(QString::fromStdString(model_.HelpItems[i].Title), list);
    item->setData(kItemRole, i);
  }
  list->sortItems();
  list->setUpdatesEnabled(true);
}

void TFormHelp::BuildContents() {
  TreeViewContents->setUpdatesEnabled(false);
  std::function<void(QTreeWidgetItem*, const TContentsNode&)> add = [&](QTreeWidgetItem* item, const TContentsNode& n) {
    item->setText(0, QString::fromStdString(n.Text));
    item->setData(0, kItemRole, n.Item);
    // On the page's own entry only: a title's parts may make many entries.
    // As plain text: a tooltip that looks like markup is read as rich text,
    // whose label loads the pictures it names from the disk.
    if (n.Item >= 0 && n.Own)
      item->setToolTip(0, Qt::convertFromPlainText(QString::fromStdString(model_.HelpItems[n.Item].Title)));
    for (const auto& c : n.Children) add(new TContentsItem(item), c);
  };
  for (const auto& root : model_.Contents()) add(new TContentsItem(TreeViewContents, false), root);
  // Said, not hidden: an archive that cannot be read, pages that cannot be,
  // an archive of more pages than start-up reads.
  for (const auto& notice : model_.Notices()) {
    auto* line = new TContentsItem(TreeViewContents, true);
    // Read whole in its tooltip and, when clicked, in the status bar: the
    // tree is narrower than most of these lines.
    line->setText(0, QString::fromStdString(notice));
    line->setToolTip(0, Qt::convertFromPlainText(QString::fromStdString(notice)));
    line->setData(0, kItemRole, -1);
    line->setData(0, kNoticeRole, true);
  }
  TreeViewContents->sortItems(0, Qt::AscendingOrder);
  TreeViewContents->setUpdatesEnabled(true);
}

void TFormHelp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  SpeedButtonHomeClick();
}

void TFormHelp::SpeedButtonHomeClick() { IpHtmlPanelRight->setSource(QUrl("help://morvandelisk/index.htm")); }

void TFormHelp::OpenItem(int item) {
  if (item < 0 || item >= static_cast<int>(model_.HelpItems.size())) return;
  IpHtmlPanelRight->setSource(QUrl(QString::fromStdString(model_.HelpItems[item].URL)));
}

void TFormHelp::ButtonSearchFindClick() {
  QString keyword = ComboBoxSearchKeyword->currentText().trimmed();
  if (!keyword.isEmpty() && ComboBoxSearchKeyword->findText(keyword, Qt::MatchFixedString) < 0)
    ComboBoxSearchKeyword->addItem(keyword);
  ComboBoxSearchKeyword->setEditText(keyword);
  FillList(ListBoxSearchResults, model_.Search(keyword.toStdString()));
}

void TFormHelp::EditIndexChange() { FillList(ListBoxIndex, model_.Filter(EditIndex->text().toStdString())); }

void TFormHelp::AnchorClicked(const QUrl& url) {
  QString scheme = url.scheme().toLower();
  if (scheme == "help") {
    IpHtmlPanelRight->setSource(url);
  } else if ((scheme == "http" || scheme == "https") && OpenExternalUrl) {
    OpenExternalUrl(url);
  }
}

bool TFormHelp::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (watched == ComboBoxSearchKeyword) {
        ButtonSearchFindClick();
      } else if (watched == ListBoxIndex || watched == ListBoxSearchResults) {
        auto* list = static_cast<QListWidget*>(watched);
        if (list->currentItem()) OpenItem(list->currentItem()->data(kItemRole).toInt());
      } else if (watched == TreeViewContents) {
        if (auto* item = TreeViewContents->currentItem()) OpenItem(item->data(0, kItemRole).toInt());
      }
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace morvandelisk::help
