#include "platform/cloud/CloudSignInWindow.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CloudSignInWindow::CloudSignInWindow(CloudClient& client, QWidget* parent)
    : QWidget(parent, Qt::Window),
      client_(client),
      browser_([](const QUrl& address) { return QDesktopServices::openUrl(address); }),
      status_(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Authorize"));
    resize(900, 600);
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_, 1);
    layout->addLayout(buttons);

    client_.setUrlOpener([this](const QUrl& address) { return present(address); });
    connect(&client_, &CloudClient::authFormClosed, this, &QWidget::hide);
}

void CloudSignInWindow::setBrowser(CloudClient::UrlOpener browser)
{
    browser_ = std::move(browser);
}

QString CloudSignInWindow::statusText() const
{
    return status_->text();
}

bool CloudSignInWindow::present(const QUrl& address)
{
    const QString service = client_.serviceName();
    status_->setText(
        QStringLiteral("Signing in to %1.\n\n"
                       "Your web browser shows the sign-in page of %1. Sign in there and allow "
                       "this program to use your files; this window closes by itself once %1 "
                       "has answered.\n\n"
                       "If no browser page opened, open this address in your browser:\n%2\n\n"
                       "Close cancels the sign-in.")
            .arg(service, address.toString(QUrl::FullyEncoded)));
    show();
    raise();
    activateWindow();
    if (browser_(address))
        return true;
    hide();
    return false;
}

void CloudSignInWindow::closeEvent(QCloseEvent* event)
{
    client_.cancelAuth();
    event->accept();
}
