#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "platform/cloud/CloudError.h"
#include "platform/cloud/CloudSignInWindow.h"
#include "tests/cloud_platform/CloudTestSupport.h"

class TestCloudSignInWindow : public QObject {
    Q_OBJECT
private slots:
    void showsWhileWaitingAndCloseCancels();
    void closesItselfAfterSignIn();
    void browserThatDoesNotOpenEndsTheSignIn();
};

void TestCloudSignInWindow::showsWhileWaitingAndCloseCancels() {
    Rig rig(CloudService::Dropbox);
    CloudSignInWindow window(*rig.client);
    QUrl opened;
    window.setBrowser(notingBrowser(opened));
    QSignalSpy closed(rig.client.get(), &CloudClient::authFormClosed);

    rig.client->doAuth();
    QVERIFY(window.isVisible());
    QCOMPARE(window.windowTitle(), QStringLiteral("Authorize"));
    QCOMPARE(window.size(), QSize(900, 600));
    QVERIFY(window.statusText().contains(u"Dropbox"));
    QCOMPARE(window.addressText(), opened.toString(QUrl::FullyEncoded));

    QPushButton* close = window.findChild<QPushButton*>();
    QCOMPARE(close->text(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QVERIFY(!rig.client->isAuthorizing());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(followSignIn(opened).status, 0);  // the sign-in is over
}

void TestCloudSignInWindow::closesItselfAfterSignIn() {
    Rig rig(CloudService::OneDrive);
    CloudSignInWindow window(*rig.client);
    QUrl opened;
    window.setBrowser(notingBrowser(opened));
    QSignalSpy tokens(rig.client.get(), &CloudClient::receivedAccessToken);
    QSignalSpy closed(rig.client.get(), &CloudClient::authFormClosed);

    rig.client->doAuth();
    QVERIFY(window.isVisible());
    QCOMPARE(followSignIn(opened).status, 200);
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(tokens.count(), 1);
    QCOMPARE(closed.count(), 1);
}

void TestCloudSignInWindow::browserThatDoesNotOpenEndsTheSignIn() {
    Rig rig(CloudService::Box);
    CloudSignInWindow window(*rig.client);
    window.setBrowser([](const QUrl&) { return false; });
    QVERIFY_THROWS_EXCEPTION(CloudError, rig.client->doAuth());
    QVERIFY(!window.isVisible());
    QVERIFY(!rig.client->isAuthorizing());
}

QTEST_MAIN(TestCloudSignInWindow)
#include "tst_cloud_signin_window.moc"
