#include "messaging/Receiving.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QUrl>

#include "app/AppError.h"
#include "app/TextRules.h"
#include "app/VestrelM.h"
#include "mail/MailAccounts.h"
#include "messaging/AccountImport.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/Peers.h"
#include "messaging/PictureBox.h"
#include "messaging/ReceivedFile.h"
#include "messaging/ResourceFormat.h"
#include "messaging/ThumbnailsTab.h"
#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanResource.h"

using ResourceFormat::Kind;

namespace {

QByteArray readPayload(const LanResource& resource, qint64 limit, const QString& what) {
    if (resource.size() > limit) {
        resource.refuse(QStringLiteral("too large"));
        throw AppError(QStringLiteral("A %1 of %2 bytes was refused: it is larger than %3 bytes.")
                           .arg(what)
                           .arg(resource.size())
                           .arg(limit));
    }
    QIODevice& stream = resource.stream();
    const QByteArray bytes = stream.read(limit + 1);
    if (bytes.size() != resource.size()) {
        resource.refuse(QStringLiteral("could not be read"));
        throw AppError(QStringLiteral("A %1 could not be read.").arg(what));
    }
    return bytes;
}

// How the status bar names a resource by its description.
QString whatIs(const QString& description) {
    switch (ResourceFormat::kindOf(description)) {
        case Kind::Picture: return QStringLiteral("the picture ") + ResourceFormat::parsePicture(description).name;
        case Kind::File: return QStringLiteral("the file ") + ResourceFormat::parseFile(description).name;
        case Kind::Text: return QStringLiteral("a message");
        case Kind::Account: return QStringLiteral("a mail account");
        case Kind::None: break;
    }
    return QStringLiteral("something");
}

}  // namespace

Receiving::Receiving(TVestrel1& main) : main_(main) {
    // Errors end here: they must not unwind into the LAN layer that delivers the event.
    // They go to the status bar, never to a dialog: a peer must not be able to stall the
    // window with one dialog per resource it sends.
    connect(main.peers->TetheringAppProfile1, &LanAppProfile::resourceReceived, this,
            [this](const LanResource& resource) {
                try {
                    TetheringAppProfile1ResourceReceived(resource);
                } catch (const std::exception& e) {
                    const QString sender = resource.sender().text.mid(Peers::IdentityPrefix.size());
                    showStatus(QStringLiteral("From %1: %2").arg(sender, QString::fromUtf8(e.what())));
                }
            });
    // Refused by the LAN layer before anything was written, e.g. for want of disk space.
    connect(main.peers->TetheringAppProfile1, &LanAppProfile::resourceRefused, this,
            [this](const LanRemoteProfile& sender, const QString& description, const QString& reason) {
                showStatus(QStringLiteral("From %1: %2 was not received: %3.")
                               .arg(sender.text.mid(Peers::IdentityPrefix.size()), whatIs(description), reason));
            });
}

void Receiving::showStatus(const QString& text) {
    main_.Label1->setText(text);
    main_.Label1->setToolTip(text);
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

bool Receiving::refusedAsBlocked(const LanResource& resource) {
    if (main_.BYPASSLIST_FLG || !ChkUser(main_.WKREMOTE_USER)) return false;
    resource.refuse(QStringLiteral("blocked"));
    return true;
}

void Receiving::receivePicture(const LanResource& resource) {
    const ResourceFormat::PictureParts parts = ResourceFormat::parsePicture(resource.description());
    if (parts.split) {
        main_.WKFILENAME = parts.name;
        main_.WKREMOTE_USER = parts.sender;
        if (refusedAsBlocked(resource)) return;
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
        throw AppError(QStringLiteral("the picture %1 could not be shown: %2").arg(main_.WKFILENAME, reader.errorString()));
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
        if (refusedAsBlocked(resource)) return;
    }
    if (const QString refused = ResourceFormat::refusedFileName(parts.name); !refused.isEmpty()) {
        resource.refuse(QStringLiteral("unsafe name"));
        throw AppError(QStringLiteral("a file was not stored. ") + refused);
    }
    const QString name = freeName(parts.name);
    const QString path = main_.SENDFILE_PATH + name;
    const QString failure = storeReceivedFile(resource.filePath(), main_.SENDFILE_PATH, name);

    main_.chatTab->addFileRow(path, ChatTab::ReceivedOn + dateTimeText(QDateTime::currentDateTime()), name,
                              failure.isEmpty());
    main_.WKFILENAME = name;
    // The history names only files that are there.
    if (failure.isEmpty()) main_.favHistory->AddToHistoryFile(QStringLiteral("R"));
    PlayReceiveSound();
    if (!failure.isEmpty()) {
        resource.refuse(QStringLiteral("could not be written"));
        throw AppError(QStringLiteral("the file %1 could not be stored: %2").arg(name, failure));
    }
}

void Receiving::receiveAccount(const LanResource& resource) {
    Memo5 = ResourceFormat::decodeLines(readPayload(resource, MaxAccountPayload, QStringLiteral("mail account")));
    AddTransferToEMDataBase();
}

void Receiving::AddTransferToEMDataBase() {
    DataSet& accounts = main_.ClientDataSet6;
    if (!accounts.active()) main_.openEMailConfigTable();
    const QString status = importAccountTransfer(accounts, Memo5);
    // The import writes and closes the table; the e-mail tab goes on with it at once.
    if (!accounts.active()) main_.openEMailConfigTable();
    main_.mailAccounts->refillAccountList();
    showStatus(status);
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
