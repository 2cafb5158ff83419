#pragma once

#include <QObject>

class TVestrel1;

// Sends to the target peer: the compose box's text, the preview picture and the
// ticked files of the file list.
class Sending : public QObject {
    Q_OBJECT
public:
    // The status of a file row whose send failed begins with this text.
    inline static const QString NotSentStatus = QStringLiteral("Not sent: ");

    explicit Sending(TVestrel1& main);

    void SendMsgBtnClick();
    void SendImgBtnClick();
    void SendImage();
    void SendFileBtnClick();

private:
    // Sends one stream to the target; returns why it did not arrive whole, empty when it
    // did. A target that is no longer connected is connected again before the next send.
    QString sendToTarget(const QString& description, class QIODevice& stream);

    TVestrel1& main_;
};
