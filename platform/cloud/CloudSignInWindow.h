#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/cloud/CloudClient.h"

class QLabel;
class QLineEdit;

// The "Authorize" window of a client's sign-in: opens the authorisation page in the web
// browser, says what is happening while the client waits, and closes when the sign-in ends.
// Closing it ("Close" or the window's own close) cancels the sign-in.
class CloudSignInWindow : public QWidget {
    Q_OBJECT
public:
    // Becomes the client's way of opening the authorisation page.
    explicit CloudSignInWindow(CloudClient& client, QWidget* parent = nullptr);
    ~CloudSignInWindow() override;

    // How the page is opened; the system browser unless set.
    void setBrowser(CloudClient::UrlOpener browser);
    QString statusText() const;
    // The authorisation address, for a browser that did not open by itself.
    QString addressText() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool present(const QUrl& address);

    QPointer<CloudClient> client_;
    CloudClient::UrlOpener browser_;
    QLabel* status_;
    QLineEdit* address_;
};
