#include "messaging/Sending.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/AppError.h"
#include "app/TextRules.h"
#include "app/VestrelM.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/Peers.h"
#include "messaging/PictureBox.h"
#include "messaging/ResourceFormat.h"
#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanError.h"
#include "platform/ui/Dialogs.h"

namespace {

// The busy cursor for the length of one send; set back also when the send fails.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Runs the send, then the end block that records it, also when the send fails.
template <class Send, class EndBlock>
void sendThenRecord(Send send, EndBlock endBlock) {
    try {
        send();
    } catch (...) {
        endBlock();
        throw;
    }
    endBlock();
}

}  // namespace

Sending::Sending(TVestrel1& main) : main_(main) {
    ChatTab& chat = *main.chatTab;
    connect(chat.SendMsgBtn, &QPushButton::clicked, this, &Sending::SendMsgBtnClick);
    connect(chat.SendImgBtn, &QPushButton::clicked, this, &Sending::SendImgBtnClick);
    connect(chat.SendFileBtn, &QPushButton::clicked, this, &Sending::SendFileBtnClick);
}

bool Sending::sendToTarget(const QString& description, QIODevice& stream) {
    const std::optional<LanRemoteProfile> target = main_.peers->target();
    if (!target) throw AppError(QStringLiteral("No computer is selected to send to."));
    try {
        return main_.peers->TetheringAppProfile1->sendStream(*target, description, stream);
    } catch (const LanNotConnectedError&) {
        main_.WKConnected = false;
        throw AppError(QStringLiteral("Cannot send to %1: it is not connected. It may have been closed; "
                                      "press Start to look for it again.")
                           .arg(main_.REMOTE_USER));
    }
}

void Sending::SendMsgBtnClick() {
    ChatTab& chat = *main_.chatTab;
    if (chat.Memo2->document()->isEmpty()) return;
    QComboBox* users = main_.peers->CMBUSERS;
    if (users->count() == 0) return;
    if (users->currentIndex() < 0) users->setCurrentIndex(0);
    main_.peers->connectFirst();
    QByteArray payload = ResourceFormat::encodeLines(chat.Memo2->toPlainText().split(QLatin1Char('\n')));
    QBuffer stream(&payload);
    stream.open(QIODevice::ReadOnly);
    sendToTarget(ResourceFormat::textDescription(main_.LOCAL_USER), stream);
}

void Sending::SendImgBtnClick() {
    const BusyCursor busy;
    SendImage();
}

void Sending::SendImage() {
    ChatTab& chat = *main_.chatTab;
    if (main_.peers->CMBUSERS->count() == 0 || main_.peers->CMBUSERS->currentIndex() < 0) return;
    if (chat.Image1->picture().isNull()) {
        main_.dialogs().message(&main_, QStringLiteral("Please, take a photo before sending"));
        return;
    }
    main_.peers->connectFirst();
    const auto record = [this] {
        main_.WKFILENAME = main_.WKFILENAME2;
        main_.WKREMOTE_USER = main_.REMOTE_USER;
        main_.favHistory->AddToHistoryFile(QStringLiteral("S"));
    };
    sendThenRecord(
        [&] {
            QBuffer stream;
            stream.open(QIODevice::ReadWrite);
            if (!chat.Image1->picture().save(&stream, "PNG")) {
                throw AppError(QStringLiteral("Cannot encode the picture."));
            }
            const QString tag = chat.Image1->tagText();
            sendToTarget(ResourceFormat::pictureDescription(tag), stream);
            chat.addPictureLogLine(tag + QStringLiteral(" - Sent: ") + dateTimeText(QDateTime::currentDateTime()));
        },
        record);
}

void Sending::SendFileBtnClick() {
    ChatTab& chat = *main_.chatTab;
    QListWidget* files = chat.ListBox2;
    if (!hasHighlightedRow(files)) return;
    if (main_.peers->CMBUSERS->currentIndex() < 0) return;
    const BusyCursor busy;
    for (int row = 0; row < files->count(); ++row) {
        if (files->item(row)->checkState() != Qt::Checked) continue;
        const QString path = files->item(row)->text();
        const QString stamp = dateTimeText(QDateTime::currentDateTime());
        main_.peers->connectFirst();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw AppError(QStringLiteral("Cannot open %1 to send it: %2").arg(path, file.errorString()));
        }
        const auto record = [&] {
            file.close();
            main_.WKFILENAME = path;
            main_.WKREMOTE_USER = main_.REMOTE_USER;
            chat.setFileStatus(row, QStringLiteral("Sent: ") + stamp);
            main_.favHistory->AddToHistoryFile(QStringLiteral("S"));
        };
        sendThenRecord([&] { sendToTarget(ResourceFormat::fileDescription(path, main_.LOCAL_USER), file); }, record);
    }
}
