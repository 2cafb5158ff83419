#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <array>
#include <memory>

#include "platform/cloud/CloudClient.h"

class CloudAudit;
class CloudSignInWindow;
class PictureBox;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSettings;
class QTreeWidget;
class QTreeWidgetItem;
class TVestrel1;

// The "Cloud" tab: the choice of service, connecting and disconnecting, the folder tree with
// the details of its selected item, and the transfers, each recorded in the cloud audit.
// Every cloud operation asks Storage() afresh for the chosen service's client; the tree's
// nodes hold item ids, looked up in the client's list when they are used.
class CloudTab : public QObject {
    Q_OBJECT
public:
    explicit CloudTab(TVestrel1& main);
    ~CloudTab() override;

    // FormCreate's last step: the four clients from the cloud sections of Vestrel.ini
    // (application key, secret, addresses), each with its token file in the root folder.
    void configureClients(QSettings& ini);
    // FormCloseQuery: releases the Dropbox client (nothing it raises stops the closing).
    void releaseDropbox();

    // The client of WKRDBTN; null for the fifth service, which has none.
    CloudClient* Storage() const;

    void RDBOX1Change(QRadioButton* sender);
    void TIConnectBtnClick();
    void TIDisConnectBtnClick();
    // The sign-in events of every client; those of a client not chosen (any more) are dropped.
    void TMSFMXCloudDropBox1ReceivedAccessToken(CloudClient* sender);
    void TMSFMXCloudDropBox1AuthFormClose(CloudClient* sender);
    void DoConnect();
    void DoDisconnect();
    void ColorTreeView1();
    // The items that ColorTreeView1 coloured take the chat colour as it is now.
    void followChatColour();
    // Refills TreeView1 from the client's items (a folder's contents as child nodes) and
    // selects the first top-level node.
    void FillTreeView(CloudClient& client);

    void TreeView1Change();
    void ShowItem();
    void TIAddFldrBtnClick();
    void TIUpLdBtnClick();
    void TMSFMXCloudDropBox1UploadProgress(const QString& fileName, qint64 position, qint64 total);
    void TIDownldBtnClick();
    void TIDeltBtnClick();
    void CloudImage1DblClick();
    void Image3DblClick();

    // How the sign-in opens the authorisation page; the system browser unless set (tests).
    void setBrowser(CloudClient::UrlOpener browser);
    // The item of the selected node in the chosen client's list; null without one.
    const CloudItem* selectedItem() const;
    // Shows a picture in Image3 (the audit's click); CloudImage1 shows it too while it is there.
    void setImage3(const QImage& picture);

    bool Authenticated = false;
    bool IsUploading = false;
    QString WKFILTER;

    QPushButton* TIConnectBtn;
    QPushButton* TIDisConnectBtn;
    QCheckBox* clrAccess;
    QPushButton* TIAddFldrBtn;
    QPushButton* TIDownldBtn;
    QPushButton* TIUpLdBtn;
    QPushButton* TIDeltBtn;
    QGroupBox* GRPBOX1;
    std::array<QRadioButton*, 5> RDBOX;  // RDBOX1 .. RDBOX5
    QTreeWidget* TreeView1;
    QGroupBox* GroupBox1;
    QLabel* FileName;
    QLabel* Created;
    QLabel* Size;
    QProgressBar* ProgressBar1;
    QLabel* ProgressLabel;
    PictureBox* CloudImage1;
    PictureBox* Image3;
    std::unique_ptr<CloudAudit> audit;

private:
    void buildLayout();
    void watch(CloudClient& client);
    // Runs a cloud step; a failure is shown naming the service and what failed, and with
    // `backToConnect` the tab returns to where Connect works. False when it failed.
    bool attempt(const QString& what, bool backToConnect, const std::function<void()>& step);
    void showDisconnected();
    // Ends the chosen client's sign-in when one waits for the browser.
    void cancelSignIn();
    // Gives the items of the tree's first two levels the chat colour; onlyColoured: only
    // those that have a colour of their own already.
    void colourTopTwoLevels(bool onlyColoured);
    void showCloudPicture(const QImage& picture);
    QImage previewPicture(CloudClient& client, const CloudItem& item);

    TVestrel1& m_;
    std::array<std::unique_ptr<CloudClient>, 4> clients_;  // Box, Dropbox, Google Drive, OneDrive
    std::array<std::unique_ptr<CloudSignInWindow>, 4> signInWindows_;
    CloudClient::UrlOpener browser_;
    QImage cloudPicture_;  // CloudImage1's own picture
};
