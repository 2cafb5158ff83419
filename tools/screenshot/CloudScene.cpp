#include "tools/screenshot/CloudScene.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QTreeWidget>
#include <stdexcept>

#include "app/TextRules.h"
#include "app/VestrelM.h"
#include "cloud/CloudRules.h"
#include "cloud/CloudTab.h"
#include "platform/cloud/TokenFile.h"
#include "platform/dataset/DataSet.h"
#include "tables/TableDefs.h"
#include "tests/fakes/cloud/FakeDropboxServer.h"

namespace {

QByteArray pictureBytes(const QColor& color) {
    QImage picture(120, 90, QImage::Format_RGB32);
    picture.fill(color);
    QPainter(&picture).fillRect(20, 20, 50, 40, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG");
    return bytes;
}

void writeAudit(const QString& root) {
    DataSet table(TableDefs::driveAudit());
    table.setFileName(root + QStringLiteral("/DrvAudt.cds"));
    table.createDataSet();
    const QString when = dateTimeText(QDateTime::currentDateTime().addDays(-2));
    const struct {
        const char* name;
        const char* kind;
        const char* desc;
        const char* path;
    } rows[] = {{"budget.xlsx", "S", "Uploaded budget.xlsx on ", "/home/ann/Documents/budget.xlsx"},
                {"lake.jpg", "R", "lake.jpg Downloaded on ", "/home/ann/Pictures/lake.jpg"},
                {"old-notes.txt", "S", "old-notes.txt Deleted ", "old-notes.txt"},
                {"beach.jpg", "R", "beach.jpg Downloaded on ", "/home/ann/Pictures/beach.jpg"}};
    for (const auto& row : rows) {
        table.append();
        table.setValue(QStringLiteral("FileName"), QString::fromLatin1(row.name));
        table.setValue(QStringLiteral("FileDesc"), QString::fromLatin1(row.desc) + when);
        table.setValue(QStringLiteral("FilePath"), QString::fromLatin1(row.path));
        table.setValue(QStringLiteral("SentRecv"), QString::fromLatin1(row.kind));
        table.setValue(QStringLiteral("SourceDst"), auditServiceName(2));
        table.setValue(QStringLiteral("DateSentRecv"), FlopDate(QDateTime::currentDateTime()));
        table.post();
    }
    table.saveToFile();
}

}  // namespace

CloudScene::CloudScene(const QString& root) : fake_(std::make_unique<FakeDropboxServer>()) {
    if (!fake_->listen()) throw std::runtime_error("the cloud fake cannot listen on 127.0.0.1");
    FakeDrive& drive = fake_->drive();
    const QString photos = drive.addFolder(drive.rootId(), QStringLiteral("Photos"));
    const QString summer = drive.addFolder(photos, QStringLiteral("Summer 2026"));
    drive.addFile(summer, QStringLiteral("lake.jpg"), pictureBytes(QColor(40, 110, 170)));
    drive.addFile(summer, QStringLiteral("beach.jpg"), pictureBytes(QColor(230, 190, 90)));
    drive.addFile(photos, QStringLiteral("garden.jpg"), pictureBytes(QColor(60, 140, 70)));
    const QString documents = drive.addFolder(drive.rootId(), QStringLiteral("Documents"));
    drive.addFile(documents, QStringLiteral("budget.xlsx"), QByteArray(23000, 'b'));
    drive.addFile(documents, QStringLiteral("minutes.txt"), "Minutes of the meeting");
    drive.addFile(drive.rootId(), QStringLiteral("readme.txt"), "Welcome");

    QFile ini(root + QStringLiteral("/Vestrel.ini"));
    const QByteArray settings = "[Dropbox]\nAppKey=" + fake_->clientId().toLatin1() +
                                "\nAuthUrl=" + fake_->authUrl().toEncoded() +
                                "\nTokenUrl=" + fake_->tokenUrl().toEncoded() +
                                "\nApiUrl=" + fake_->apiUrl().toEncoded() +
                                "\nContentUrl=" + fake_->contentUrl().toEncoded() + '\n';
    if (!ini.open(QIODevice::Append) || ini.write(settings) != settings.size())
        throw std::runtime_error("cannot write Vestrel.ini");
    const FakeCloudServer::Grant grant = fake_->grantTokens();
    writeTokenFile(root + QStringLiteral("/dropbox.ini"), cloudTokenSection(CloudService::Dropbox),
                   {grant.accessToken, grant.refreshToken, {}});
    writeAudit(root);
}

CloudScene::~CloudScene() = default;

void CloudScene::connect(TVestrel1& main) {
    CloudTab& tab = *main.cloudTab;
    tab.RDBOX[1]->setChecked(true);
    tab.TIConnectBtnClick();
    const QList<QTreeWidgetItem*> lake =
        tab.TreeView1->findItems(QStringLiteral("lake.jpg"), Qt::MatchExactly | Qt::MatchRecursive);
    if (!lake.isEmpty()) tab.TreeView1->setCurrentItem(lake.first());
}
