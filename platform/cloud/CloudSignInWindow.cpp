#include "platform/cloud/CloudSignInWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CloudSignInWindow::CloudSignInWindow(CloudClient& client, QWidget* parent)
    : QWidget(parent, Qt::Window),
      client_(&client),
      browser_([](const QUrl& address) { return QDesktopServices::openUrl(address); }),
      status_(new QLabel(this)),
      address_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Authorize"));
    resize(900, 600);
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    address_->setReadOnly(true);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(address_);
    layout->addStretch(1);
    layout->addLayout(buttons);

    client.setUrlOpener([this](const QUrl& address) { return present(address); });
    connect(&client, &CloudClient::authFormClosed, this, &QWidget::hide);
}

CloudSignInWindow::~CloudSignInWindow() {
    if (client_) client_->setUrlOpener({});
}

void CloudSignInWindow::setBrowser(CloudClient::UrlOpener browser) {
    browser_ = std::move(browser);
}

QString CloudSignInWindow::statusText() const { return status_->text(); }

QString CloudSignInWindow::addressText() const { return address_->text(); }

bool CloudSignInWindow::present(const QUrl& address) {
    const QString service = client_->serviceName();
    status_->setText(
        QStringLiteral("Signing in to %1.\n\n"
                       "Your web browser shows the sign-in page of %1. Sign in there and allow "
                       "this program to use your files; this window closes by itself once %1 "
                       "has answered. Close cancels the sign-in.\n\n"
                       "If no browser page opened, open this address in your browser:")
            .arg(service));
    address_->setText(address.toString(QUrl::FullyEncoded));
    address_->setCursorPosition(0);
    show();
    raise();
    activateWindow();
    if (browser_(address)) return true;
    hide();
    return false;
}

void CloudSignInWindow::closeEvent(QCloseEvent* event) {
    if (client_) client_->cancelAuth();
    event->accept();
}
