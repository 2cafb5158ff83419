#pragma once

#include <QObject>

class TVestrel1;

// Sends to the target peer: the compose box's text, the preview picture and the
// ticked files of the file list.
class Sending : public QObject {
    Q_OBJECT
public:
    explicit Sending(TVestrel1& main);

    void SendMsgBtnClick();
    void SendImgBtnClick();
    void SendImage();
    void SendFileBtnClick();

private:
    // Sends one stream to the target; a target that is no longer connected is
    // connected again before the next send.
    bool sendToTarget(const QString& description, class QIODevice& stream);

    TVestrel1& main_;
};
