#pragma once

#include <QObject>
#include <QStringList>

class LanResource;
class TVestrel1;

// Everything other copies send arrives here: text into the conversation, pictures
// into the preview, the picture log and the thumbnails, files into the
// received-files folder, accounts into the accounts table.
class Receiving : public QObject {
    Q_OBJECT
public:
    // Payloads shown as text are kept to a size the conversation box can take.
    static constexpr qint64 MaxTextPayload = 16 * 1024 * 1024;
    static constexpr qint64 MaxAccountPayload = 64 * 1024;

    explicit Receiving(TVestrel1& main);

    void TetheringAppProfile1ResourceReceived(const LanResource& resource);
    // True when the user is on the block list; moves the known-users table to its row.
    bool ChkUser(const QString& userName);
    // The number of file-list rows whose stored name begins with name.
    int ChkFilePrescence(const QString& name) const;
    void PlayReceiveSound();
    // Imports the account transfer held in Memo5.
    void AddTransferToEMDataBase();

    QStringList Memo5;  // the last account transfer's lines

private:
    void receivePicture(const LanResource& resource);
    void receiveText(const LanResource& resource);
    void receiveFile(const LanResource& resource);
    void receiveAccount(const LanResource& resource);
    // True when the sender (WKREMOTE_USER) is blocked; the sender is told so.
    bool refusedAsBlocked(const LanResource& resource);
    void showStatus(const QString& text);
    // A name in the received-files folder that is neither listed nor taken on disk.
    QString freeName(const QString& name) const;

    TVestrel1& main_;
};
