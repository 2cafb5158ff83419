#include "cloud/CloudTab.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <limits>

#include "app/PhotoFm.h"
#include "app/TabPage.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "cloud/CloudAudit.h"
#include "cloud/CloudRules.h"
#include "messaging/ChatTab.h"
#include "messaging/FileOpening.h"
#include "messaging/FileRules.h"
#include "messaging/PictureBox.h"
#include "platform/cloud/BoxClient.h"
#include "platform/cloud/CloudClientFactory.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudSignInWindow.h"
#include "platform/cloud/DropboxClient.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/FileFilter.h"

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr qint64 kMaxPreviewBytes = 32 * 1024 * 1024;
constexpr CloudService kServices[] = {CloudService::Box, CloudService::Dropbox,
                                      CloudService::GoogleDrive, CloudService::OneDrive};

QPushButton* toolButton(TabPage* page, const char* caption, const char* hint) {
    auto* button = new QPushButton(QString::fromLatin1(caption), page);
    if (*hint) button->setToolTip(QString::fromLatin1(hint));
    page->toolsLeft()->addWidget(button);
    return button;
}

QLabel* valueRow(QGridLayout* grid, int row, const char* caption) {
    auto* value = new QLabel;
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(new QLabel(QString::fromLatin1(caption)), row, 0);
    grid->addWidget(value, row, 1);
    return value;
}

void addNodes(QTreeWidgetItem* parent, QTreeWidget* tree, const std::vector<CloudItem>& items) {
    for (const CloudItem& item : items) {
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        node->setText(0, item.fileName);
        node->setData(0, kIdRole, item.id);
        addNodes(node, tree, item.children);
    }
}

QString createdText(const CloudItem& item) {
    const QDateTime when = item.creationDate.isValid() ? item.creationDate : item.modifiedDate;
    if (!when.isValid()) return {};
    const QLocale locale;
    const QDateTime local = when.toLocalTime();
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

}  // namespace

CloudTab::CloudTab(TVestrel1& main) : m_(main) { buildLayout(); }

CloudTab::~CloudTab() = default;

void CloudTab::buildLayout() {
    TabPage* page = m_.TabCloud;
    TIConnectBtn = toolButton(page, "Connect", "Connect to Selected Cloud Storage");
    TIDisConnectBtn = toolButton(page, "DisConnect", "Disconnect from Selected Cloud Storage");
    clrAccess = new QCheckBox(QStringLiteral("Clear Tokens"), page);
    page->toolsLeft()->addWidget(clrAccess);
    TIAddFldrBtn = toolButton(page, "Add Folder", "Add Folder to Cloud Storage");
    TIDownldBtn = toolButton(page, "Download", "");
    TIUpLdBtn = toolButton(page, "Upload", "Upload to Cloud Storage");
    TIDeltBtn = toolButton(page, "Delete", "Delete from Cloud Storage");
    connect(TIConnectBtn, &QPushButton::clicked, this, &CloudTab::TIConnectBtnClick);
    connect(TIDisConnectBtn, &QPushButton::clicked, this, &CloudTab::TIDisConnectBtnClick);
    connect(TIAddFldrBtn, &QPushButton::clicked, this, &CloudTab::TIAddFldrBtnClick);
    connect(TIDownldBtn, &QPushButton::clicked, this, &CloudTab::TIDownldBtnClick);
    connect(TIUpLdBtn, &QPushButton::clicked, this, &CloudTab::TIUpLdBtnClick);
    connect(TIDeltBtn, &QPushButton::clicked, this, &CloudTab::TIDeltBtnClick);

    auto* body = new QHBoxLayout(page->body());
    body->setContentsMargins(6, 2, 6, 2);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    body->addLayout(left, 2);
    body->addLayout(right, 3);

    GRPBOX1 = new QGroupBox(QStringLiteral(" Select Cloud Storage Service "));
    auto* services = new QHBoxLayout(GRPBOX1);
    const char* captions[] = {"Box", "Dropbox", "GDrive", "OneDrive", "Amazon Drive"};
    for (int i = 0; i < 5; ++i) {
        QRadioButton* button = RDBOX[i] = new QRadioButton(QString::fromLatin1(captions[i]));
        button->setObjectName(QStringLiteral("RDBOX%1").arg(i + 1));
        button->setProperty("Tag", i + 1);
        services->addWidget(button);
        connect(button, &QRadioButton::toggled, this, [this, button] { RDBOX1Change(button); });
    }
    RDBOX[1]->setChecked(true);
    RDBOX[4]->setEnabled(false);
    RDBOX[4]->setVisible(false);
    right->addWidget(GRPBOX1);

    TreeView1 = new QTreeWidget;
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, &CloudTab::TreeView1Change);
    right->addWidget(TreeView1, 1);

    GroupBox1 = new QGroupBox(QStringLiteral("Details"));
    auto* details = new QGridLayout(GroupBox1);
    FileName = valueRow(details, 0, "Name:");
    Created = valueRow(details, 1, "Created:");
    Size = valueRow(details, 2, "Size:");
    ProgressBar1 = new QProgressBar;
    ProgressBar1->hide();
    ProgressLabel = new QLabel;
    details->addWidget(ProgressBar1, 3, 0, 1, 2);
    details->addWidget(ProgressLabel, 4, 0, 1, 2);
    CloudImage1 = new PictureBox;
    Image3 = new PictureBox;
    for (PictureBox* picture : {CloudImage1, Image3}) picture->setFixedSize(50, 50);
    Image3->setFramed(true);
    details->addWidget(CloudImage1, 0, 2, 3, 1);
    details->addWidget(Image3, 0, 3, 3, 1);
    details->setColumnStretch(1, 1);
    connect(CloudImage1, &PictureBox::doubleClicked, this, &CloudTab::CloudImage1DblClick);
    connect(Image3, &PictureBox::doubleClicked, this, &CloudTab::Image3DblClick);
    right->addWidget(GroupBox1);

    audit = std::make_unique<CloudAudit>(m_, *this, left);
}

// --- Clients ---

void CloudTab::configureClients(QSettings& ini) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        CloudConfig config;
        try {
            config = readCloudConfig(ini, kServices[i], m_.ROOTPATH);
        } catch (const CloudError& error) {
            // Without its settings the service stays unusable; the others go on.
            m_.dialogs().warning(&m_, QString::fromUtf8(error.what()));
            config = defaultCloudConfig(kServices[i]);
        }
        signInWindows_[i].reset();
        clients_[i] = createCloudClient(std::move(config));
        watch(*clients_[i]);
        signInWindows_[i] = std::make_unique<CloudSignInWindow>(*clients_[i], &m_);
        if (browser_) signInWindows_[i]->setBrowser(browser_);
    }
}

void CloudTab::watch(CloudClient& client) {
    connect(&client, &CloudClient::receivedAccessToken, this,
            [this, &client] { TMSFMXCloudDropBox1ReceivedAccessToken(&client); });
    connect(&client, &CloudClient::authFormClosed, this,
            [this, &client] { TMSFMXCloudDropBox1AuthFormClose(&client); });
    connect(&client, &CloudClient::authFailed, this,
            [this](const QString& message) { m_.dialogs().warning(&m_, message); });
    connect(&client, &CloudClient::uploadProgress, this,
            &CloudTab::TMSFMXCloudDropBox1UploadProgress);
}

void CloudTab::setBrowser(CloudClient::UrlOpener browser) {
    browser_ = std::move(browser);
    for (const auto& window : signInWindows_) {
        if (window) window->setBrowser(browser_);
    }
}

void CloudTab::releaseDropbox() {
    try {
        signInWindows_[1].reset();
        clients_[1].reset();
    } catch (...) {
        // Closing goes on whatever the client does on its way out.
    }
}

CloudClient* CloudTab::Storage() const {
    const int index = m_.WKRDBTN - 1;
    return index >= 0 && index < int(clients_.size()) ? clients_[index].get() : nullptr;
}

bool CloudTab::attempt(const QString& what, bool backToConnect,
                       const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        const CloudClient* client = Storage();
        const QString service = client ? client->serviceName() : auditServiceName(m_.WKRDBTN);
        m_.dialogs().warning(&m_, QStringLiteral("%1: %2 failed.\n%3")
                                      .arg(service, what, QString::fromUtf8(error.what())));
        if (backToConnect) showDisconnected();
        return false;
    }
}

// --- Service and connection ---

void CloudTab::RDBOX1Change(QRadioButton* sender) {
    const int chosen = sender->property("Tag").toInt();
    // A sign-in still waiting for the browser belongs to the service chosen so far.
    if (chosen != m_.WKRDBTN) cancelSignIn();
    m_.WKRDBTN = chosen;
}

void CloudTab::cancelSignIn() {
    // Its closing event comes back to TMSFMXCloudDropBox1AuthFormClose.
    if (CloudClient* client = Storage()) client->cancelAuth();
}

void CloudTab::TIConnectBtnClick() {
    GRPBOX1->setEnabled(false);
    CloudClient* client = Storage();
    if (!client || !client->hasAppKey()) {
        m_.dialogs().message(
            &m_, QStringLiteral("Please provide a valid application ID for the Storage component"));
        // The key can only come from Vestrel.ini: let the user choose another service.
        GRPBOX1->setEnabled(true);
        return;
    }
    if (client->isAuthorizing()) return;  // the sign-in already waits for the browser
    attempt(QStringLiteral("Connecting"), true, [&] {
        client->loadTokens();
        if (!client->testTokens() && !client->refreshAccess()) {
            client->doAuth();
            return;
        }
        client->getDriveInfo();
        FillTreeView(*client);
        ColorTreeView1();
        DoConnect();
    });
}

void CloudTab::TMSFMXCloudDropBox1ReceivedAccessToken(CloudClient* sender) {
    // A sign-in that ended after its service was left behind connects nothing.
    if (sender != Storage()) return;
    Authenticated = true;
    const bool filled = attempt(QStringLiteral("Loading the folders"), true, [&] {
        sender->getDriveInfo();
        FillTreeView(*sender);
        TreeView1->setCurrentItem(nullptr);
        TreeView1->clearSelection();
        sender->saveTokens();
    });
    if (filled) DoConnect();
}

void CloudTab::TMSFMXCloudDropBox1AuthFormClose(CloudClient* sender) {
    if (sender == Storage() && !Authenticated) DoDisconnect();
}

void CloudTab::DoConnect() {
    GRPBOX1->setEnabled(false);
    TIConnectBtn->setEnabled(false);
    for (QPushButton* button : {TIDisConnectBtn, TIAddFldrBtn, TIDownldBtn, TIUpLdBtn, TIDeltBtn})
        button->setEnabled(true);
}

void CloudTab::DoDisconnect() {
    if (clrAccess->isChecked()) {
        if (CloudClient* client = Storage()) client->clearTokens();
    }
    showDisconnected();
    // A sign-in still waiting ends here, so that its answer cannot connect the tab later. (Its
    // closing event runs this once more, which changes nothing.)
    cancelSignIn();
}

void CloudTab::showDisconnected() {
    GRPBOX1->setEnabled(true);
    Authenticated = false;
    TreeView1->clear();
    TIConnectBtn->setEnabled(true);
    for (QPushButton* button : {TIDisConnectBtn, TIUpLdBtn, TIDownldBtn, TIAddFldrBtn, TIDeltBtn})
        button->setEnabled(false);
    for (QLabel* label : {Size, Created, FileName}) label->clear();
}

void CloudTab::TIDisConnectBtnClick() { DoDisconnect(); }

void CloudTab::ColorTreeView1() {
    TreeView1->expandAll();
    colourTopTwoLevels(/*onlyColoured=*/false);
}

void CloudTab::followChatColour() { colourTopTwoLevels(/*onlyColoured=*/true); }

void CloudTab::colourTopTwoLevels(bool onlyColoured) {
    const QColor color = QColor::fromRgba(m_.FONT_COLOR);
    const auto colour = [&](QTreeWidgetItem* node) {
        if (!onlyColoured || node->data(0, Qt::ForegroundRole).isValid()) node->setForeground(0, color);
    };
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = TreeView1->topLevelItem(i);
        colour(node);
        for (int j = 0; j < node->childCount(); ++j) colour(node->child(j));
    }
}

void CloudTab::FillTreeView(CloudClient& client) {
    TreeView1->clear();
    addNodes(nullptr, TreeView1, client.items());
    if (TreeView1->topLevelItemCount() > 0) TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
}

// --- Details ---

const CloudItem* CloudTab::selectedItem() const {
    const QTreeWidgetItem* node = TreeView1->currentItem();
    const CloudClient* client = Storage();
    if (!node || !client) return nullptr;
    return client->findItem(node->data(0, kIdRole).toString());
}

void CloudTab::TreeView1Change() { ShowItem(); }

void CloudTab::ShowItem() {
    const CloudItem* selected = selectedItem();
    if (!selected) return;
    CloudItem item = *selected;
    CloudClient* client = Storage();
    attempt(QStringLiteral("Reading the details of %1").arg(item.fileName), false, [&] {
        if (auto* box = qobject_cast<BoxClient*>(client)) box->loadFileInfo(item);
        FileName->setText(item.fileName);
        Created->setText(createdText(item));
        Size->setText(QString::number(item.size));
        TIDownldBtn->setEnabled(!item.isFolder());
        CloudImage1->hide();
        showCloudPicture({});
        if (!isPreviewName(item.fileName)) return;
        showCloudPicture(previewPicture(*client, item));
        CloudImage1->show();
    });
}

QImage CloudTab::previewPicture(CloudClient& client, const CloudItem& item) {
    QImage picture = QImage::fromData(client.fetchPreview(client.previewLink(item), kMaxPreviewBytes));
    if (!picture.isNull() || !qobject_cast<DropboxClient*>(&client)) return picture;
    // Dropbox's own fallback: the file itself, within the same cap, held in memory (never
    // written into the received-files folder, where it would overwrite a received picture).
    return QImage::fromData(client.fetchContent(item, kMaxPreviewBytes));
}

void CloudTab::showCloudPicture(const QImage& picture) {
    cloudPicture_ = picture;
    CloudImage1->setPicture(Image3->picture().isNull() ? cloudPicture_ : Image3->picture());
}

void CloudTab::setImage3(const QImage& picture) {
    Image3->setPicture(picture);
    showCloudPicture(cloudPicture_);
}

void CloudTab::CloudImage1DblClick() {
    if (cloudPicture_.isNull()) return;
    m_.chatTab->Image1->setPicture(cloudPicture_);
    m_.app().PhotoFm1->showPicture(cloudPicture_, FileName->text());
}

void CloudTab::Image3DblClick() {
    if (Image3->picture().isNull()) return;
    m_.chatTab->Image1->setPicture(Image3->picture());
    m_.app().PhotoFm1->showPicture(Image3->picture(), FileName->text());
}

// --- Transfers ---

void CloudTab::TIAddFldrBtnClick() {
    CloudClient* client = Storage();
    QString name;
    if (!client || !m_.dialogs().inputQuery(&m_, QStringLiteral("Name"),
                                            QStringLiteral("Name for new folder"), name) ||
        name.isEmpty())
        return;
    const CloudItem* selected = selectedItem();
    const std::optional<CloudItem> parent =
        selected && selected->isFolder() ? std::optional(*selected) : std::nullopt;
    attempt(QStringLiteral("Creating the folder %1").arg(name), false, [&] {
        client->createFolder(parent ? &*parent : nullptr, name);
        FillTreeView(*client);
        ColorTreeView1();
    });
}

void CloudTab::TIUpLdBtnClick() {
    CloudClient* client = Storage();
    const QStringList files = m_.dialogs().openFiles(&m_, QStringLiteral("Upload"), QString());
    if (!client || files.isEmpty() || !TreeView1->currentItem()) return;
    const QString targetId = TreeView1->currentItem()->data(0, kIdRole).toString();
    bool anyUploaded = false;
    for (const QString& path : files) {
        const QString shown = uploadDisplayName(path, m_.FILE_DELIM2);
        ProgressBar1->setValue(0);
        ProgressBar1->show();
        IsUploading = true;
        const bool uploaded = attempt(QStringLiteral("Uploading %1").arg(shown), false, [&] {
            const CloudItem* listed = client->findItem(targetId);
            const std::optional<CloudItem> target =
                listed ? std::optional(*listed) : std::nullopt;
            client->upload(target ? &*target : nullptr, path);
        });
        IsUploading = false;
        ProgressBar1->hide();
        ProgressLabel->setText(QStringLiteral("Uploading File - ") + shown);
        // A failed upload records nothing and ends the run.
        if (!uploaded) break;
        anyUploaded = true;
        audit->AddtoDrvHistoryFile(QStringLiteral("U"), shown,
                    QStringLiteral("Uploaded ") + shown + QStringLiteral(" on ") +
                        dateTimeText(QDateTime::currentDateTime()),
                    path, QStringLiteral("Uploaded"));
    }
    // Once for the run: a refill selects the first node, whose details are fetched again.
    if (anyUploaded) {
        FillTreeView(*client);
        ColorTreeView1();
    }
}

void CloudTab::TMSFMXCloudDropBox1UploadProgress(const QString&, qint64 position, qint64 total) {
    // The bar counts in ints: large files are shown in KiB.
    const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
    ProgressBar1->setMaximum(int(total >> shift));
    ProgressBar1->setValue(int(position >> shift));
    if (IsUploading) {
        ProgressLabel->setText(QString::number(position) + QStringLiteral(" of ") +
                               QString::number(total) + QStringLiteral(" uploaded"));
    }
}

void CloudTab::TIDownldBtnClick() {
    const CloudItem* selected = selectedItem();
    CloudClient* client = Storage();
    if (!selected || selected->isFolder() || !client) return;
    const CloudItem item = *selected;
    m_.fileOpening->ProcessFile(item.fileName);
    WKFILTER = m_.IMAGEFILE_FLG ? pictureSaveFilter() : generalSaveFilter();
    const QString path = m_.dialogs().saveFile(&m_, QStringLiteral("Download"), qtFileFilter(WKFILTER),
                                               {m_.SENDFILE_PATH + downloadProposalName(item.fileName), 2,
                                                QStringLiteral("jpg")});
    if (path.isEmpty()) return;
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    // Written under a temporary name and renamed: a failure leaves no half file.
    const bool downloaded = attempt(QStringLiteral("Downloading %1").arg(item.fileName), false,
                                    [&] { client->download(item, path); });
    ProgressBar1->hide();
    ProgressLabel->clear();
    if (!downloaded) return;
    m_.dialogs().message(&m_, QStringLiteral("File ") + item.fileName + QStringLiteral(" downloaded"));
    // The audit names the file that was really written.
    const QString shortName = fileNamePart(path).trimmed();
    audit->AddtoDrvHistoryFile(QStringLiteral("D"), shortName,
                shortName + QStringLiteral(" Downloaded on ") + dateTimeText(item.creationDate),
                path, QStringLiteral("DownLoaded"));
}

void CloudTab::TIDeltBtnClick() {
    const CloudItem* selected = selectedItem();
    CloudClient* client = Storage();
    if (!selected || !client) return;
    const CloudItem item = *selected;
    if (!m_.dialogs().confirm(&m_, QStringLiteral("Are you sure to delete item:") + item.fileName))
        return;
    const bool deleted = attempt(QStringLiteral("Deleting %1").arg(item.fileName), false, [&] {
        client->deleteItem(item);
        delete TreeView1->currentItem();
    });
    if (!deleted) return;
    const QString shortName = lastNamePart(item.fileName, m_.FILE_DELIM2);
    audit->AddtoDrvHistoryFile(QStringLiteral("X"), shortName,
                shortName + QStringLiteral(" Deleted ") + dateTimeText(item.creationDate),
                item.fileName, QStringLiteral("Deleted"));
}
