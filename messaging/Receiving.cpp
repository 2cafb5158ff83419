#include "messaging/Receiving.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QUrl>
#include <QUuid>

#include "app/AppError.h"
#include "app/TextRules.h"
#include "app/VestrelM.h"
#include "messaging/AccountImport.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/Peers.h"
#include "messaging/PictureBox.h"
#include "messaging/ReportErrors.h"
#include "messaging/ResourceFormat.h"
#include "messaging/ThumbnailsTab.h"
#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanResource.h"

using ResourceFormat::Kind;

namespace {

QByteArray readPayload(const LanResource& resource, qint64 limit, const QString& what) {
    if (resource.size() > limit) {
        throw AppError(QStringLiteral("A %1 of %2 bytes from %3 was refused: it is larger than %4 bytes.")
                           .arg(what)
                           .arg(resource.size())
                           .arg(resource.sender().text)
                           .arg(limit));
    }
    QIODevice& stream = resource.stream();
    const QByteArray bytes = stream.read(limit + 1);
    if (bytes.size() != resource.size()) {
        throw AppError(QStringLiteral("A %1 from %2 could not be read.").arg(what, resource.sender().text));
    }
    return bytes;
}

}  // namespace

Receiving::Receiving(TVestrel1& main) : main_(main) {
    // Errors are shown here: they must not unwind into the LAN layer that delivers the event.
    connect(main.peers->TetheringAppProfile1, &LanAppProfile::resourceReceived, this,
            [this](const LanResource& resource) {
                runReporting(main_.dialogs(), &main_, [&] { TetheringAppProfile1ResourceReceived(resource); });
            });
}

void Receiving::TetheringAppProfile1ResourceReceived(const LanResource& resource) {
    switch (ResourceFormat::kindOf(resource.description())) {
        case Kind::Picture: receivePicture(resource); break;
        case Kind::Text: receiveText(resource); break;
        case Kind::File: receiveFile(resource); break;
        case Kind::Account: receiveAccount(resource); break;
        case Kind::None: break;
    }
}

bool Receiving::blocked(const QString& sender) { return !main_.BYPASSLIST_FLG && ChkUser(sender); }

void Receiving::receivePicture(const LanResource& resource) {
    const ResourceFormat::PictureParts parts = ResourceFormat::parsePicture(resource.description());
    if (parts.split) {
        main_.WKFILENAME = parts.name;
        main_.WKREMOTE_USER = parts.sender;
        if (blocked(main_.WKREMOTE_USER)) return;
    }
    QImageReader reader(&resource.stream());
    const QImage picture = reader.read();
    ChatTab& chat = *main_.chatTab;
    const QString tag = main_.WKFILENAME + QStringLiteral(" - ") + main_.WKREMOTE_USER;
    if (picture.isNull()) {
        chat.Image1->setTagText(tag);
    } else {
        chat.setPreview(picture, tag);
    }
    chat.addPictureLogLine(parts.rest + QStringLiteral(" - ") + dateTimeText(QDateTime::currentDateTime()) +
                           QStringLiteral(" - Received"));
    main_.thumbnails->AddThumbNail(main_.WKFILENAME);
    PlayReceiveSound();
    if (picture.isNull()) {
        throw AppError(QStringLiteral("The picture %1 from %2 could not be shown: %3")
                           .arg(main_.WKFILENAME, main_.WKREMOTE_USER, reader.errorString()));
    }
}

void Receiving::receiveText(const LanResource& resource) {
    const QString sender = ResourceFormat::textSender(resource.description());
    const QByteArray payload = readPayload(resource, MaxTextPayload, QStringLiteral("message"));
    ChatTab& chat = *main_.chatTab;
    if (chat.conversationHasLines()) chat.appendConversationLines({sender + QLatin1Char(':')});
    chat.appendConversationLines(ResourceFormat::decodeLines(payload));
}

int Receiving::ChkFilePrescence(const QString& name) const {
    int count = 0;
    const QListWidget* files = main_.chatTab->ListBox2;
    for (int row = 0; row < files->count(); ++row) {
        if (files->item(row)->data(ChatTab::StoredNameRole).toString().startsWith(name)) ++count;
    }
    return count;
}

QString Receiving::freeName(const QString& name) const {
    // Repeated names are numbered after the rows listed; a file already in the folder
    // (from an earlier run, or whose row was removed) is never replaced.
    const int listed = ChkFilePrescence(name);
    int number = listed > 0 ? listed + 1 : 1;
    while (QFileInfo::exists(main_.SENDFILE_PATH + ResourceFormat::numberedName(name, number))) ++number;
    return ResourceFormat::numberedName(name, number);
}

void Receiving::receiveFile(const LanResource& resource) {
    const ResourceFormat::FileParts parts = ResourceFormat::parseFile(resource.description());
    if (parts.split) {
        main_.WKREMOTE_USER = parts.sender;
        if (blocked(main_.WKREMOTE_USER)) return;
    }
    if (!ResourceFormat::isStorableFileName(parts.name)) return;
    const QString name = freeName(parts.name);
    const QString path = main_.SENDFILE_PATH + name;

    // The payload reaches its name only once it is whole on disk: a cut transfer or a
    // failed copy leaves nothing under the final name.
    const QString partial = main_.SENDFILE_PATH + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) +
                            QStringLiteral(".part");
    QString failure;
    if (!QFile::rename(resource.filePath(), partial)) {
        failure = QStringLiteral("it could not be moved into %1").arg(main_.SENDFILE_PATH);
    } else if (!QFile::rename(partial, path)) {
        failure = QStringLiteral("it could not be renamed to %1").arg(name);
        QFile::remove(partial);
    }

    main_.chatTab->addFileRow(path, ChatTab::ReceivedOn + dateTimeText(QDateTime::currentDateTime()), name,
                              failure.isEmpty());
    main_.WKFILENAME = name;
    main_.favHistory->AddToHistoryFile(QStringLiteral("R"));
    PlayReceiveSound();
    if (!failure.isEmpty()) {
        throw AppError(QStringLiteral("The file %1 from %2 could not be stored: %3")
                           .arg(name, main_.WKREMOTE_USER, failure));
    }
}

void Receiving::receiveAccount(const LanResource& resource) {
    Memo5 = ResourceFormat::decodeLines(readPayload(resource, MaxAccountPayload, QStringLiteral("mail account")));
    AddTransferToEMDataBase();
}

void Receiving::AddTransferToEMDataBase() {
    // An earlier import closed the table; take it up again for this one.
    if (!main_.ClientDataSet6.active()) main_.openEMailConfigTable();
    main_.Label1->setText(importAccountTransfer(main_.ClientDataSet6, Memo5));
}

bool Receiving::ChkUser(const QString& userName) {
    DataSet& users = main_.ClientDataSet1;
    return users.locate(QStringLiteral("UserName"), userName) && users.asBoolean(QStringLiteral("UserActive"));
}

void Receiving::PlayReceiveSound() {
    const QString sound = main_.AUDFILE_PATH;
    if (trimBlanks(sound).isEmpty() || !QFileInfo(sound).isFile()) return;
    main_.MediaPlayer2->stop();
    main_.MediaPlayer2->setSource(QUrl::fromLocalFile(sound));
    main_.MediaPlayer2->play();
}
